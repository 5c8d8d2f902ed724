/*
 * Keeps mail documents on disk in a folder that belongs to one process. The constructor works in a
 * fixed order: make the shared root, lock our own number, clear out folders whose lock is free,
 * then empty and recreate our own. Writing, reading and removing then work inside that folder and
 * check the file name first. Setup and writing report failure by exception with the system's error
 * text, while read gives nothing and remove stays silent. The destructor deletes the folder while
 * the lock is still held.
 */
#include "email_document_folder.h"

#include "platform/app_exception.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The text comes from errno, so it must still be that of the failed call. Callers that reject
// something without a failed call set errno themselves first.
[[noreturn]] void fail(const QString& what, const QString& path)
{
    throw AppException(what + QStringLiteral(" ") + path + QStringLiteral(": ")
                       + QString::fromLocal8Bit(std::strerror(errno)));
}

// Makes `path` a private folder of ours: created 0700, or an existing real
// folder (not a link) owned by this user, narrowed to 0700.
void ensurePrivateFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // An existing entry is let through here and judged below, which avoids a gap between checking
    // and creating.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        fail(QStringLiteral("Cannot create"), path);
    // lstat describes a link itself, not its target, so a link to a folder fails the folder test.
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        fail(QStringLiteral("Cannot inspect"), path);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        errno = EPERM;
        fail(QStringLiteral("Not a private folder:"), path);
    }
    // Covers a folder that was already there with wider rights, and one whose mode the umask
    // changed at creation.
    if ((st.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        fail(QStringLiteral("Cannot protect"), path);
}

// Removes a subfolder's files; links are removed, never followed.
void removeTree(const QString& path)
{
    QDir(path).removeRecursively();
}

// Opens a lock file and takes its lock without waiting; -1 when another
// process holds it (the kernel drops the lock when its holder ends).
int takeLock(const QString& path)
{
    // O_CLOEXEC keeps the descriptor out of programs started later; an inherited copy would hold
    // the lock after this process ends.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        // A held lock and a file that cannot be opened give the same answer, so callers treat both
        // as not ours to take.
        return -1;
    }
    return fd;
}

}  // namespace

EmailDocumentFolder::EmailDocumentFolder(const QString& temporaryDirectory, qint64 processId)
{
    // Any negative number stands for the current process.
    if (processId < 0)
        processId = QCoreApplication::applicationPid();
    const QString root = temporaryDirectory + QLatin1Char('/') + QLatin1String(folderName);
    ensurePrivateFolder(root);

    const QString own = QString::number(processId);
    m_lockFd = takeLock(root + QLatin1Char('/') + own + QStringLiteral(".lock"));
    // The lock belongs to the opened file, so a second object with the same number fails here even
    // within one process.
    if (m_lockFd < 0) {
        errno = EBUSY;
        fail(QStringLiteral("Cannot lock"), root + QLatin1Char('/') + own);
    }

    // Subfolders whose process is gone (nobody holds their lock) go; a live
    // process holds its lock, and its folder stays.
    static const QRegularExpression number(QStringLiteral("^[0-9]+$"));
    const QStringList entries = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    // Only names made of digits are considered; other folders in the root are left alone.
    for (const QString& name : entries) {
        if (name == own || !number.match(name).hasMatch())
            continue;
        const QString lockPath = root + QLatin1Char('/') + name + QStringLiteral(".lock");
        const int other = takeLock(lockPath);
        if (other < 0)
            continue;
        // The lock is held during the removal, so a process that starts with this number meanwhile
        // cannot take it.
        removeTree(root + QLatin1Char('/') + name);
        ::unlink(QFile::encodeName(lockPath).constData());
        ::close(other);
    }

    m_path = root + QLatin1Char('/') + own;
    const QByteArray native = QFile::encodeName(m_path);
    struct stat st {};
    // When lstat fails there is normally nothing in the way, and the folder is simply created
    // below.
    if (::lstat(native.constData(), &st) == 0) {
        // Documents of an earlier process with our id: emptied. Anything
        // that is not a real folder of ours is removed first.
        if (S_ISDIR(st.st_mode))
            removeTree(m_path);
        else
            ::unlink(native.constData());
    }
    ensurePrivateFolder(m_path);
}

EmailDocumentFolder::~EmailDocumentFolder()
{
    if (!m_path.isEmpty())
        removeTree(m_path);
    if (m_lockFd >= 0) {
        ::unlink(QFile::encodeName(m_path + QStringLiteral(".lock")).constData());
        ::close(m_lockFd);
    }
}

bool EmailDocumentFolder::isDocumentFileName(const QString& fileName)
{
    // Accepts "7-12.html" but not "../7-12.html" or "a.html". No slash can match, so a name cannot
    // lead out of the folder.
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{1,20}-[0-9]{1,20}\\.html$"));
    return pattern.match(fileName).hasMatch();
}

void EmailDocumentFolder::write(const QString& fileName, const QByteArray& bytes) const
{
    const QString path = m_path + QLatin1Char('/') + fileName;
    if (!isDocumentFileName(fileName)) {
        errno = EINVAL;
        fail(QStringLiteral("Bad document name"), path);
    }
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes the call fail when the name exists, so a document is never overwritten.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        fail(QStringLiteral("Cannot create"), path);
    qsizetype done = 0;
    while (done < bytes.size()) {
        // One call may store only part: of 100000 bytes it might take 65536, and the next round
        // goes on there with the remaining 34464.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Saved because close and unlink may change errno before the message is made. The
            // partial file is deleted so that it cannot be read as a document.
            const int error = errno;
            ::close(fd);
            ::unlink(native.constData());
            errno = error;
            fail(QStringLiteral("Cannot write"), path);
        }
        done += n;
    }
    // Some file systems report a failed write only on closing, so this too counts as a failure and
    // the file goes.
    if (::close(fd) != 0) {
        ::unlink(native.constData());
        fail(QStringLiteral("Cannot write"), path);
    }
}

std::optional<QByteArray> EmailDocumentFolder::read(const QString& fileName) const
{
    if (!isDocumentFileName(fileName))
        return std::nullopt;
    const QByteArray native = QFile::encodeName(m_path + QLatin1Char('/') + fileName);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    // Checks the opened file and not its path, so what is checked is what is read, even if the
    // name is replaced in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes;
    bytes.reserve(qsizetype(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // An error midway drops what was gathered; the caller gets a whole document or none.
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    ::close(fd);
    return bytes;
}

void EmailDocumentFolder::remove(const QString& fileName) const
{
    // A name of the wrong form is ignored, and so is the result of the deletion.
    if (isDocumentFileName(fileName))
        ::unlink(QFile::encodeName(m_path + QLatin1Char('/') + fileName).constData());
}
