/*
 * Recovers the leading elements of a JSON list from text that may stop anywhere. The finders
 * locate the list's "[" by walking whole keys and values; salvageListElements then cuts out one
 * element at a time and gives only that slice to Qt's parser. Each skip function returns the index
 * just past what it skipped, so the calls chain, but a -1 must be checked before it is used as an
 * index.
 */
#include "json_salvage.h"

#include <QJsonDocument>
#include <QVarLengthArray>

#include <cstring>

namespace {

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

qsizetype skipJsonSpace(QByteArrayView t, qsizetype i)
{
    while (i < t.size() && isSpace(t[i]))
        ++i;
    return i;
}

qsizetype skipJsonString(QByteArrayView t, qsizetype i)
{
    // Jumps from quote to quote (a cache chunk is mostly long texts); a quote
    // after an odd run of backslashes is escaped.
    const char* const begin = t.data();
    const char* const end = begin + t.size();
    const char* from = begin + i + 1;
    while (from < end) {
        const char* q = static_cast<const char*>(std::memchr(from, '"', size_t(end - from)));
        if (!q)
            return -1;
        // The count stops at the opening quote. In "a\\" two backslashes precede the quote, so it
        // closes the string; in "a\" there is one, so the search goes on.
        const char* b = q;
        while (b > begin + i + 1 && b[-1] == '\\')
            --b;
        if ((q - b) % 2 == 0)
            return q - begin + 1;
        from = q + 1;
    }
    return -1;
}

qsizetype skipJsonValue(QByteArrayView t, qsizetype i)
{
    if (i >= t.size())
        return -1;
    const char first = t[i];
    if (first == '"')
        return skipJsonString(t, i);
    // A number or word needs a delimiter after it: 12] gives 2, but 12 at the end of the text
    // gives -1.
    if (first != '{' && first != '[') {
        while (i < t.size() && t[i] != ',' && t[i] != ']' && t[i] != '}' && !isSpace(t[i]))
            ++i;
        return i < t.size() ? i : -1;
    }
    // Holds the closers still expected, innermost last, so [} fails at once. Using this stack
    // instead of recursion keeps deep nesting off the call stack.
    QVarLengthArray<char, 32> closers;
    while (i < t.size()) {
        const char c = t[i];
        if (c == '"') {
            i = skipJsonString(t, i);
            if (i < 0)
                return -1;
            continue;
        }
        if (c == '{' || c == '[') {
            closers.append(c == '{' ? '}' : ']');
        } else if (c == '}' || c == ']') {
            if (closers.isEmpty() || closers.last() != c)
                return -1;
            closers.removeLast();
            if (closers.isEmpty())
                return i + 1;
        }
        ++i;
    }
    return -1;
}

QJsonArray salvageListElements(const QByteArray& text, qsizetype listStart)
{
    QJsonArray out;
    if (listStart < 0 || listStart >= text.size() || text[listStart] != '[')
        return out;
    qsizetype i = skipJsonSpace(text, listStart + 1);
    while (i < text.size() && text[i] != ']') {
        const qsizetype end = skipJsonValue(text, i);
        if (end < 0)
            break;
        // The JSON reader takes only objects and lists whole: a plain value goes inside a list.
        const QByteArray element = text.mid(i, end - i);
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson('[' + element + ']', &error);
        // In [1,,2] the second slice is empty and [] parses with no element, so only 1 is
        // returned.
        if (error.error != QJsonParseError::NoError || doc.array().size() != 1)
            break;
        out.append(doc.array().first());
        i = skipJsonSpace(text, end);
        if (i < text.size() && text[i] == ',')
            i = skipJsonSpace(text, i + 1);
        else
            break;
    }
    return out;
}

qsizetype findTopLevelList(const QByteArray& text, QByteArrayView key)
{
    qsizetype i = skipJsonSpace(text, 0);
    if (i >= text.size() || text[i] != '{')
        return -1;
    i = skipJsonSpace(text, i + 1);
    while (i < text.size() && text[i] == '"') {
        const qsizetype keyEnd = skipJsonString(text, i);
        if (keyEnd < 0)
            return -1;
        // The raw bytes between the quotes: for "ab" at 5, keyEnd is 9 and the length 2. Escapes
        // are not decoded, so an escaped spelling of the key does not match.
        const QByteArrayView name(text.constData() + i + 1, keyEnd - i - 2);
        i = skipJsonSpace(text, keyEnd);
        if (i >= text.size() || text[i] != ':')
            return -1;
        i = skipJsonSpace(text, i + 1);
        // The first match decides, even when its value is not a list and the key appears again
        // later.
        if (name == key)
            return i < text.size() && text[i] == '[' ? i : -1;
        const qsizetype valueEnd = skipJsonValue(text, i);
        if (valueEnd < 0)
            return -1;
        i = skipJsonSpace(text, valueEnd);
        if (i >= text.size() || text[i] != ',')
            return -1;
        i = skipJsonSpace(text, i + 1);
    }
    return -1;
}

qsizetype findTopLevelList(const QByteArray& text)
{
    const qsizetype i = skipJsonSpace(text, 0);
    return i < text.size() && text[i] == '[' ? i : -1;
}
