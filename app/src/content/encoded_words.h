#pragma once

#include <QString>
#include <QStringView>

// RFC 2047 encoded words ("=?charset?B|Q?text?=") in header values, both
// ways. Readers are single passes, so hostile headers cost linear time.

// Decodes every well-formed encoded word; white space between two adjacent
// words is dropped, and adjacent words in one charset are decoded together so
// a character split across words survives. Words in an unknown charset or
// with broken base64 stay as they are; decoded line breaks become spaces.
QString decodeEncodedWords(QStringView value);

// An address list header (To, Cc, From) with its display names decoded. A
// decoded name holding characters that separate addresses (",", "<", ...)
// is quoted, so the list still splits into the same addresses.
QString decodeAddressListWords(QStringView value);

// `text` as UTF-8 base64 encoded words of at most 75 characters each, joined
// by single spaces; a character is never split across words.
QString encodeWords(const QString& text);

// True when every character is printable ASCII or a tab.
bool isPlainAscii(QStringView text);
