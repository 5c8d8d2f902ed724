/*
 * Turns a name chosen elsewhere into a plain file name and writes bytes under it as a new file.
 * saveNewFile opens the folder once, cleans the name, then tries it and its numbered variants
 * relative to that descriptor until an exclusive creation succeeds. It does not create the folder,
 * so the folder must exist beforehand, for instance through ensurePrivateFolder. Failures leave as
 * AppException with the system's error text where there is one.
 */
#include "platform/safe_file_save.h"

#include "platform/app_exception.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Room below the 255-byte name limit for a " (999)" that numbering adds.
constexpr int kNameBytes = 240;
// The loop in saveNewFile includes this number, so up to 1001 names are tried: the plain one and
// those numbered 1 to 1000.
constexpr int kNumberingLimit = 1000;

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Closes its descriptor at the end of the scope, also when an exception leaves it; -1 means there
// is nothing to close. It must not be copied, since both copies would close the same descriptor.
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The dot stays with the extension, so joining the halves restores the name: "a.tar.gz" gives
// "a.tar" and ".gz". A dot at the very start begins no extension.
std::pair<QString, QString> splitExtension(const QString& name)
{
    const int dot = int(name.lastIndexOf(u'.'));
    if (dot <= 0)
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

}  // namespace

QString safeFileName(const QString& name, const QString& fallback)
{
    QString last = name;
    const int slash = int(std::max(last.lastIndexOf(u'/'), last.lastIndexOf(u'\\')));
    if (slash >= 0)
        last = last.mid(slash + 1);
    QString clean;
    clean.reserve(last.size());
    for (QChar c : std::as_const(last)) {
        if (c.category() == QChar::Other_Control)
            continue;
        clean.append(c);
    }
    clean = clean.trimmed();
    while (clean.startsWith(u'.'))
        clean.remove(0, 1);
    clean = clean.trimmed();
    if (clean.isEmpty())
        return fallback;
    // The limit counts UTF-8 bytes, not characters. An extension of more than 120 bytes is
    // dropped, and otherwise only the base is shortened so that the extension survives.
    if (clean.toUtf8().size() > kNameBytes) {
        auto [base, extension] = splitExtension(clean);
        if (extension.toUtf8().size() > kNameBytes / 2)
            extension.clear();
        // A surrogate pair is cut as a whole, since half of one is not a valid character.
        while (!base.isEmpty() && (base + extension).toUtf8().size() > kNameBytes)
            base.chop(base.size() >= 2 && base.at(base.size() - 1).isLowSurrogate() ? 2 : 1);
        clean = base.trimmed() + extension;
        if (clean.isEmpty() || clean.startsWith(u'.'))
            return fallback;
    }
    return clean;
}

QString numberedFileName(const QString& name, int n)
{
    const auto [base, extension] = splitExtension(name);
    return base + QStringLiteral(" (") + QString::number(n) + u')' + extension;
}

void ensurePrivateFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    // lstat looks at a link itself rather than at its target, so a link at this path fails the
    // directory test below.
    if (::lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT)
            throw AppException(QStringLiteral("Could not open the folder ") + path + QStringLiteral(": ")
                               + systemError(errno));
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Only this last folder is made with 0700; mkpath gives missing parents the default
        // rights. EEXIST is let through because something may have appeared here in the meantime,
        // and the second lstat then judges it.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            throw AppException(QStringLiteral("Could not create the folder ") + path + QStringLiteral(": ")
                               + systemError(errno));
        if (::lstat(native.constData(), &st) != 0)
            throw AppException(QStringLiteral("Could not create the folder ") + path + u'.');
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        throw AppException(QStringLiteral("The folder ") + path + QStringLiteral(" is not a private folder."));
    // The user's own folder with other rights, such as 0755, is tightened rather than refused.
    if ((st.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        throw AppException(QStringLiteral("Could not protect the folder ") + path + QStringLiteral(": ")
                           + systemError(errno));
}

QString saveNewFile(const QString& folder, const QString& name, const QByteArray& bytes, int mode)
{
    Descriptor dir;
    // The folder itself must not be a link either: everything below goes through this descriptor.
    dir.fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir.fd < 0)
        throw AppException(QStringLiteral("Could not open the folder ") + folder + QStringLiteral(": ")
                           + systemError(errno));
    const QString safe = safeFileName(name);
    for (int n = 0; n <= kNumberingLimit; ++n) {
        const QString candidate = n == 0 ? safe : numberedFileName(safe, n);
        const QByteArray encoded = QFile::encodeName(candidate);
        Descriptor file;
        // Exclusive creation fails on anything already there, a dangling link included.
        file.fd = ::openat(dir.fd, encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           mode_t(mode));
        if (file.fd < 0) {
            // Only a taken name moves on to the next number; other errors end the save at once.
            if (errno == EEXIST)
                continue;
            throw AppException(QStringLiteral("Could not save ") + candidate + QStringLiteral(": ")
                               + systemError(errno));
        }
        qsizetype written = 0;
        while (written < bytes.size()) {
            // write may take fewer bytes than asked, so the next round goes on from `written`.
            // EINTR means a signal came before anything was taken, and the same piece is tried
            // again.
            const ssize_t step = ::write(file.fd, bytes.constData() + written, size_t(bytes.size() - written));
            if (step < 0 && errno == EINTR)
                continue;
            if (step <= 0) {
                // The code is read before unlinkat, which may overwrite errno. A write that takes
                // nothing yet reports no error is treated as a full disk.
                const int code = step < 0 ? errno : ENOSPC;
                ::unlinkat(dir.fd, encoded.constData(), 0);
                throw AppException(QStringLiteral("Could not save ") + candidate + QStringLiteral(": ")
                                   + systemError(code));
            }
            written += step;
        }
        // fsync brings delayed write errors to light while the file can still be removed. The file
        // is closed even when fsync fails, and the first error is the one reported.
        int code = ::fsync(file.fd) == 0 ? 0 : errno;
        if (::close(file.fd) != 0 && code == 0)
            code = errno;
        // The descriptor is already closed, and its number may soon belong to another file, so the
        // destructor must not close it again.
        file.fd = -1;
        if (code != 0) {
            ::unlinkat(dir.fd, encoded.constData(), 0);
            throw AppException(QStringLiteral("Could not save ") + candidate + QStringLiteral(": ")
                               + systemError(code));
        }
        return QDir(folder).filePath(candidate);
    }
    throw AppException(QStringLiteral("Could not save ") + safe + QStringLiteral(": too many files of that name."));
}
