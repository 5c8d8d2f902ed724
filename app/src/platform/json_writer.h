#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QString>

#include <memory>

// Streaming JSON writer that keeps keys in the order they are written and
// integers as integers (QJsonObject sorts keys, so it never writes a stored
// or sent form). Output is compact UTF-8.
class JsonWriter
{
public:
    JsonWriter();
    ~JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(QStringView name);

    JsonWriter& value(QStringView text);
    JsonWriter& value(const QString& text) { return value(QStringView(text)); }
    JsonWriter& value(const char* text) { return value(QString::fromUtf8(text)); }
    // A text already in UTF-8, written without going through UTF-16.
    JsonWriter& utf8Value(QByteArrayView text);
    JsonWriter& value(bool b);
    JsonWriter& value(int i) { return value(qint64(i)); }
    JsonWriter& value(qint64 i);
    JsonWriter& value(double d);
    JsonWriter& null();
    // Any parsed JSON value; objects come out in QJsonObject's (sorted) key order.
    JsonWriter& value(const QJsonValue& v);
    // An already encoded JSON value, written as it is.
    JsonWriter& raw(const QByteArray& encoded);

    // key(name).value(v) in one call.
    template<typename T>
    JsonWriter& field(QStringView name, const T& v)
    {
        key(name);
        return value(v);
    }
    JsonWriter& nullField(QStringView name)
    {
        key(name);
        return null();
    }

    // The bytes written so far.
    QByteArray bytes() const;

    // Encodes a parsed value in one go.
    static QByteArray encode(const QJsonValue& v);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
