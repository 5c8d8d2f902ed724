/*
 * Turns a remembered search into its one-line label and into JSON and back, leaving the form of
 * each chip to SearchToken.
 */
#include "models/recent_search.h"

#include "models/record_json.h"
#include "platform/ecma_regex.h"
#include "platform/json_writer.h"

#include <QJsonArray>
#include <QStringList>

using namespace recordjson;

QString RecentSearch::label() const
{
    QStringList parts;
    for (const SearchToken& t : tokens)
        parts.append(t.label);
    // Text of blanks alone adds no part, so the label doesn't end in a separator. Chips "Ana" and
    // "Unread" with the text " tax " give "Ana  Unread  tax".
    const QString trimmed = ecma::trim(text);
    if (!trimmed.isEmpty())
        parts.append(trimmed);
    return parts.join(QStringLiteral("  "));
}

RecentSearch RecentSearch::fromJson(const QJsonObject& json)
{
    RecentSearch s;
    s.text = stringOr(json, u"text");
    const QJsonValue tokens = json.value(u"tokens");
    if (!isAbsent(tokens)) {
        if (!tokens.isArray())
            fail(u"tokens", u"a list");
        for (const QJsonValue& e : tokens.toArray()) {
            if (e.isObject())
                s.tokens.append(SearchToken::fromJson(e.toObject()));
        }
    }
    return s;
}

void RecentSearch::writeJson(JsonWriter& out) const
{
    out.beginObject();
    // Stored as typed, untrimmed; only the label trims it.
    out.field(u"text", text);
    out.key(u"tokens").beginArray();
    for (const SearchToken& t : tokens)
        t.writeJson(out);
    out.endArray();
    out.endObject();
}

QByteArray RecentSearch::toJson() const
{
    JsonWriter w;
    writeJson(w);
    return w.bytes();
}
