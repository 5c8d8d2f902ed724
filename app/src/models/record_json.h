#pragma once

#include "models/compact_text.h"
#include "platform/app_exception.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

// Small readers for the stored JSON forms of records: a required key that is
// missing or of the wrong type, or an optional key holding a value of the
// wrong type, fails the whole read with FormatException.
namespace recordjson {

[[noreturn]] inline void fail(QStringView key, QStringView expected)
{
    throw FormatException(QStringLiteral("Stored record is damaged: \"%1\" is not %2.")
                              .arg(key, expected));
}

inline bool isAbsent(const QJsonValue& v) { return v.isUndefined() || v.isNull(); }

// A JSON number that is a whole number representable as a 64-bit integer.
inline std::optional<qint64> wholeNumber(const QJsonValue& v)
{
    if (!v.isDouble())
        return std::nullopt;
    const qint64 a = v.toInteger(0);
    if (a != v.toInteger(1))
        return std::nullopt;
    return a;
}

inline QString requiredString(const QJsonObject& o, QStringView key)
{
    const QJsonValue v = o.value(key);
    if (!v.isString())
        fail(key, u"text");
    return v.toString();
}

// Absent or null gives none; another type fails.
inline std::optional<QString> optionalString(const QJsonObject& o, QStringView key)
{
    const QJsonValue v = o.value(key);
    if (isAbsent(v))
        return std::nullopt;
    if (!v.isString())
        fail(key, u"text");
    return v.toString();
}

inline QString stringOr(const QJsonObject& o, QStringView key, const QString& fallback = {})
{
    return optionalString(o, key).value_or(fallback);
}

inline bool boolOr(const QJsonObject& o, QStringView key, bool fallback)
{
    const QJsonValue v = o.value(key);
    if (isAbsent(v))
        return fallback;
    if (!v.isBool())
        fail(key, u"a flag");
    return v.toBool();
}

inline qint64 integerOr(const QJsonObject& o, QStringView key, qint64 fallback)
{
    const QJsonValue v = o.value(key);
    if (isAbsent(v))
        return fallback;
    const auto n = wholeNumber(v);
    if (!n)
        fail(key, u"an integer");
    return *n;
}

// A list of texts; absent or null gives the empty list.
inline QStringList stringList(const QJsonObject& o, QStringView key)
{
    const QJsonValue v = o.value(key);
    if (isAbsent(v))
        return {};
    if (!v.isArray())
        fail(key, u"a list");
    QStringList out;
    const QJsonArray a = v.toArray();
    out.reserve(a.size());
    for (const QJsonValue& e : a) {
        if (!e.isString())
            fail(key, u"a list of texts");
        out.append(e.toString());
    }
    return out;
}

// One object read with the functions above, for decoders written once over
// any parsed form (see RapidFields for the other one).
class QtFields
{
public:
    explicit QtFields(const QJsonObject& o) : m_o(o) {}

    QString requiredString(QStringView key) const { return recordjson::requiredString(m_o, key); }
    std::optional<QString> optionalString(QStringView key) const { return recordjson::optionalString(m_o, key); }
    QString stringOr(QStringView key, const QString& fallback = {}) const
    {
        return recordjson::stringOr(m_o, key, fallback);
    }
    bool boolOr(QStringView key, bool fallback) const { return recordjson::boolOr(m_o, key, fallback); }
    qint64 integerOr(QStringView key, qint64 fallback) const { return recordjson::integerOr(m_o, key, fallback); }
    QStringList stringList(QStringView key) const { return recordjson::stringList(m_o, key); }
    // Nothing unless the value is a whole number; never fails.
    std::optional<qint64> wholeNumber(QStringView key) const { return recordjson::wholeNumber(m_o.value(key)); }
    // Nothing unless the value is a text; never fails.
    std::optional<QString> textIfAny(QStringView key) const
    {
        const QJsonValue v = m_o.value(key);
        return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
    }
    // A text as UTF-8, as optionalString reads it.
    std::optional<QByteArray> optionalUtf8(QStringView key) const
    {
        const std::optional<QString> v = optionalString(key);
        return v ? std::optional<QByteArray>(v->toUtf8()) : std::nullopt;
    }
    // A text held compact, as optionalString reads it.
    std::optional<CompactText> optionalCompact(QStringView key) const
    {
        const std::optional<QString> v = optionalString(key);
        return v ? std::optional<CompactText>(CompactText(*v)) : std::nullopt;
    }
    // Reads each element, all objects; absent or null is the empty list.
    template<typename Read>
    void forEachObject(QStringView key, Read read) const
    {
        const QJsonValue v = m_o.value(key);
        if (isAbsent(v))
            return;
        if (!v.isArray())
            fail(key, u"a list");
        for (const QJsonValue& e : v.toArray()) {
            if (!e.isObject())
                fail(key, u"a list of objects");
            read(QtFields(e.toObject()));
        }
    }
    // Reads the value when it is an object; anything else is ignored.
    template<typename Read>
    void ifObject(QStringView key, Read read) const
    {
        const QJsonValue v = m_o.value(key);
        if (v.isObject())
            read(QtFields(v.toObject()));
    }
    QJsonObject toObject() const { return m_o; }

private:
    QJsonObject m_o;
};

}  // namespace recordjson
