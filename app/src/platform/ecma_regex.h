#pragma once

#include <QRegularExpression>
#include <QString>

// Patterns are written with JavaScript (ECMAScript) semantics and translated
// for PCRE: "\s" covers the Unicode spaces and line terminators, "\b"/"\B" are
// ASCII word boundaries, "." stops at any line terminator, "$" without
// multiline matches only at the very end, and "\uXXXX" is a code unit.
namespace ecma {

enum Flag {
    None = 0,
    IgnoreCase = 1,
    Multiline = 2,
    DotAll = 4,
};

// The PCRE form of an ECMAScript pattern (exposed for tests).
QString translate(const QString& pattern, int flags = None);

// A compiled pattern; compilation failures are programming errors and assert.
QRegularExpression regex(const QString& pattern, int flags = None);

// The explicit class body of ECMAScript's "\s" (without brackets).
QString whitespaceClassBody();

// ECMAScript's String.prototype.trim(): strips "\s" characters at both ends.
QString trim(QStringView text);
// The same; a text with nothing to strip comes back shared, without a copy.
QString trim(const QString& text);

// True when c is ECMAScript white space or a line terminator.
bool isSpace(QChar c);

}  // namespace ecma
