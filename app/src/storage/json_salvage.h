#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>

// Reading what is left of a stored JSON list that was cut off (a crash or a
// full disk mid-write, a file copied in part): the elements before the cut.

// The complete elements at the start of the list whose "[" is at `listStart`,
// parsed, up to the first one that is cut off or not JSON.
QJsonArray salvageListElements(const QByteArray& text, qsizetype listStart);

// Where the list under `key` of the text's top-level object begins, or -1;
// the keys before it must be whole.
qsizetype findTopLevelList(const QByteArray& text, QByteArrayView key);

// Where the text's top-level list begins, or -1.
qsizetype findTopLevelList(const QByteArray& text);

// Scanning JSON text by its structure alone, without parsing values.

// Where the JSON white space from `i` ends.
qsizetype skipJsonSpace(QByteArrayView text, qsizetype i);

// One past the closing quote of the string whose opening quote is at `i`, or -1.
qsizetype skipJsonString(QByteArrayView text, qsizetype i);

// One past the end of the value at `i`, judged by its structure only (closed
// strings, matching brackets); -1 when it is cut off or its brackets do not
// match. A plain value that runs to the end of the text may be cut off too.
qsizetype skipJsonValue(QByteArrayView text, qsizetype i);
