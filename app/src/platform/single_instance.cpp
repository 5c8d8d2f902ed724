#include "single_instance.h"

#include "platform/clock.h"
#include "platform/debug_log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const QString SingleInstance::kShow = QStringLiteral("show");

namespace {

const QByteArray kTaken = "ok\n";
const QByteArray kRefused = "refused\n";

// The socket's name differs per data folder, so that copies on other folders
// (the demo's throwaway one) run beside each other.
QString socketName(const QString& dataFolder)
{
    QString canonical = QFileInfo(dataFolder).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = QFileInfo(dataFolder).absoluteFilePath();
    const QByteArray hash = QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("instance-") + QString::fromLatin1(hash.left(16)) + QStringLiteral(".sock");
}

// The folder is the user's own and nobody else may enter it: made so when it
// is the user's, refused when it is another's or a link.
bool isPrivateFolder(const QString& path)
{
    QDir().mkpath(path);
    const QByteArray native = QFile::encodeName(path);
    struct stat st = {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), S_IRWXU) != 0)
        return false;
    return true;
}

}  // namespace

SingleInstance::SingleInstance(QString dataFolder, QString socketFolder, Clock& clock, QObject* parent)
    : QObject(parent),
      m_lockPath(dataFolder + QStringLiteral("/instance.lock")),
      m_socketFolder(std::move(socketFolder)),
      m_socketPath(m_socketFolder + u'/' + socketName(dataFolder)),
      m_clock(clock)
{
}

SingleInstance::~SingleInstance()
{
    if (m_server) {
        // The socket goes while the lock is still held, so no later copy's socket is removed.
        delete m_server;
        m_server = nullptr;
    }
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

SingleInstance::Claim SingleInstance::claim()
{
    const QByteArray native = QFile::encodeName(m_lockPath);
    // Not inherited by the web engine's helpers, which may outlive us.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        qCDebug(mirlDebug) << "The data folder's lock could not be opened:" << ::strerror(errno);
        return Claim::unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Claim::taken;
        qCDebug(mirlDebug) << "The data folder could not be locked:" << ::strerror(error);
        return Claim::unavailable;
    }
    m_lockFd = fd;
    if (!listen())
        qWarning().noquote() << "Mirl Mail: later starts cannot reach this copy; they will end without opening.";
    return Claim::primary;
}

bool SingleInstance::listening() const
{
    return m_server && m_server->isListening();
}

bool SingleInstance::listen()
{
    if (!isPrivateFolder(m_socketFolder))
        return false;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    if (m_server->listen(m_socketPath))
        return true;
    // We hold the lock: a socket at our name is one a killed copy left.
    QLocalServer::removeServer(m_socketPath);
    return m_server->listen(m_socketPath);
}

void SingleInstance::onConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadable(socket); });
        // A caller that says nothing is not waited for.
        QPointer<QLocalSocket> guarded(socket);
        std::shared_ptr<ClockTimer> idle = m_clock.startTimer(kIdleLimit, [guarded] {
            if (guarded)
                guarded->abort();
        });
        connect(socket, &QObject::destroyed, this, [idle] { idle->stop(); });
    }
}

void SingleInstance::onReadable(QLocalSocket* socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequestBytes)
            socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(kMaxRequestBytes + 2);
    const std::optional<QString> request = checkedRequest(line);
    socket->write(request ? kTaken : kRefused);
    socket->disconnectFromServer();
    if (request)
        emit requested(*request);
}

bool SingleInstance::handOver(const QString& request, std::chrono::milliseconds timeout) const
{
    const QByteArray line = request.toUtf8() + '\n';
    if (!checkedRequest(line))
        return false;
    QElapsedTimer elapsed;
    elapsed.start();
    const auto left = [&] { return int(std::max<qint64>(0, timeout.count() - elapsed.elapsed())); };
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(left()))
            break;
        socket.abort();
        if (left() == 0)
            return false;
        // The copy holding the lock may be a moment away from listening.
        QThread::msleep(50);
    }
    socket.write(line);
    if (!socket.waitForBytesWritten(left()))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(left()))
            return false;
    }
    return socket.readLine(64) == kTaken;
}

std::optional<QString> SingleInstance::checkedRequest(const QByteArray& line)
{
    QByteArray body = line;
    if (!body.endsWith('\n'))
        return std::nullopt;
    body.chop(1);
    if (body.isEmpty() || body.size() > kMaxRequestBytes)
        return std::nullopt;
    for (const char c : body) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            return std::nullopt;
    }
    if (body == kShow.toLatin1())
        return kShow;
    if (!body.toLower().startsWith("mailto:"))
        return std::nullopt;
    const QString text = QString::fromUtf8(body);
    // Bytes that are no UTF-8 came back as replacement characters.
    if (text.toUtf8() != body)
        return std::nullopt;
    return text;
}
