/*
 * Attachment bytes reach the disk in one of two ways. Previews go into a folder that is checked
 * and made private first, then through a randomly named temporary file that is renamed to its
 * final name. Saves into a user's folder are handed to saveNewFile, which gets mode 0600. System
 * call errors are turned into exceptions by fail, while Fd closes descriptors on each way out.
 */
#include "attachment_files.h"

#include "attachment_types.h"
#include "platform/app_exception.h"
#include "platform/safe_file_save.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AttachmentFiles {

namespace {

// The error number comes in by value, so building the message cannot change it the way it could
// change errno.
[[noreturn]] void fail(const QString& what, int error)
{
    throw AppException(what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
}

// Closes the descriptor when leaving the scope.
class Fd
{
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Gives up ownership: the destructor then sees -1 and leaves the descriptor to the caller.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

void writeAll(int fd, const QByteArray& bytes, const QString& what)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    // One write may take fewer bytes than asked: if 6 of 10 are taken, the next round writes the
    // remaining 4 from data + 6. A call interrupted by a signal is repeated, and empty contents
    // skip the loop but are still flushed.
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(what, errno);
        }
        data += n;
        left -= n;
    }
    if (::fsync(fd) != 0)
        fail(what, errno);
}

}  // namespace

QString previewFolder(const QString& temporaryFolder)
{
    return temporaryFolder + QStringLiteral("/mirl_mail_attachments");
}

void ensurePrivateFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    struct stat st{};
    // lstat looks at the link itself, so a link to a folder also counts as a non-folder here and
    // is unlinked.
    if (::lstat(path.constData(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        if (::unlink(path.constData()) != 0)
            fail(QStringLiteral("Could not clear the preview folder"), errno);
    }
    const QFileInfo info(folder);
    // Just the parents are made here; the folder itself is left to mkdir, which can give it mode
    // 0700 from the start.
    if (!QDir().mkpath(info.absolutePath()))
        throw AppException(QStringLiteral("Could not create the folder ") + info.absolutePath());
    // EEXIST is no failure: the checks below decide whether what is already there can be used.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        fail(QStringLiteral("Could not create the preview folder"), errno);
    if (::lstat(path.constData(), &st) != 0)
        fail(QStringLiteral("Could not read the preview folder"), errno);
    if (!S_ISDIR(st.st_mode))
        throw AppException(QStringLiteral("The preview folder is not a folder."));
    if (st.st_uid != ::geteuid())
        throw AppException(QStringLiteral("The preview folder belongs to another user."));
    // A folder from an earlier run may have wider permissions, such as 0755, and is narrowed once
    // its owner is known to be us.
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        fail(QStringLiteral("Could not make the preview folder private"), errno);
}

QString writePrivateFile(const QString& folder, const QString& name, const QByteArray& bytes)
{
    // The name has to be a single path component, or the rename below could land outside the
    // folder.
    if (name.isEmpty() || name.contains(u'/') || name == u"." || name == u"..")
        throw AppException(QStringLiteral("Not a file name: ") + name);
    AttachmentFiles::ensurePrivateFolder(folder);
    const QString what = QStringLiteral("Could not write ") + name;
    // The later calls work relative to this descriptor, so they stay in the folder opened here
    // even if its path is made to point elsewhere meanwhile.
    Fd dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0)
        fail(what, errno);
    // A fresh file under a random name: nothing planted can be opened instead.
    QByteArray tempName;
    int fd = -1;
    // Just a name collision leads to another attempt, up to 100; other errors end the write at
    // once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tempName = ".part-" + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
        fd = ::openat(dir.get(), tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            fail(what, errno);
    }
    if (fd < 0)
        fail(what, EEXIST);
    Fd file(fd);
    try {
        writeAll(file.get(), bytes, what);
    } catch (...) {
        ::unlinkat(dir.get(), tempName.constData(), 0);
        throw;
    }
    ::close(file.release());
    // rename replaces a link at the target itself, never what it points to.
    const QByteArray target = QFile::encodeName(name);
    if (::renameat(dir.get(), tempName.constData(), dir.get(), target.constData()) != 0) {
        // unlinkat may overwrite errno, so the cause of the failed rename is kept first.
        const int error = errno;
        ::unlinkat(dir.get(), tempName.constData(), 0);
        fail(what, error);
    }
    return folder + u'/' + name;
}

QString saveWithoutOverwriting(const QString& folder, const QString& name, const QByteArray& bytes)
{
    if (folder.isEmpty())
        throw AppException(QStringLiteral("No downloads or documents folder."));
    if (!QDir().mkpath(folder))
        throw AppException(QStringLiteral("Could not create the folder ") + folder);
    return saveNewFile(folder, name, bytes, 0600);
}

}  // namespace AttachmentFiles
