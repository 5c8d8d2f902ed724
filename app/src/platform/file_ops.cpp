/*
 * Renames files through the C library and folds errno into the few codes that callers compare,
 * behind an interface with one shared system instance.
 */
#include "file_ops.h"

#include <QFile>

#include <cerrno>
#include <cstdio>

FileOps& FileOps::system()
{
    static SystemFileOps ops;
    return ops;
}

int FileOps::codeForErrno(int err)
{
    switch (err) {
    case 0:
        return Ok;
    case ENOENT:
    case ENOTDIR:
        return FileNotFound;
    case EACCES:
    case EPERM:
        return AccessDenied;
    case EBUSY:
    case ETXTBSY:
        return SharingViolation;
    default:
        // The original errno can be recovered by subtracting 1000: EXDEV, 18 on Linux, becomes
        // 1018.
        return 1000 + err;
    }
}

int SystemFileOps::rename(const QString& from, const QString& to)
{
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    if (::rename(a.constData(), b.constData()) == 0)
        return Ok;
    return codeForErrno(errno);
}
