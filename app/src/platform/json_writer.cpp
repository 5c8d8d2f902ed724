/*
 * Writes JSON piece by piece into a memory buffer, using a RapidJSON writer that adds commas,
 * colons and escapes. Nearly all calls return the writer itself so that they can be chained. The
 * caller must keep the structure valid: inside an object each key is followed by exactly one
 * value, and every begin needs its matching end.
 */
#include "json_writer.h"

#include <QJsonArray>
#include <QJsonObject>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>

// The buffer must be declared before the writer, which is built with a reference to it.
struct JsonWriter::Impl
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer{buffer};
};

JsonWriter::JsonWriter() : d(std::make_unique<Impl>()) {}
// Defined here because unique_ptr can delete Impl only where the type is complete.
JsonWriter::~JsonWriter() = default;

JsonWriter& JsonWriter::beginObject()
{
    d->writer.StartObject();
    return *this;
}

JsonWriter& JsonWriter::endObject()
{
    d->writer.EndObject();
    return *this;
}

JsonWriter& JsonWriter::beginArray()
{
    d->writer.StartArray();
    return *this;
}

JsonWriter& JsonWriter::endArray()
{
    d->writer.EndArray();
    return *this;
}

// The length is passed explicitly, so a name holding a null character is not cut short.
JsonWriter& JsonWriter::key(QStringView name)
{
    const QByteArray utf8 = name.toUtf8();
    d->writer.Key(utf8.constData(), rapidjson::SizeType(utf8.size()), true);
    return *this;
}

JsonWriter& JsonWriter::value(QStringView text)
{
    const QByteArray utf8 = text.toUtf8();
    d->writer.String(utf8.constData(), rapidjson::SizeType(utf8.size()), true);
    return *this;
}

JsonWriter& JsonWriter::utf8Value(QByteArrayView text)
{
    // The writer refuses a null pointer, which an empty view may hold.
    d->writer.String(text.isNull() ? "" : text.data(), rapidjson::SizeType(text.size()), true);
    return *this;
}

JsonWriter& JsonWriter::value(bool b)
{
    d->writer.Bool(b);
    return *this;
}

JsonWriter& JsonWriter::value(qint64 i)
{
    d->writer.Int64(i);
    return *this;
}

JsonWriter& JsonWriter::value(double v)
{
    // JSON has no NaN or infinity. Null takes their place, so a key already written still gets its
    // value.
    if (!std::isfinite(v))
        d->writer.Null();
    else
        d->writer.Double(v);
    return *this;
}

JsonWriter& JsonWriter::null()
{
    d->writer.Null();
    return *this;
}

// Calls itself for array items and object members, so the call depth follows the nesting of the
// value. Exactly one JSON value is written whatever the input; Undefined becomes null.
JsonWriter& JsonWriter::value(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return null();
    case QJsonValue::Bool:
        return value(v.toBool());
    case QJsonValue::Double: {
        // Below 2^53 in size a whole double converts to qint64 exactly. So 3.0 is written as 3,
        // while 2.5 and 1e300 go to the double overload.
        const double x = v.toDouble();
        // QJsonValue stores integers as doubles; write whole numbers as integers.
        if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 9007199254740992.0)
            return value(qint64(x));
        return value(x);
    }
    case QJsonValue::String:
        return value(v.toString());
    case QJsonValue::Array: {
        beginArray();
        for (const QJsonValue& item : v.toArray())
            value(item);
        return endArray();
    }
    case QJsonValue::Object: {
        beginObject();
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            key(it.key());
            value(it.value());
        }
        return endObject();
    }
    }
    return null();
}

// The text is not checked; it must be one complete JSON value. The type argument does not alter
// the bytes written.
JsonWriter& JsonWriter::raw(const QByteArray& encoded)
{
    d->writer.RawValue(encoded.constData(), size_t(encoded.size()), rapidjson::kObjectType);
    return *this;
}

// Returns a copy and may be called midway: after beginObject() and field(u"a", 1) it gives {"a":1
// without the closing brace.
QByteArray JsonWriter::bytes() const
{
    return QByteArray(d->buffer.GetString(), qsizetype(d->buffer.GetSize()));
}

QByteArray JsonWriter::encode(const QJsonValue& v)
{
    JsonWriter w;
    w.value(v);
    return w.bytes();
}
