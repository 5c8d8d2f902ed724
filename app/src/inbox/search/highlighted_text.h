#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// A line of text with the stretches to mark, as the rows draw it.
struct HighlightedText
{
    struct Range
    {
        qsizetype start = 0;
        qsizetype length = 0;
        bool operator==(const Range& o) const = default;
    };

    QString text;          // possibly cut to show the first match
    QList<Range> matches;  // in order, not overlapping

    bool operator==(const HighlightedText& o) const = default;
};

// The pattern for a list of terms: each taken literally, the earlier term
// winning where several match at one position, case ignored. Invalid (and
// never matching) for no terms.
QRegularExpression highlightPattern(const QStringList& terms);

// Marks the terms in `text`. With `around`, a text whose first match starts
// 49 or more characters in is cut to begin near it, after "…". Without a
// match the text comes back whole and unmarked.
HighlightedText highlightedText(const QString& text, const QRegularExpression& pattern, bool around = false);
HighlightedText highlightedText(const QString& text, const QStringList& terms, bool around = false);
