#include "crash_safe_file.h"

#include "platform/clock.h"
#include "platform/debug_log.h"
#include "platform/file_ops.h"
#include "platform/workers.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>
#include <exception>

#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr int kRenameAttempts = 6;

bool isTransient(int code) { return code == FileOps::SharingViolation || code == FileOps::AccessDenied; }

}  // namespace

CrashSafeFile::CrashSafeFile(FileOps& ops, Clock& clock, Renames renames, Workers* workers)
    : m_ops(ops), m_clock(clock), m_renames(renames), m_workers(workers)
{
}

void CrashSafeFile::stepDone(int step) const
{
    if (stepObserver)
        stepObserver(step);
}

bool CrashSafeFile::isPresent(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

void CrashSafeFile::removeIfExists(const QString& path)
{
    // unlink, not QFile: a link (even a dangling one) goes, never its target.
    if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT)
        return;
    const int error = errno;
    throw FileStoreException(QStringLiteral("Could not delete %1: %2").arg(path, qt_error_string(error)),
                             FileOps::codeForErrno(error));
}

namespace {

void fillAndSync(const QString& tmp, const std::function<void(QFile&)>& fill)
{
    // A new file or nothing: whatever got to this name since it was deleted
    // (a link above all) is never written through.
    // Readable too: a filler may copy what it wrote before.
    const int fd = ::open(QFile::encodeName(tmp).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0666);
    if (fd < 0) {
        const int error = errno;
        throw FileStoreException(QStringLiteral("Could not write %1: %2").arg(tmp, qt_error_string(error)),
                                 FileOps::codeForErrno(error));
    }
    QFile file(tmp);
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        QFile::remove(tmp);
        throw FileStoreException(QStringLiteral("Could not write %1: %2").arg(tmp, file.errorString()));
    }
    try {
        fill(file);
        // The data must be on disk before the renames make it the live file.
        if (file.error() != QFileDevice::NoError || !file.flush() || ::fsync(file.handle()) != 0) {
            const int error = errno;
            throw FileStoreException(QStringLiteral("Could not write %1: %2").arg(tmp, file.errorString()),
                                     FileOps::codeForErrno(error));
        }
        file.close();
    } catch (...) {
        // A partial copy left on a full disk would make every later write fail too.
        file.close();
        QFile::remove(tmp);
        throw;
    }
}

void writeAll(QFile& file, const QByteArray& text)
{
    errno = 0;
    if (file.write(text) != text.size()) {
        // A short write without an error number is a full disk.
        const int error = errno != 0 ? errno : ENOSPC;
        throw FileStoreException(QStringLiteral("Could not write %1: %2").arg(file.fileName(), file.errorString()),
                                 FileOps::codeForErrno(error));
    }
}

}  // namespace

void CrashSafeFile::writeTemporary(const QString& path, const std::function<void(QFile&)>& fill)
{
    const QString tmp = tmpPath(path);
    removeIfExists(tmp);
    fillAndSync(tmp, fill);
}

void CrashSafeFile::writeTemporary(const QString& path, const QByteArray& text)
{
    writeTemporary(path, [&text](QFile& file) { writeAll(file, text); });
}

void CrashSafeFile::replaceFile(FileOps& ops, const QString& path, const QByteArray& text)
{
    writeTemporary(path, text);
    const QString tmp = tmpPath(path);
    const int code = ops.rename(tmp, path);
    if (code != FileOps::Ok) {
        QFile::remove(tmp);
        throw FileStoreException(QStringLiteral("Could not move %1 to %2 (error %3).").arg(tmp, path).arg(code), code);
    }
}

QCoro::Task<> CrashSafeFile::writeTextAtomically(QString path, QByteArray text, Previous previous) const
{
    const QString tmp = tmpPath(path);
    removeIfExists(tmp);
    stepDone(1);
    fillAndSync(tmp, [&text](QFile& file) { writeAll(file, text); });
    stepDone(2);
    co_await commit(path, previous);
}

QCoro::Task<> CrashSafeFile::commit(QString path, Previous previous) const
{
    const QString tmp = tmpPath(path);
    const QString bak = bakPath(path);
    // When the live file is missing (an earlier write stopped after moving it
    // aside), the backup is the only readable copy: keep it until the new
    // file is in place.
    const bool hasLive = isPresent(path);
    if (hasLive)
        removeIfExists(bak);
    stepDone(3);
    if (hasLive)
        co_await renameWithRetry(path, bak);
    stepDone(4);
    std::exception_ptr failure;
    try {
        co_await renameWithRetry(tmp, path);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        QFile::remove(tmp);
        // Never leave the store without its live file while the backup holds it.
        if (!QFileInfo::exists(path) && QFileInfo::exists(bak)) {
            try {
                co_await renameWithRetry(bak, path);
            } catch (...) {
            }
        }
        std::rethrow_exception(failure);
    }
    stepDone(5);
    if (previous == Previous::Keep) {
        keepAsPrevious(path);
    } else if (m_workers) {
        auto job = [bak] { removeIfExists(bak); };
        co_await m_workers->run(std::move(job));
    } else {
        removeIfExists(bak);
    }
    stepDone(6);
}

void CrashSafeFile::keepAsPrevious(const QString& path)
{
    const QString bak = bakPath(path);
    if (!isPresent(bak))
        return;  // the write replaced no readable file
    const QString previous = previousPath(path);
    // Best effort: the new file is in place already. Not through the
    // store's FileOps, whose failures are the write's own.
    removeIfExists(previous);
    if (FileOps::system().rename(bak, previous) != FileOps::Ok)
        removeIfExists(bak);
}

QCoro::Task<> CrashSafeFile::renameWithRetry(QString from, QString to) const
{
    for (int attempt = 1;; ++attempt) {
        const int code = m_ops.rename(from, to);
        if (code == FileOps::Ok)
            co_return;
        // Virus scanners and indexers hold fresh files for a moment on Windows.
        if (m_renames == Renames::Retry && attempt < kRenameAttempts && isTransient(code)) {
            co_await m_clock.delay(attempt * 25ms);
            continue;
        }
        throw FileStoreException(QStringLiteral("Could not move %1 to %2 (error %3).").arg(from, to).arg(code), code);
    }
}

QString CrashSafeFile::readFirstAccepted(const QString& path, const std::function<bool(const QByteArray&)>& accept,
                                         QStringList* damaged, QStringList* empty)
{
    const auto refuse = [damaged](const QString& candidate) {
        if (damaged)
            damaged->append(candidate);
    };
    for (const QString& candidate : {path, bakPath(path), previousPath(path)}) {
        // Our files are plain files: a link here is not ours to read.
        if (QFileInfo(candidate).isSymLink()) {
            refuse(candidate);
            continue;
        }
        QFile file(candidate);
        if (!file.exists())
            continue;
        if (!file.open(QIODevice::ReadOnly)) {
            refuse(candidate);
            continue;
        }
        const QByteArray bytes = readWhole(file);
        if (file.error() != QFileDevice::NoError) {
            refuse(candidate);
            continue;
        }
        if (bytes.isEmpty()) {
            if (empty)
                empty->append(candidate);
            continue;  // nothing in it that could be lost
        }
        if (!bytes.isValidUtf8() || !accept(bytes)) {
            refuse(candidate);
            continue;
        }
        return candidate;
    }
    return {};
}

CrashSafeFile::JsonRead CrashSafeFile::readJsonFile(const QString& path)
{
    JsonRead result;
    result.source = readFirstAccepted(
        path,
        [&result](const QByteArray& bytes) {
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
            if (error.error != QJsonParseError::NoError || !doc.isObject())
                return false;
            result.object = doc.object();
            return true;
        },
        &result.damaged, &result.empty);
    return result;
}

QString storeFailureWords(int osError)
{
    switch (osError) {
    case 1000 + ENOSPC:
    case 1000 + EDQUOT:
        return QStringLiteral("The disk is full.");
    case 1000 + EROFS:
        return QStringLiteral("The data folder is read-only.");
    case FileOps::AccessDenied:
        return QStringLiteral("The data folder may not be written to.");
    case FileOps::Ok:
        return QStringLiteral("A file in the data folder could not be used.");
    default:
        return QStringLiteral("The data folder cannot be written to.");
    }
}

QString storeFailureWords(const std::exception_ptr& failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const FileStoreException& error) {
        return storeFailureWords(error.osError());
    } catch (...) {
    }
    return storeFailureWords(0);
}

bool setAsideDamagedFile(const QString& path, QStringView what)
{
    return setAsideDamagedFile(FileOps::system(), path, what);
}

bool setAsideDamagedFile(FileOps& ops, const QString& path, QStringView what, int* error)
{
    if (!CrashSafeFile::isPresent(path))
        return false;
    const QString aside = path + QStringLiteral(".corrupt");
    QFile::remove(aside);
    const int code = ops.rename(path, aside);
    if (error)
        *error = code;
    const bool moved = code == FileOps::Ok;
    qCDebug(mirlDebug).noquote()
        << (moved ? QStringLiteral("Set aside the unreadable %1 file as %2").arg(what, aside)
                  : QStringLiteral("Could not set aside the unreadable %1 file %2").arg(what, path));
    return moved;
}

QByteArray CrashSafeFile::readWhole(QFile& file)
{
    const qint64 size = file.size();
    if (size <= 0)
        return file.readAll();
    QByteArray bytes(size, Qt::Uninitialized);
    qint64 got = 0;
    while (got < size) {
        const qint64 n = file.read(bytes.data() + got, size - got);
        if (n <= 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    if (got == size)
        bytes += file.readAll();  // it grew since
    return bytes;
}
