/*
 * Rewrites ECMAScript patterns in PCRE syntax so that QRegularExpression gives them their
 * ECMAScript meaning, and offers whitespace helpers that follow the same rules. regex() runs the
 * pattern through translate(), a single left-to-right scan that remembers only whether it is
 * inside a character class, and compiles the result. Multiline and DotAll are written into the
 * translated text; only IgnoreCase becomes an option of the compiled expression.
 */
#include "ecma_regex.h"

#include <QDebug>

namespace ecma {

namespace {

// Has no brackets, so it can also be inserted into an existing class. It lists the same characters
// as isSpace(), and the two must change together. These strings are set up at program start, so
// translate() must not be called from another file's static initialiser.
const QString kSpaceBody = QStringLiteral(
    "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
    "\\x{3000}\\x{FEFF}");
const QString kWord = QStringLiteral("A-Za-z0-9_");
const QString kLineTerminators = QStringLiteral("\\n\\r\\x{2028}\\x{2029}");

bool isHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

}  // namespace

QString whitespaceClassBody() { return kSpaceBody; }

bool isSpace(QChar c)
{
    switch (c.unicode()) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
        return true;
    default:
        return c.unicode() >= 0x2000 && c.unicode() <= 0x200A;
    }
}

QString trim(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    // In a text of nothing but white space `start` reaches `end`, the second loop does not run and
    // the result is empty.
    while (start < end && isSpace(text[start]))
        ++start;
    while (end > start && isSpace(text[end - 1]))
        --end;
    return text.mid(start, end - start).toString();
}

QString trim(const QString& text)
{
    // The empty test must come first, since front() and back() need a character. Text with nothing
    // to trim is returned as it is, sharing its data.
    if (text.isEmpty() || (!isSpace(text.front()) && !isSpace(text.back())))
        return text;
    return trim(QStringView(text));
}

QString translate(const QString& pattern, int flags)
{
    QString out;
    out.reserve(pattern.size() * 2);
    bool inClass = false;
    const qsizetype n = pattern.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = pattern[i];
        // A backslash at the very end is no escape here; it is copied further down and PCRE then
        // rejects the pattern.
        if (c == u'\\' && i + 1 < n) {
            const QChar e = pattern[i + 1];
            ++i;
            switch (e.unicode()) {
            case 's':
                // Outside a class the list needs its own brackets; in "[\s,]" the bare list joins
                // the class already open.
                out += inClass ? kSpaceBody : u'[' + kSpaceBody + u']';
                continue;
            case 'S':
                if (inClass) {
                    // Rare inside a class; PCRE's own \S is close enough there.
                    out += QStringLiteral("\\S");
                } else {
                    out += QStringLiteral("[^") + kSpaceBody + u']';
                }
                continue;
            case 'b':
                if (inClass) {
                    out += QStringLiteral("\\x{08}");  // backspace inside a class
                } else {
                    // A boundary has a word character on exactly one side. Only ASCII letters,
                    // digits and the underscore count, so in "é1" there is a boundary between the
                    // two characters.
                    out += QStringLiteral("(?:(?<=[%1])(?![%1])|(?<![%1])(?=[%1]))").arg(kWord);
                }
                continue;
            case 'B':
                // The opposite of \b: both sides are word characters or neither is.
                out += QStringLiteral("(?:(?<=[%1])(?=[%1])|(?<![%1])(?![%1]))").arg(kWord);
                continue;
            case 'd':
                out += inClass ? QStringLiteral("0-9") : QStringLiteral("[0-9]");
                continue;
            case 'D':
                out += inClass ? QStringLiteral("\\D") : QStringLiteral("[^0-9]");
                continue;
            case 'w':
                out += inClass ? kWord : u'[' + kWord + u']';
                continue;
            case 'W':
                out += inClass ? QStringLiteral("\\W") : QStringLiteral("[^") + kWord + u']';
                continue;
            case 'u':
                if (i + 4 < n && isHex(pattern[i + 1]) && isHex(pattern[i + 2])
                    && isHex(pattern[i + 3]) && isHex(pattern[i + 4])) {
                    out += QStringLiteral("\\x{") + pattern.mid(i + 1, 4) + u'}';
                    i += 4;
                    continue;
                }
                out += u'u';
                continue;
            case 'x':
                if (i + 2 < n && isHex(pattern[i + 1]) && isHex(pattern[i + 2])) {
                    out += QStringLiteral("\\x{") + pattern.mid(i + 1, 2) + u'}';
                    i += 2;
                    continue;
                }
                out += u'x';
                continue;
            case '/':
                out += u'/';
                continue;
            default:
                // Other escapes pass through whole. Taking both characters at once keeps "\[" and
                // "\]" from opening or closing a class.
                out += u'\\';
                out += e;
                continue;
            }
        }
        // Inside a class the dot, dollar and caret are ordinary characters, so they must not reach
        // the rewriting below.
        if (inClass) {
            if (c == u']')
                inClass = false;
            out += c;
            continue;
        }
        switch (c.unicode()) {
        case '[':
            // "[^]" matches anything and "[]" nothing in ECMAScript; PCRE would
            // read the "]" as a literal.
            if (pattern.mid(i, 3) == QStringLiteral("[^]")) {
                out += QStringLiteral("[\\s\\S]");
                // Skips two of the three characters; the loop's own step takes the third.
                i += 2;
                continue;
            }
            if (pattern.mid(i, 2) == QStringLiteral("[]")) {
                // An empty negative lookahead fails at every position.
                out += QStringLiteral("(?!)");
                i += 1;
                continue;
            }
            inClass = true;
            out += c;
            if (i + 1 < n && pattern[i + 1] == u'^') {
                out += u'^';
                ++i;
            }
            continue;
        case '.':
            // Spelled out because ECMAScript's dot stops at four line terminators, not just at \n.
            out += (flags & DotAll) ? QStringLiteral("[\\s\\S]")
                                    : QStringLiteral("[^") + kLineTerminators + u']';
            continue;
        case '$':
            // PCRE's own $ would also match before a final newline; with \z, "abc$" does not match
            // "abc\n".
            out += (flags & Multiline) ? QStringLiteral("(?=[") + kLineTerminators + QStringLiteral("]|\\z)")
                                       : QStringLiteral("\\z");
            continue;
        case '^':
            // The inner ^ means only the start of the text, because regex() never sets PCRE's
            // multiline option.
            out += (flags & Multiline) ? QStringLiteral("(?<=[") + kLineTerminators + QStringLiteral("]|^)")
                                       : QStringLiteral("\\A");
            continue;
        default:
            out += c;
        }
    }
    return out;
}

QRegularExpression regex(const QString& pattern, int flags)
{
    QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption;
    if (flags & IgnoreCase)
        options |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression re(translate(pattern, flags), options);
    if (!re.isValid()) {
        // Where asserts are compiled out, the invalid expression is still returned and matches
        // nothing; the warning is then the only sign.
        qWarning() << "bad pattern" << pattern << re.errorString();
        Q_ASSERT_X(false, "ecma::regex", "invalid pattern");
    }
    return re;
}

}  // namespace ecma
