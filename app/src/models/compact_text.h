#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// A long text held in a fraction of its QString size: UTF-8, and deflated
// when it is longer than a few hundred bytes. Every read decodes it again, so
// read it once into a local where it is needed more than once. Copies share
// the stored bytes.
class CompactText
{
public:
    CompactText() = default;
    explicit CompactText(QStringView text);
    // The same from UTF-8 that is known to be valid.
    static CompactText fromUtf8(QByteArrayView utf8);
    // A stored form written before (packed() and utf8Size() of a deflated
    // text), taken as it is: nothing when its sizes cannot be such a form.
    // A stream that does not inflate to its size reads as the empty text.
    static std::optional<CompactText> fromPacked(QByteArray packed, qint64 utf8Size);

    QString text() const;
    // The same text as UTF-8 (what toUtf8() of text() gives).
    QByteArray utf8() const;
    bool isEmpty() const { return m_bytes.isEmpty(); }
    // Heap bytes of the stored form.
    qsizetype storedSize() const { return m_bytes.size(); }
    // The deflated form, to store as it is (nothing when the text is held plain).
    bool isDeflated() const { return m_deflated; }
    const QByteArray& packed() const { return m_bytes; }
    quint32 utf8Size() const { return m_deflated ? m_utf8Size : quint32(m_bytes.size()); }

    // Equal texts are stored alike, so this compares without decoding.
    friend bool operator==(const CompactText&, const CompactText&) = default;

private:
    // Holds the text deflated when that pays; false when it does not.
    bool holdDeflated(QByteArrayView utf8);

    QByteArray m_bytes;  // UTF-8, or a zlib stream when m_deflated
    quint32 m_utf8Size = 0;  // of the text, when deflated
    bool m_deflated = false;
};
