#pragma once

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

}  // namespace recordjson
