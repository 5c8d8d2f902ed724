/*
 * Finds where a quoted string or comment closes in one forward pass, counting depth only for
 * parentheses, since quotes do not nest.
 */
#include "header_text.h"

qsizetype quotedOrCommentEnd(QStringView text, qsizetype start)
{
    const qsizetype n = text.size();
    if (start >= n)
        return start;
    const bool quoted = text[start] == u'"';
    if (!quoted && text[start] != u'(')
        return start;
    int depth = 1;
    for (qsizetype i = start + 1; i < n; ++i) {
        const QChar c = text[i];
        if (c == u'\\') {
            // Steps over the escaped character; a backslash at the very end leaves the loop
            // unclosed.
            ++i;
        } else if (quoted) {
            if (c == u'"')
                return i + 1;
        } else if (c == u'(') {
            ++depth;
        } else if (c == u')') {
            if (--depth == 0)
                return i + 1;
        }
    }
    return n;
}
