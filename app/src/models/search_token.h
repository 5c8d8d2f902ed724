#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QString>

class JsonWriter;

// What a search chip stands for: a picked sender or recipient, or any other
// operator term. The JSON form is the value's name.
enum class SearchTokenKind {
    from,
    to,
    filter,
};

QString searchTokenKindName(SearchTokenKind kind);

// One chip of a search query.
struct SearchToken
{
    SearchTokenKind kind = SearchTokenKind::filter;
    QString label;  // what the chip shows
    QString query;  // the Gmail query term it adds

    // Chips are the same when they add the same query term.
    bool operator==(const SearchToken& o) const { return query == o.query; }

    // An unknown or missing kind reads as filter; missing texts as empty.
    static SearchToken fromJson(const QJsonObject& json);
    void writeJson(JsonWriter& out) const;
    QByteArray toJson() const;
};

inline size_t qHash(const SearchToken& token, size_t seed = 0)
{
    return qHash(token.query, seed);
}

// The Gmail query of a search: each chip's term, then the trimmed free text
// when there is any, joined by single blanks.
QString searchQueryFor(const QList<SearchToken>& tokens, const QString& text);
