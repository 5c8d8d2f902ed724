#pragma once

#include <QString>
#include <QStringList>

#include <initializer_list>

// A set of texts that iterates in insertion order. Meant for the handful of
// label ids a thread carries, so lookups are linear.
class OrderedStringSet
{
public:
    OrderedStringSet() = default;
    OrderedStringSet(std::initializer_list<QString> items)
    {
        for (const QString& s : items)
            insert(s);
    }
    explicit OrderedStringSet(const QStringList& items)
    {
        for (const QString& s : items)
            insert(s);
    }

    bool contains(QStringView s) const { return m_items.contains(s); }
    // False when it was already there (its position stays).
    bool insert(const QString& s)
    {
        if (m_items.contains(s))
            return false;
        m_items.append(s);
        return true;
    }
    bool remove(QStringView s)
    {
        const qsizetype i = m_items.indexOf(s);
        if (i < 0)
            return false;
        m_items.removeAt(i);
        return true;
    }
    void clear() { m_items.clear(); }

    qsizetype size() const { return m_items.size(); }
    bool isEmpty() const { return m_items.isEmpty(); }
    const QStringList& toList() const { return m_items; }
    QStringList::const_iterator begin() const { return m_items.cbegin(); }
    QStringList::const_iterator end() const { return m_items.cend(); }

    // Same members in the same order.
    bool operator==(const OrderedStringSet& o) const = default;

private:
    QStringList m_items;
};
