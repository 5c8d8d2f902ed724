#pragma once

#include "platform/app_exception.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

class Clock;
class FileOps;
class QFile;
class Workers;

// The user's words for a store file that could not be written: "the disk is
// full", "the data folder is read-only", ... (never a path or a raw error).
QString storeFailureWords(int osError);

// A file operation of a store failed. `osError` is the FileOps code of the
// failure (2, 5, 32, 1000 + errno, ...) and 0 when it carried none. The
// message is the user's words for it; the detail names the file and the error.
class FileStoreException : public AppException
{
public:
    FileStoreException(QString detail, int osError = 0)
        : AppException(storeFailureWords(osError), std::move(detail)), m_osError(osError)
    {
    }
    int osError() const { return m_osError; }

private:
    int m_osError;
};

// The crash-safe way the stores write their JSON files: the new text goes to
// P.tmp, the old file becomes P.bak, P.tmp becomes P, P.bak is deleted. A stop
// at any point leaves either P or P.bak readable, and readers fall back to
// P.bak. The synchronous halves (filling P.tmp, reading) may run in a worker;
// the renames run where the clock's pauses can be awaited.
class CrashSafeFile
{
public:
    enum class Renames { Retry, Once };
    // Keep: the file a write replaces stays as P.prev, the last good
    // generation, read when P and P.bak are both unreadable.
    enum class Previous { Drop, Keep };

    // With `workers`, the old file is deleted off the calling thread (a large
    // cache takes a while to free).
    explicit CrashSafeFile(FileOps& ops, Clock& clock, Renames renames = Renames::Retry, Workers* workers = nullptr);

    // The whole write of `text` to `path`.
    QCoro::Task<> writeTextAtomically(QString path, QByteArray text, Previous previous = Previous::Drop) const;

    // Steps 1 and 2: deletes a leftover P.tmp, fills a new one through `fill`
    // and flushes it to disk. Throws FileStoreException (or what `fill`
    // throws) after deleting the partial P.tmp.
    static void writeTemporary(const QString& path, const std::function<void(QFile&)>& fill);
    static void writeTemporary(const QString& path, const QByteArray& text);

    // The short form for files that need no backup: P.tmp is written and
    // flushed, then renamed over P in one step through `ops`, so a stop at
    // any point leaves the old file or the new one. A link at P is replaced
    // by the new file; its target is never written. Throws FileStoreException.
    static void replaceFile(FileOps& ops, const QString& path, const QByteArray& text);

    // Steps 3 to 6: P.bak out of the way, P to P.bak, P.tmp to P (deleting
    // P.tmp and putting P.bak back when that fails and P is gone), P.bak
    // deleted (or kept as P.prev).
    QCoro::Task<> commit(QString path, Previous previous = Previous::Drop) const;
    // Step 6 of a write that keeps the last generation: P.bak becomes P.prev,
    // or is deleted when that fails. Throws FileStoreException.
    static void keepAsPrevious(const QString& path);

    // Renames `from` to `to`; with Renames::Retry a sharing violation (32) or
    // access denied (5) is tried again after 25, 50, 75, 100 and 125 ms.
    QCoro::Task<> renameWithRetry(QString from, QString to) const;

    // What the fall-back reader found (P, then P.bak, then P.prev): the object and the file it came from,
    // every candidate that existed but held no readable JSON object (a link
    // counts as such and is not followed), and every empty candidate.
    struct JsonRead
    {
        std::optional<QJsonObject> object;
        QString source;
        QStringList damaged;
        QStringList empty;
    };
    static JsonRead readJsonFile(const QString& path);
    // The same fall-back for any reader: the first of P, P.bak and P.prev whose
    // non-empty, valid UTF-8 bytes `accept` takes. Returns the path taken (or
    // an empty text), adds every candidate that existed but was refused (or
    // is a link) to `damaged` and every empty one to `empty`.
    static QString readFirstAccepted(const QString& path, const std::function<bool(const QByteArray&)>& accept,
                                     QStringList* damaged = nullptr, QStringList* empty = nullptr);
    // The JSON object stored at `path`, else the one at its backup, else none.
    // Never fails and never reads P.tmp.
    static std::optional<QJsonObject> readJsonFileSync(const QString& path) { return readJsonFile(path).object; }

    // All of an open file, read into a buffer of the file's size: readAll
    // grows its buffer by doubling, which for a big file costs up to twice
    // its size at once. Errors are left in the file's error().
    static QByteArray readWhole(QFile& file);

    // Deletes `path` when it exists; a link is deleted, not its target.
    // Throws FileStoreException.
    static void removeIfExists(const QString& path);
    // Something is at `path`: a file, a folder or a link (dangling too).
    static bool isPresent(const QString& path);

    static QString tmpPath(const QString& path) { return path + QStringLiteral(".tmp"); }
    static QString bakPath(const QString& path) { return path + QStringLiteral(".bak"); }
    static QString previousPath(const QString& path) { return path + QStringLiteral(".prev"); }

    // Called after each finished step (1 to 6) of writeTextAtomically; a test
    // throws from it to stop the write there, as a crash would.
    std::function<void(int step)> stepObserver;

private:
    void stepDone(int step) const;

    FileOps& m_ops;
    Clock& m_clock;
    Renames m_renames;
    Workers* m_workers;
};

// The words of storeFailureWords for any failure of a store write.
QString storeFailureWords(const std::exception_ptr& failure);

// Moves a file that exists but could not be read or understood out of the way
// before a store overwrites it, so that what it held is never lost silently:
// it becomes "<name>.corrupt" (replacing an older one). Returns whether it moved.
bool setAsideDamagedFile(const QString& path, QStringView what);
// Through `ops`; a failed move leaves its FileOps code in `error`.
bool setAsideDamagedFile(FileOps& ops, const QString& path, QStringView what, int* error = nullptr);
