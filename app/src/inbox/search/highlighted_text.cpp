/*
 * Finds the search terms in a line of text and returns the ranges to mark, optionally with a long
 * beginning cut off. Term lists become one pattern, and both overloads end in the same matching
 * code.
 */
#include "inbox/search/highlighted_text.h"

namespace {

constexpr qsizetype kAroundStart = 49;
constexpr qsizetype kAroundLead = 16;

}  // namespace

QRegularExpression highlightPattern(const QStringList& terms)
{
    QStringList parts;
    for (const QString& t : terms)
        if (!t.isEmpty())
            parts.append(QRegularExpression::escape(t));
    // highlightedText() takes an empty pattern as nothing to mark.
    if (parts.isEmpty())
        return QRegularExpression();
    return QRegularExpression(parts.join(u'|'), QRegularExpression::CaseInsensitiveOption
                                                    | QRegularExpression::UseUnicodePropertiesOption);
}

HighlightedText highlightedText(const QString& text, const QRegularExpression& pattern, bool around)
{
    HighlightedText out{text, {}};
    if (text.isEmpty() || pattern.pattern().isEmpty() || !pattern.isValid())
        return out;
    QRegularExpressionMatch first = pattern.match(text);
    // A caller's pattern may match nothing at a position; such matches can't be marked, so the
    // search moves on by one.
    while (first.hasMatch() && first.capturedLength() == 0)
        first = pattern.match(text, first.capturedStart() + 1);
    if (!first.hasMatch())
        return out;
    QString shown = text;
    if (around && first.capturedStart() >= kAroundStart) {
        // A match at 60 looks backwards from 44 for a space and starts after it; without one the
        // text starts at the match itself.
        const qsizetype space = text.lastIndexOf(u' ', first.capturedStart() - kAroundLead);
        shown = QStringLiteral("…") + (space >= 0 ? text.mid(space + 1) : text.mid(first.capturedStart()));
    }
    // Matching runs again on the shown text, because the ranges must count from its start,
    // ellipsis included.
    auto it = pattern.globalMatch(shown);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedLength() == 0)
            continue;
        out.matches.append({m.capturedStart(), m.capturedLength()});
    }
    if (!out.matches.isEmpty())
        out.text = shown;
    return out;
}

HighlightedText highlightedText(const QString& text, const QStringList& terms, bool around)
{
    return highlightedText(text, highlightPattern(terms), around);
}
