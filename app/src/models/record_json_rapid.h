#pragma once

#include "models/record_json.h"

#include <QJsonDocument>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>

// The readers of record_json.h over a RapidJSON value, with QJsonValue's
// meanings: the last of repeated keys counts, every number is a "double" and
// whole when it fits a 64-bit integer.
namespace recordjson {

// Exact numbers, as QJsonDocument reads them. The text's UTF-8 is to be
// checked before (RapidJSON's own check is slow).
constexpr unsigned rapidParseFlags = rapidjson::kParseFullPrecisionFlag | rapidjson::kParseIterativeFlag;

class RapidFields
{
public:
    explicit RapidFields(const rapidjson::Value& o) : m_o(o) {}

    QString requiredString(QStringView key) const
    {
        const rapidjson::Value* v = find(key);
        if (!v || !v->IsString())
            fail(key, u"text");
        return text(*v);
    }
    std::optional<QString> optionalString(QStringView key) const
    {
        const rapidjson::Value* v = find(key);
        if (absent(v))
            return std::nullopt;
        if (!v->IsString())
            fail(key, u"text");
        return text(*v);
    }
    QString stringOr(QStringView key, const QString& fallback = {}) const
    {
        return optionalString(key).value_or(fallback);
    }
    bool boolOr(QStringView key, bool fallback) const
    {
        const rapidjson::Value* v = find(key);
        if (absent(v))
            return fallback;
        if (!v->IsBool())
            fail(key, u"a flag");
        return v->GetBool();
    }
    qint64 integerOr(QStringView key, qint64 fallback) const
    {
        const rapidjson::Value* v = find(key);
        if (absent(v))
            return fallback;
        const auto n = whole(v);
        if (!n)
            fail(key, u"an integer");
        return *n;
    }
    QStringList stringList(QStringView key) const
    {
        const rapidjson::Value* v = find(key);
        if (absent(v))
            return {};
        if (!v->IsArray())
            fail(key, u"a list");
        QStringList out;
        out.reserve(v->Size());
        for (const rapidjson::Value& e : v->GetArray()) {
            if (!e.IsString())
                fail(key, u"a list of texts");
            out.append(text(e));
        }
        return out;
    }
    std::optional<qint64> wholeNumber(QStringView key) const { return whole(find(key)); }
    std::optional<QString> textIfAny(QStringView key) const
    {
        const rapidjson::Value* v = find(key);
        return v && v->IsString() ? std::optional<QString>(text(*v)) : std::nullopt;
    }
    // Straight from the parsed UTF-8, which was checked before the parse.
    std::optional<QByteArray> optionalUtf8(QStringView key) const
    {
        const rapidjson::Value* v = stringOrAbsent(key);
        return v ? std::optional<QByteArray>(QByteArray(v->GetString(), qsizetype(v->GetStringLength())))
                 : std::nullopt;
    }
    std::optional<CompactText> optionalCompact(QStringView key) const
    {
        const rapidjson::Value* v = stringOrAbsent(key);
        return v ? std::optional<CompactText>(
                       CompactText::fromUtf8(QByteArrayView(v->GetString(), qsizetype(v->GetStringLength()))))
                 : std::nullopt;
    }
    template<typename Read>
    void forEachObject(QStringView key, Read read) const
    {
        const rapidjson::Value* v = find(key);
        if (absent(v))
            return;
        if (!v->IsArray())
            fail(key, u"a list");
        for (const rapidjson::Value& e : v->GetArray()) {
            if (!e.IsObject())
                fail(key, u"a list of objects");
            read(RapidFields(e));
        }
    }
    template<typename Read>
    void ifObject(QStringView key, Read read) const
    {
        const rapidjson::Value* v = find(key);
        if (v && v->IsObject())
            read(RapidFields(*v));
    }
    // For the few records read only from QJsonObject: the same text parsed again.
    QJsonObject toObject() const
    {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        m_o.Accept(writer);
        return QJsonDocument::fromJson(QByteArray(buffer.GetString(), qsizetype(buffer.GetSize()))).object();
    }

    static QString text(const rapidjson::Value& v)
    {
        return QString::fromUtf8(v.GetString(), qsizetype(v.GetStringLength()));
    }

private:
    static bool absent(const rapidjson::Value* v) { return !v || v->IsNull(); }

    // The string value of the key, nothing when absent or null; another type fails.
    const rapidjson::Value* stringOrAbsent(QStringView key) const
    {
        const rapidjson::Value* v = find(key);
        if (absent(v))
            return nullptr;
        if (!v->IsString())
            fail(key, u"text");
        return v;
    }

    // QJsonValue::toInteger's rule: a whole double within the 64-bit range.
    static std::optional<qint64> whole(const rapidjson::Value* v)
    {
        if (!v || !v->IsNumber())
            return std::nullopt;
        if (v->IsInt64())
            return v->GetInt64();
        if (v->IsUint64())
            return std::nullopt;  // at or above 2^63
        const double d = v->GetDouble();
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || d != std::trunc(d))
            return std::nullopt;
        return qint64(d);
    }

    // The last member of that name (keys here are ASCII).
    const rapidjson::Value* find(QStringView key) const
    {
        const rapidjson::SizeType n = rapidjson::SizeType(key.size());
        for (auto it = m_o.MemberEnd(); it != m_o.MemberBegin();) {
            --it;
            if (it->name.GetStringLength() != n)
                continue;
            const char* name = it->name.GetString();
            rapidjson::SizeType i = 0;
            while (i < n && char16_t(uchar(name[i])) == key[i].unicode())
                ++i;
            if (i == n)
                return &it->value;
        }
        return nullptr;
    }

    const rapidjson::Value& m_o;
};

}  // namespace recordjson
