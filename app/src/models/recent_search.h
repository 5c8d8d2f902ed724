#pragma once

#include "models/search_token.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

class JsonWriter;

// A remembered search: its chips and the words typed beside them.
struct RecentSearch
{
    QString text;
    QList<SearchToken> tokens;  // chip order

    QString query() const { return searchQueryFor(tokens, text); }
    // The chips' labels, then the trimmed text, joined by two blanks.
    QString label() const;

    // Missing "text" or "tokens" read as empty and token entries that are not
    // objects are skipped; a value of another type fails the read.
    static RecentSearch fromJson(const QJsonObject& json);
    void writeJson(JsonWriter& out) const;
    QByteArray toJson() const;
};
