#pragma once

#include <QByteArray>
#include <QStringView>

// Decodes base64 in either alphabet (standard "+/" or URL-safe "-_"),
// padding optional. Anything else is refused with an AppException: a
// character outside the alphabet (white space included), both alphabets in
// one text, "=" anywhere but at the end, more than two "=", or a length
// that no encoding produces.
QByteArray decodeBase64Strict(QStringView text);
