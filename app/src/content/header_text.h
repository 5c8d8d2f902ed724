#pragma once

#include <QStringView>

// Where the quoted string or comment that opens at `start` ("\"" or "(")
// ends: one past its closing quote or its matching ")", comments nested and
// a backslash taking the next character with it in both. The text's size
// when it is not closed; `start` itself when no quote or comment opens there.
qsizetype quotedOrCommentEnd(QStringView text, qsizetype start);
