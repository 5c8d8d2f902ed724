// The prefetch cache over the real HTTP transport against a small server on
// 127.0.0.1 that answers pictures, pages, redirects, and slow or endless bodies.
#include "mail/email_prefetch_cache.h"

#include "manual_clock.h"
#include "prefetch_fixtures.h"
#include "test_async.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

using namespace prefetch_fixtures;
using namespace std::chrono_literals;

namespace {

// Fourteen bytes: the eight-byte PNG signature and the word "served". No image data follows; the
// tests compare these bytes, not pixels.
const QByteArray kPng = QByteArray("\x89PNG\r\n\x1a\nserved", 14);

// One request per connection; the answer depends on the path.
class PictureServer : public QObject
{
public:
    PictureServer()
    {
        // A socket counts in connections as soon as it is accepted, before a request is read, so a
        // client that connects and stays silent still shows. The loop empties the queue, as one
        // signal may stand for several waiting sockets.
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++connections;
                sockets.append(socket);
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
        // With no port given the system picks a free one. If listening fails the port stays 0,
        // which init() checks.
        server.listen(QHostAddress::LocalHost);
    }
    ~PictureServer() override { stop(); }

    quint16 port() const { return server.serverPort(); }
    QString url(const QString& host, const QString& path) const
    {
        return QStringLiteral("http://%1:%2%3").arg(host).arg(port()).arg(path);
    }

    // Called by cleanup() and again by the destructor, so it must stand being repeated. abort()
    // throws unsent data away; an orderly close would first try to send what /endless has queued.
    void stop()
    {
        dripping.stop();
        for (const auto& socket : sockets) {
            if (socket)
                socket->abort();
        }
    }

    int connections = 0;
    QStringList paths;
    QStringList hosts;
    int drippedBytes = 0;
    // Bytes the sockets reported as written, response head included. Some may still sit in system
    // buffers, so this can run ahead of what the client has read.
    qint64 endlessBytes = 0;
    QTimer dripping;

private:
    void read(QTcpSocket* socket)
    {
        buffers[socket] += socket->readAll();
        // A request may arrive in pieces, so nothing is answered before the blank line. The
        // reference points into the hash and holds as long as no other socket's entry is inserted
        // while it is in use.
        const QByteArray& head = buffers[socket];
        if (!head.contains("\r\n\r\n"))
            return;
        // Splitting at the line feed leaves a carriage return on the header lines. trimmed() takes
        // it off the host; the path is the second word of the first line ("GET /page HTTP/1.1"
        // gives "/page") and is not touched by it.
        const QList<QByteArray> lines = head.left(head.indexOf("\r\n\r\n")).split('\n');
        const QString path = QString::fromLatin1(lines.value(0).split(' ').value(1));
        for (const QByteArray& line : lines) {
            if (line.toLower().startsWith("host:"))
                hosts.append(QString::fromLatin1(line.mid(5).trimmed()));
        }
        paths.append(path);
        answer(socket, path);
    }

    void answer(QTcpSocket* socket, const QString& path)
    {
        if (path == QStringLiteral("/pic.png")) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: "
                          + QByteArray::number(kPng.size()) + "\r\n\r\n" + kPng);
            // Closes after the queued bytes are sent; abort() here could cut the picture short.
            socket->disconnectFromHost();
        } else if (path == QStringLiteral("/page")) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: 6\r\n\r\n<html>");
            socket->disconnectFromHost();
        } else if (path == QStringLiteral("/to-v6")) {
            socket->write("HTTP/1.1 302 Found\r\nLocation: " + url(QStringLiteral("[::1]"), QStringLiteral("/pic.png")).toUtf8()
                          + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
            socket->disconnectFromHost();
        } else if (path == QStringLiteral("/drip")) {
            // Without a Content-Length the body lasts until the connection closes. A byte every
            // 100 ms keeps it from falling idle, so a limit on silence alone would not end this
            // download.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n");
            QPointer<QTcpSocket> guarded(socket);
            dripping.setInterval(100);
            // The socket is the context object, so the connection goes when it does. The state
            // check keeps drippedBytes from rising after the client has left.
            QObject::connect(&dripping, &QTimer::timeout, socket, [this, guarded] {
                if (guarded && guarded->state() == QAbstractSocket::ConnectedState) {
                    guarded->write("x");
                    ++drippedBytes;
                }
            });
            dripping.start();
        } else if (path == QStringLiteral("/endless")) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n");
            // Each report of written bytes queues the next 64 KiB once less than that is waiting,
            // so under 128 KiB is queued at a time. The 512 MiB cap ends the flood if the client
            // never stops reading.
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket](qint64 written) {
                endlessBytes += written;
                if (socket->bytesToWrite() < 65536 && endlessBytes < 512LL * 1024 * 1024)
                    socket->write(QByteArray(65536, 'x'));
            });
            socket->write(QByteArray(65536, 'x'));
        } else {
            socket->write("HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
            socket->disconnectFromHost();
        }
    }

    QTcpServer server;
    QList<QPointer<QTcpSocket>> sockets;
    QHash<QTcpSocket*, QByteArray> buffers;
};

bool loopbackV4OrPublic(const QHostAddress& a)
{
    return a == QHostAddress(QHostAddress::LocalHost) || isPublicAddress(a);
}

QCoro::Task<DownloadedAttachment> inlinePicture(MailAttachment)
{
    co_return DownloadedAttachment{QStringLiteral("logo.png"), QStringLiteral("image/png"), kPng};
}

}  // namespace

class TstPrefetchServer : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        server = std::make_unique<PictureServer>();
        QVERIFY(server->port() != 0);
        clock = std::make_unique<ManualClock>();
        http = std::make_unique<NetworkHttpTransport>();
        // The table answers for pictures.test, so the name needs no real lookup.
        cache = std::make_unique<EmailPrefetchCache>(
            *http, *clock, loopbackV4OrPublic,
            tableResolver({{QStringLiteral("pictures.test"), {QHostAddress(QHostAddress::LocalHost)}}}));
    }
    void cleanup()
    {
        // The server goes quiet first and the events are drained, so open downloads can end while
        // the cache and transport still exist. The cache is dropped before the transport it was
        // built over.
        server->stop();
        drainEvents();
        cache.reset();
        http.reset();
        drainEvents();
        server.reset();
    }

    void inlineAndRemotePicturesBecomeDataUris();
    void nonImageAndRedirectToRefusedAddressAreLeftOut();
    void defaultPolicyNeverConnectsToLoopback();
    void drippingServerIsCutOffAtTheDeadline();
    void endlessBodyStopsAtTheSizeLimit();

private:
    std::unique_ptr<PictureServer> server;
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<NetworkHttpTransport> http;
    std::unique_ptr<EmailPrefetchCache> cache;
};

void TstPrefetchServer::inlineAndRemotePicturesBecomeDataUris()
{
    MailAttachment part;
    part.messageId = QStringLiteral("m1");
    part.filename = QStringLiteral("logo.png");
    part.contentId = QStringLiteral("logo@x");
    const QString remote = server->url(QStringLiteral("pictures.test"), QStringLiteral("/pic.png"));
    auto message = htmlMessage(QStringLiteral("<img src=\"cid:logo@x\">") + img(remote), {part});
    waitTask(cache->prefetchThread(QStringLiteral("a@x.org"), inlinePicture, makeThread(QStringLiteral("t1"), {message})));
    const auto data = cache->lookup(QStringLiteral("a@x.org"), QStringLiteral("t1"), *message);
    QVERIFY(data);
    // One URI serves both checks, because inlinePicture() and /pic.png hand out the same bytes.
    const QString uri = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(kPng.toBase64());
    QCOMPARE(data->value(QStringLiteral("cid:logo@x")), uri);
    QCOMPARE(data->value(remote), uri);
    // Connected to the vetted address, named by its host.
    QCOMPARE(server->hosts, QStringList{QStringLiteral("pictures.test:%1").arg(server->port())});
}

void TstPrefetchServer::nonImageAndRedirectToRefusedAddressAreLeftOut()
{
    const QString page = server->url(QStringLiteral("127.0.0.1"), QStringLiteral("/page"));
    const QString moved = server->url(QStringLiteral("127.0.0.1"), QStringLiteral("/to-v6"));
    auto message = htmlMessage(img(page) + img(moved));
    waitTask(cache->prefetchThread(QStringLiteral("a@x.org"), inlinePicture, makeThread(QStringLiteral("t1"), {message})));
    const auto data = cache->lookup(QStringLiteral("a@x.org"), QStringLiteral("t1"), *message);
    // The entry exists but is empty: a finished prefetch without a usable picture differs from no
    // prefetch at all.
    QVERIFY(data && data->isEmpty());
    QStringList paths = server->paths;
    paths.sort();
    QCOMPARE(paths, (QStringList{"/page", "/to-v6"}));  // never "/pic.png" over ::1
}

void TstPrefetchServer::defaultPolicyNeverConnectsToLoopback()
{
    // Replaces the cache from init() with one that has neither the loopback policy nor the table
    // resolver.
    cache = std::make_unique<EmailPrefetchCache>(*http, *clock);
    for (const QString& host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
        auto message = htmlMessage(img(server->url(host, QStringLiteral("/pic.png"))));
        waitTask(cache->prefetchThread(QStringLiteral("a@x.org"), inlinePicture, makeThread(QStringLiteral("t1"), {message})));
        QVERIFY(cache->lookup(QStringLiteral("a@x.org"), QStringLiteral("t1"), *message)->isEmpty());
    }
    // Lets a connection that is already under way reach the server and be counted.
    drainEvents();
    QCOMPARE(server->connections, 0);
}

void TstPrefetchServer::drippingServerIsCutOffAtTheDeadline()
{
    auto message = htmlMessage(img(server->url(QStringLiteral("pictures.test"), QStringLiteral("/drip"))));
    bool done = false;
    // The lambda captures nothing: its arguments are copied into the coroutine's frame and so last
    // across the suspension.
    const auto run = [](EmailPrefetchCache* c, MailThreadPtr t, bool* flag) -> QCoro::Task<> {
        co_await c->prefetchThread(QStringLiteral("a@x.org"), inlinePicture, t);
        *flag = true;
    };
    auto task = run(cache.get(), makeThread(QStringLiteral("t1"), {message}), &done);
    // Three bytes take about 300 ms of real time, but the deadline runs on the manual clock, so
    // the download cannot expire early on a slow machine.
    QTRY_VERIFY(server->drippedBytes >= 3);
    QVERIFY(!done);
    QCOMPARE(cache->activeDownloads(), 1);
    clock->advance(EmailPrefetchCache::downloadDeadline);
    drainEvents();
    QVERIFY(done);
    QCOMPARE(cache->activeDownloads(), 0);
    QVERIFY(cache->lookup(QStringLiteral("a@x.org"), QStringLiteral("t1"), *message)->isEmpty());
}

void TstPrefetchServer::endlessBodyStopsAtTheSizeLimit()
{
    auto message = htmlMessage(img(server->url(QStringLiteral("pictures.test"), QStringLiteral("/endless"))));
    waitTask(cache->prefetchThread(QStringLiteral("a@x.org"), inlinePicture, makeThread(QStringLiteral("t1"), {message})), 20s);
    QVERIFY(cache->lookup(QStringLiteral("a@x.org"), QStringLiteral("t1"), *message)->isEmpty());
    // A loose bound that allows for buffered data, yet far below the 512 MiB at which the server
    // stops by itself, so passing means that the client ended the transfer.
    QVERIFY2(server->endlessBytes < 128LL * 1024 * 1024, qPrintable(QString::number(server->endlessBytes)));
}

// The caller owns the object and has to run it.
QObject* newPrefetchServerTests()
{
    return new TstPrefetchServer;
}

#include "tst_prefetch_server.moc"
