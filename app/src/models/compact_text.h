#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// A long text held in a fraction of its QString size: UTF-8, and deflated
// when it is longer than a few hundred bytes. Every read decodes it again, so
// read it once into a local where it is needed more than once. Copies share
// the stored bytes.
class CompactText
{
public:
    CompactText() = default;
    explicit CompactText(QStringView text);

    QString text() const;
    // The same text as UTF-8 (what toUtf8() of text() gives).
    QByteArray utf8() const;
    bool isEmpty() const { return m_bytes.isEmpty(); }
    // Heap bytes of the stored form.
    qsizetype storedSize() const { return m_bytes.size(); }

    // Equal texts are stored alike, so this compares without decoding.
    friend bool operator==(const CompactText&, const CompactText&) = default;

private:
    QByteArray m_bytes;  // UTF-8, or a zlib stream when m_deflated
    quint32 m_utf8Size = 0;  // of the text, when deflated
    bool m_deflated = false;
};
