/*
 * Maps search chips to JSON and joins them into one query string. searchTokenKindName supplies the
 * stored name for both directions, so changing a name there also changes which saved chips can be
 * read.
 */
#include "models/search_token.h"

#include "models/record_json.h"
#include "platform/ecma_regex.h"
#include "platform/json_writer.h"

#include <QStringList>

using namespace recordjson;

QString searchTokenKindName(SearchTokenKind kind)
{
    switch (kind) {
    case SearchTokenKind::from:
        return QStringLiteral("from");
    case SearchTokenKind::to:
        return QStringLiteral("to");
    case SearchTokenKind::filter:
        return QStringLiteral("filter");
    }
    return {};
}

SearchToken SearchToken::fromJson(const QJsonObject& json)
{
    SearchToken t;
    const QJsonValue kind = json.value(u"kind");
    // filter is not tried because t already starts with it, so an unmatched kind simply falls
    // through.
    for (SearchTokenKind k : {SearchTokenKind::from, SearchTokenKind::to}) {
        if (kind.isString() && kind.toString() == searchTokenKindName(k))
            t.kind = k;
    }
    t.label = stringOr(json, u"label");
    t.query = stringOr(json, u"query");
    return t;
}

void SearchToken::writeJson(JsonWriter& out) const
{
    out.beginObject();
    out.field(u"kind", searchTokenKindName(kind)).field(u"label", label).field(u"query", query);
    out.endObject();
}

QByteArray SearchToken::toJson() const
{
    JsonWriter w;
    writeJson(w);
    return w.bytes();
}

QString searchQueryFor(const QList<SearchToken>& tokens, const QString& text)
{
    // Chips with the queries "from:ann" and "is:unread" plus the text "  lunch " give "from:ann
    // is:unread lunch"; blank text adds no part and so no trailing blank.
    QStringList parts;
    parts.reserve(tokens.size() + 1);
    for (const SearchToken& t : tokens)
        parts.append(t.query);
    const QString trimmed = ecma::trim(text);
    if (!trimmed.isEmpty())
        parts.append(trimmed);
    return parts.join(u' ');
}
