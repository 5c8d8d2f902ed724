#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class Clock;
class ClockTimer;
class QLocalServer;
class QLocalSocket;

// One running copy of the program per data folder. The copy that runs holds
// an advisory lock on "<data folder>/instance.lock": the kernel drops it when
// the process ends, killed or crashed included, so no stale lock stops the
// next start. It also listens on a local socket in a folder only the user
// can open; a later start on the same folder finds the lock taken and hands
// its request there (a mailto link, or "show") instead of running.
// The requests come from outside the process: one line each, at most
// kMaxRequestBytes, and only "show" or a mailto link is taken.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Claim {
        primary,      // this copy holds the folder (and listens for requests when it can)
        taken,        // another copy holds it: hand the request over
        unavailable,  // the lock file could not be opened (a read-only folder, ...)
    };

    static const QString kShow;                                // "show"
    static constexpr qsizetype kMaxRequestBytes = 32 * 1024;  // a mailto link with a long body fits
    static constexpr std::chrono::milliseconds kIdleLimit{5000};

    // `socketFolder` is the user's private temporary folder; it is made
    // private when it is the user's and refused when it is not.
    SingleInstance(QString dataFolder, QString socketFolder, Clock& clock, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock and, with it, the socket (a socket left by a killed
    // copy is replaced). Call once.
    Claim claim();
    // Whether this copy listens for requests.
    bool listening() const;

    // The later start's side: hands `request` to the copy holding the folder
    // and waits for its answer. Blocks for at most `timeout` (a copy that
    // has just taken the lock may not listen yet). True once it took it.
    bool handOver(const QString& request, std::chrono::milliseconds timeout = std::chrono::milliseconds{3000}) const;

    // The request a line stands for: "show" or a mailto link of printable
    // characters, without the line end; anything else is none.
    static std::optional<QString> checkedRequest(const QByteArray& line);

    QString lockPath() const { return m_lockPath; }
    QString socketPath() const { return m_socketPath; }

signals:
    // A later start asked this copy for `request` ("show" or a mailto link).
    void requested(const QString& request);

private:
    void onConnection();
    void onReadable(QLocalSocket* socket);
    bool listen();

    QString m_lockPath;
    QString m_socketFolder;
    QString m_socketPath;
    Clock& m_clock;
    int m_lockFd = -1;
    QLocalServer* m_server = nullptr;
};
