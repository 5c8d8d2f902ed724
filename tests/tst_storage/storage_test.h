#pragma once

#include "manual_clock.h"
#include "test_async.h"

#include "platform/file_ops.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The test classes of this executable register themselves here; main runs them all.
std::vector<std::function<QObject*()>>& storageTestClasses();

template<typename T>
struct RegisterStorageTest
{
    RegisterStorageTest() { storageTestClasses().push_back([] { return new T; }); }
};

// A fresh application-support folder per test: the data folder is memoised
// per base path for the whole process.
class TempBase
{
public:
    TempBase() : m_base(m_dir.path() + QStringLiteral("/support")) { QDir().mkpath(m_base); }
    const QString& base() const { return m_base; }
    QString data(const QString& name = {}) const
    {
        return name.isEmpty() ? m_base + QStringLiteral("/mirl_mail") : m_base + QStringLiteral("/mirl_mail/") + name;
    }

private:
    QTemporaryDir m_dir;
    QString m_base;
};

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll();
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(bytes);
}

// A rename whose outcome each attempt decides (Ok renames for real).
class ScriptedFileOps final : public FileOps
{
public:
    std::function<int(int attempt, const QString& from, const QString& to)> decide;
    int attempts = 0;
    int rename(const QString& from, const QString& to) override
    {
        ++attempts;
        const int code = decide ? decide(attempts, from, to) : Ok;
        return code == Ok ? FileOps::system().rename(from, to) : code;
    }
};

// Runs `task` to its end, advancing `clock` to each next timer while it waits.
// Returns the time the clock moved; a failure is left in `error`.
template<typename T>
qint64 driveWithClock(QCoro::Task<T> task, ManualClock& clock, std::exception_ptr* error = nullptr)
{
    auto done = std::make_shared<bool>(false);
    auto failure = std::make_shared<std::exception_ptr>();
    auto runner = [](QCoro::Task<T> t, std::shared_ptr<bool> d, std::shared_ptr<std::exception_ptr> f) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (...) {
            *f = std::current_exception();
        }
        *d = true;
    }(std::move(task), done, failure);
    qint64 advanced = 0;
    for (int guard = 0; !*done && guard < 10000; ++guard) {
        drainEvents();
        if (*done)
            break;
        const qint64 next = clock.msUntilNextTimer();
        if (next < 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        else {
            clock.advance(std::chrono::milliseconds(next));
            advanced += next;
        }
    }
    if (error)
        *error = *failure;
    else if (*failure)
        std::rethrow_exception(*failure);
    return advanced;
}

// A cached page as one account object, put together from its head file and
// its chunk files ("<missing>" when the head or a chunk is not there).
inline QByteArray pageText(const QString& head)
{
    const QByteArray headText = readAll(head);
    const QJsonObject o = QJsonDocument::fromJson(headText).object();
    const qsizetype at = headText.indexOf(",\"account\":");
    if (!o.value("account").isObject() || at < 0)
        return "<missing>";
    QByteArray account = headText.mid(at + 11);
    account.chop(1);
    QByteArray threads;
    const QString dir = head.section(u'/', 0, -2);
    for (const QJsonValue& c : o.value("chunks").toArray()) {
        QByteArray chunk = readAll(dir + u'/' + c.toObject().value("file").toString());
        if (chunk == "<missing>")
            return chunk;
        if (!threads.isEmpty())
            threads += ',';
        threads += chunk.mid(1, chunk.size() - 2);
    }
    const qsizetype list = account.indexOf("\"threads\":[]");
    return account.left(list + 11) + threads + account.mid(list + 11);
}

// Where the version before kept the page of a folder: one file beside the
// folder its page now goes to.
inline QString folderFileOf(const QString& head)
{
    return head.section(u'/', 0, -2) + QStringLiteral(".json");
}
