#pragma once

#include <QByteArray>
#include <QString>

// Writing files whose names come from mail (attachment names are chosen by
// the sender).

// The last path part of `name` without control characters, surrounding
// blanks or leading dots, shortened to fit a file name; `fallback` when
// nothing is left.
QString safeFileName(const QString& name, const QString& fallback = QStringLiteral("attachment"));

// "report.pdf" numbered `n`: "report (n).pdf".
QString numberedFileName(const QString& name, int n);

// Makes `path` (and its missing parents) a folder only the user can enter
// (0700). Fails with AppException when it is a symbolic link, not a folder
// or not the user's.
void ensurePrivateFolder(const QString& path);

// Writes `bytes` as a new file in `folder` under safeFileName(name) and gives
// its path. A name already taken (by a file, folder or link) is numbered
// instead, so nothing there is replaced and no link is followed. Fails with
// AppException; a partly written file is removed.
QString saveNewFile(const QString& folder, const QString& name, const QByteArray& bytes, int mode = 0600);
