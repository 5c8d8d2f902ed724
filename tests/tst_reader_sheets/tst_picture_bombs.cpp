/*
 * Feeds picture decoding with small files that unfold into huge pictures and with files under a
 * wrong type, and checks that they are refused in bounded time while good pictures still show. One
 * table of bytes, claimed type and expected outcome drives three levels: the decoder alone, the
 * tiles of a strip and the full viewer. For the strip and the viewer the bytes travel through
 * m_contents and download(), and a FrameWatch measures how long the UI thread stood still.
 * Separate tests cover the counting of expanded SVG elements and the time limit of a decode.
 */
#include "reader/attachments/attachment_body.h"
#include "reader/attachments/attachment_strip.h"
#include "reader/attachments/attachment_viewer.h"
#include "reader/attachments/attachment_viewer_env.h"
#include "platform/safe_image_decoder.h"

#include "fake_launcher.h"
#include "manual_clock.h"
#include "picture_bombs.h"
#include "picture_bytes.h"
#include "sheets_rig.h"
#include "test_async.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace picture_bombs;

namespace {

QByteArray goodPng(int width = 600, int height = 300)
{
    return encodedPicture({width, height}, Qt::green);
}

// A valid picture of one rectangle. The table uses it under its own type, where it must show, and
// as a JPEG, where it must not.
const QByteArray kSmallSvg = "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'>"
                             "<rect width='40' height='20' fill='#3060c0'/></svg>";

// The id is also the key into m_contents. Types other than SVG get a .png name, so a GIF row is
// called a.png and its name does not match its type.
MailAttachment picture(const QString& id, const QString& mime)
{
    MailAttachment a;
    a.id = id;
    a.messageId = QStringLiteral("msg");
    a.filename = id + (mime.contains(u"svg") ? QStringLiteral(".svg") : QStringLiteral(".png"));
    a.mimeType = mime;
    return a;
}

// The longest pause of the UI thread's event loop while it is watched.
class FrameWatch
{
public:
    // The timer ticks on the thread that made it, so work that blocks the event loop delays the
    // next tick. Create the watch before the work it is to measure.
    FrameWatch()
    {
        m_clock.start();
        m_timer.setInterval(16);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            // Ticks at 16, 32 and 532 ms give a longest gap of 500.
            m_longest = qMax(m_longest, now - m_last);
            m_last = now;
        });
        m_timer.start();
    }
    // The time since the last tick counts too, so a pause whose late tick has not yet been
    // delivered is not missed.
    qint64 longestGap() const { return qMax(m_longest, m_clock.elapsed() - m_last); }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    // Zero is the moment the clock was started, so the first gap runs from construction.
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

}  // namespace

class TstPictureBombs : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void decoderRefusesBombs_data();
    void decoderRefusesBombs();
    void useChainsAreCountedOnce();
    void slowDecodeIsGivenUp();
    void bombsInAThread_data();
    void bombsInAThread();
    void bombsInTheViewer_data();
    void bombsInTheViewer();

private:
    void table();
    AttachmentDownload download();

    // Outlives cleanup(); the directory goes when the next init() puts a new one here.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The bytes download() serves, by attachment id. An unknown id yields an empty array.
    QHash<QString, QByteArray> m_contents;
};

void TstPictureBombs::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // Real workers: the pictures are decoded off this thread.
    setAttachmentViewerEnvironment({AppPaths::under(m_dir->path()), std::make_shared<FakeLauncher>()});
    // The cache is shared by the whole program and the rows reuse the id "a" for different bytes,
    // so an entry left behind could answer for the wrong row.
    AttachmentCache::instance().clear();
    m_contents.clear();
}

void TstPictureBombs::cleanup()
{
    AttachmentCache::instance().clear();
}

AttachmentDownload TstPictureBombs::download()
{
    // The outer lambda is no coroutine: it looks the bytes up at the call and passes them by value
    // to an inner one without captures. The running coroutine therefore owns its data and does not
    // reach back through `this`. The returned function itself does, and must not outlive the test
    // object.
    return [this](MailAttachment a) -> QCoro::Task<DownloadedAttachment> {
        return [](MailAttachment a, QByteArray bytes) -> QCoro::Task<DownloadedAttachment> {
            DownloadedAttachment d{a.filename, a.mimeType, bytes};
            co_return d;
        }(a, m_contents.value(a.id));
    };
}

// Shared by the three _data slots, so a row added here runs against the decoder, the strip and the
// viewer. `type` is what the attachment claims to be, which need not match its bytes.
void TstPictureBombs::table()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("shown");
    QTest::newRow("29 levels of nested use") << nestedUseSvg(29) << "image/svg+xml" << false;
    QTest::newRow("svg labelled png") << nestedUseSvg(24) << "image/png" << false;
    QTest::newRow("small svg labelled jpeg") << kSmallSvg << "image/jpeg" << false;
    // Ten thousand million pixels, about 40 GB at four bytes each, so it has to be refused before
    // a buffer of the declared size is filled.
    QTest::newRow("png declaring 100000 x 100000") << pngDeclaring(100000, 100000) << "image/png" << false;
    QTest::newRow("gif bomb") << gifBomb() << "image/gif" << false;
    QTest::newRow("gif screen bomb with a one-pixel frame") << gifBomb(1) << "image/gif" << false;
    // The same bytes show in the next row, so it is the label that gets them refused here.
    QTest::newRow("png labelled gif") << goodPng() << "image/gif" << false;
    QTest::newRow("good png") << goodPng() << "image/png" << true;
    QTest::newRow("good svg") << kSmallSvg << "image/svg+xml" << true;
}

void TstPictureBombs::decoderRefusesBombs_data()
{
    table();
}

void TstPictureBombs::decoderRefusesBombs()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, type);
    QFETCH(bool, shown);
    // Keeps the rows small as files, so that a refusal cannot be put down to the number of bytes
    // received.
    QVERIFY(bytes.size() < 4096);
    // Inline workers: the refusal itself is quick (the unguarded renderer takes minutes on the first row).
    Workers inlineWorkers(true);
    // This clock is not advanced, so the decoder's time budget cannot run out and a refusal must
    // come from the contents. The 5 second bound below is real time.
    ManualClock clock;
    const SafeImageDecoder decoder(inlineWorkers, clock);
    QElapsedTimer elapsed;
    elapsed.start();
    const DecodedImage result = waitTask(decoder.decode(bytes, type, AttachmentTile::thumbnailDecodeWidth));
    QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(result.ok(), shown);
    QCOMPARE(result.image.isNull(), !shown);
    // Both good rows must come out at exactly the width asked for, whether the source is a PNG 600
    // pixels wide or an SVG of 40.
    if (shown)
        QCOMPARE(result.image.width(), AttachmentTile::thumbnailDecodeWidth);
    else
        QCOMPARE(result.status, DecodedImage::Status::Refused);
}

// A level costs three more than twice the one below it: 2 * 1 + 3 = 5, 2 * 5 + 3 = 13, 2 * 13 + 3
// = 29. The sum is 3 + 47 + 1 + 29 = 80.
void TstPictureBombs::useChainsAreCountedOnce()
{
    // svg + defs + l0 + levels of 5, 13, 29 + the last use with its 29.
    QCOMPARE(SafeImageDecoder::expandedSvgElements(nestedUseSvg(3), 1000), 80);
    // One below the true count gives -1; the limit itself may be reached but not passed.
    QCOMPARE(SafeImageDecoder::expandedSvgElements(nestedUseSvg(3), 79), -1);
    // The cost about doubles with each of the 60 levels, and the full count would not fit in 64
    // signed bits. Counting has to stop at the limit instead of adding everything up first.
    QCOMPARE(SafeImageDecoder::expandedSvgElements(nestedUseSvg(60), 1'000'000'000), -1);
    const QByteArray loop = "<svg xmlns='http://www.w3.org/2000/svg'><g id='a'><use href='#a'/></g></svg>";
    // A group that uses itself has no finite count, so it gives -1 although the file holds just
    // three elements.
    QCOMPARE(SafeImageDecoder::expandedSvgElements(loop, 1000), -1);
    const QByteArray outside = "<svg xmlns='http://www.w3.org/2000/svg'><image href='file:///dev/zero'/></svg>";
    // Two elements are far below the limit: here it is the reference to something outside the file
    // that gives -1.
    QCOMPARE(SafeImageDecoder::expandedSvgElements(outside, 1000), -1);
    // Markup that breaks off before its first element counts as 0, not as -1.
    QCOMPARE(SafeImageDecoder::expandedSvgElements("<svg", 1000), 0);
    QCOMPARE(SafeImageDecoder::sniffFormat(kSmallSvg), QByteArray("svg"));
    // Spaces around the type, its case and the parameters after the semicolon play no part.
    QCOMPARE(SafeImageDecoder::formatOfType(QStringLiteral(" Image/PNG; name=a.png")), QByteArray("png"));
}

void TstPictureBombs::slowDecodeIsGivenUp()
{
    // A decode still running when the budget's time is over is given up.
    Workers workers;
    ManualClock clock;
    const SafeImageDecoder decoder(workers, clock);
    ImageBudget budget;
    budget.time = std::chrono::milliseconds(100);
    // The decode starts before the clock moves, so its 100 ms run from here. Do not process events
    // before the advance, or the worker's answer could be taken first.
    auto task = decoder.decode(goodPng(3000, 3000), QStringLiteral("image/png"), 0, budget);
    // The timer fires before the worker's answer is seen by this thread.
    clock.advance(std::chrono::milliseconds(100));
    const DecodedImage result = waitTask(std::move(task));
    QVERIFY(!result.ok());
    QCOMPARE(result.reason, QStringLiteral("The picture took too long to read."));
}

void TstPictureBombs::bombsInAThread_data()
{
    table();
}

void TstPictureBombs::bombsInAThread()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, type);
    QFETCH(bool, shown);
    m_contents["a"] = bytes;
    // A good picture beside the row's own: a refused neighbour must not keep it from showing.
    m_contents["b"] = goodPng();
    // Started ahead of the strip, so that building and showing the strip is measured too.
    FrameWatch frames;
    AttachmentStrip strip({picture("a", type), picture("b", "image/png")}, download());
    strip.show();
    const QList<AttachmentTile*> tiles = strip.tiles();
    QTRY_VERIFY_WITH_TIMEOUT(!tiles[0]->isLoadingThumbnail() && !tiles[1]->isLoadingThumbnail(), 20000);
    QCOMPARE(tiles[0]->showsThumbnail(), shown);
    QVERIFY(tiles[1]->showsThumbnail());
    // The window answered throughout (generous: the unguarded decode held it for minutes).
    QVERIFY2(frames.longestGap() < 3000, qPrintable(QString::number(frames.longestGap())));
    if (!shown) {
        // The glyph is drawn in its place.
        const QImage shot = strip.tiles()[0]->grab().toImage();
        QVERIFY(!shot.isNull());
    }
}

void TstPictureBombs::bombsInTheViewer_data()
{
    table();
}

void TstPictureBombs::bombsInTheViewer()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, type);
    QFETCH(bool, shown);
    m_contents["a"] = bytes;
    SheetsWindow w;
    FrameWatch frames;
    auto task = showAttachmentViewer(w.home, {picture("a", type)}, download(), 0);
    drainEvents();
    auto* viewer = qobject_cast<AttachmentViewer*>(w.topCard());
    QVERIFY(viewer);
    QVERIFY(viewer->body());
    QTRY_VERIFY_WITH_TIMEOUT(viewer->body()->state() != AttachmentBody::State::loading, 20000);
    QCOMPARE(viewer->body()->state(), shown ? AttachmentBody::State::shown : AttachmentBody::State::failed);
    if (shown) {
        // Either view will do, as the table's good rows include both a PNG and an SVG.
        QVERIFY(qobject_cast<ZoomImageView*>(viewer->body()->content())
                || qobject_cast<SvgImageView*>(viewer->body()->content()));
    } else {
        // A plain notice, never the web view.
        QVERIFY(!viewer->body()->webView());
        QVERIFY(!viewer->body()->failureText().isEmpty());
    }
    QVERIFY2(frames.longestGap() < 3000, qPrintable(QString::number(frames.longestGap())));
    // The task ends when the viewer closes, so the route is popped first; waiting before that
    // would not finish.
    w.navigator->pop();
    waitTask(std::move(task));
}

// Hands the runner an object without a parent, which the caller owns.
QObject* newPictureBombTests()
{
    return new TstPictureBombs;
}

#include "tst_picture_bombs.moc"
