// The inbox-zero picture: its address, its box, the fetched picture and the
// painted fallback.
#include "inbox/inbox_zero.h"

#include "platform/build_settings.h"
#include "platform/network_image_cache.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"

#include "manual_clock.h"
#include "scripted_http_transport.h"
#include "test_async.h"

#include <QBuffer>
#include <QLabel>
#include <QPainter>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// Encodes a plain 90 x 60 image in memory, so the tests need no image file. Its 3:2 shape matches
// the picture boxes expected below.
QByteArray pngBytes()
{
    QImage image(90, 60, QImage::Format_RGB32);
    image.fill(QColor(0x20, 0x80, 0xc0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

ScriptedReply picture()
{
    ScriptedReply r;
    r.body = pngBytes();
    r.headers.append({QByteArray("Content-Type"), QByteArray("image/png")});
    return r;
}

}  // namespace

// Each test gets a new clock, transport and image cache from init(), while the workers and the
// build settings live as long as the whole test object. Time moves only when a test moves the
// clock, so the hour in the address is under the test's control.
class TstInboxZero : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The build settings are shared by the whole process, so the old ones are kept and put
        // back in cleanupTestCase().
        saved = BuildSettings::current();
        BuildSettings s = saved;
        s.siteBaseUrl = QStringLiteral("https://mirl.example/");
        BuildSettings::setCurrent(s);
    }
    void cleanupTestCase() { BuildSettings::setCurrent(saved); }
    void init()
    {
        // Some tests switch the palette, so it is set back before each one.
        mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-dark")));
        // 9:30 leaves half an hour before the address changes; newHourAsksForTheNewAddress()
        // relies on this.
        clock = std::make_unique<ManualClock>(Timestamp::utc(2026, 3, 2, 9, 30));
        http = std::make_unique<ScriptedHttpTransport>(clock.get());
        images = std::make_unique<NetworkImageCache>(*http, nullptr, &workers, clock.get());
    }
    void cleanup()
    {
        // The cache was built on a reference to the transport, so it goes first; init() can then
        // replace the transport with no cache left pointing to the old one.
        images.reset();
        // A request that no test scripted fails the test here and prints its address. value(0)
        // gives a default entry on an empty list, so the message can be built even when nothing
        // went wrong.
        QVERIFY2(http->unexpected.isEmpty(), qPrintable(http->unexpected.value(0).url.toString()));
    }

    void addressChangesAtTheTopOfEachUtcHour();
    void addressNeedsTheSiteSetting();
    void pictureBox_data();
    void pictureBox();
    void fetchedPictureIsShown();
    void failedLoadShowsThePaintedPicture();
    void prefetchedPictureShowsWithoutAnotherRequest();
    void newHourAsksForTheNewAddress();
    void fallbackColoursFollowThePalette();
    void render_data();
    void render();

private:
    BuildSettings saved;
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<ScriptedHttpTransport> http;
    Workers workers{true};  // pictures decode inline here
    std::unique_ptr<NetworkImageCache> images;
};

void TstInboxZero::addressChangesAtTheTopOfEachUtcHour()
{
    // The last millisecond before the hour turns, so rounding instead of cutting off would already
    // give the next number.
    const QUrl before = inboxZeroImageUrlFor(Timestamp::utc(2026, 1, 1, 0, 59, 59, 999));
    const QUrl after = inboxZeroImageUrlFor(Timestamp::utc(2026, 1, 1, 1, 0, 0, 0));
    // Whole hours since the epoch: 20454 days times 24, plus 1, is 490897 for 01:00 UTC, and
    // 490896 for the moment before it. Computing this through QDateTime keeps the expected value
    // independent of the function under test.
    const qint64 hours = QDateTime(QDate(2026, 1, 1), QTime(1, 0), Qt::UTC).toSecsSinceEpoch() / 3600;
    QCOMPARE(after, QUrl(QStringLiteral("https://mirl.example/zero.png?v=%1").arg(hours)));
    QCOMPARE(before, QUrl(QStringLiteral("https://mirl.example/zero.png?v=%1").arg(hours - 1)));
    // The same UTC hour, whatever the local zone (the tests run in Europe/Berlin).
    QCOMPARE(inboxZeroImageUrlFor(Timestamp::local(2026, 1, 1, 2, 5)), after);
    // The last second of the hour still has the same address. The check above takes 2:05 in
    // Berlin, which is 1:05 UTC in winter.
    QCOMPARE(inboxZeroImageUrlFor(Timestamp::utc(2026, 1, 1, 1, 59, 59)), after);
}

// With no base address the URL is empty, so the widget goes straight to the painted picture and
// sends no request.
void TstInboxZero::addressNeedsTheSiteSetting()
{
    BuildSettings s = BuildSettings::current();
    s.siteBaseUrl.clear();
    BuildSettings::setCurrent(s);
    QVERIFY(inboxZeroImageUrlFor(clock->now()).isEmpty());
    InboxZero zero(nullptr, images.get(), clock.get());
    zero.resize(600, 400);
    zero.show();
    drainEvents();
    QVERIFY(zero.showsFallback());
    QCOMPARE(http->requests.size(), 0);
    // The other tests build their addresses from this base, so it is set again before leaving.
    s.siteBaseUrl = QStringLiteral("https://mirl.example/");
    BuildSettings::setCurrent(s);
}

void TstInboxZero::pictureBox_data()
{
    QTest::addColumn<QSizeF>("space");
    QTest::addColumn<QSizeF>("box");
    // All expected boxes are 3:2. Here 240 is 0.6 of the height 400, and 240 x 1.5 gives 360.
    QTest::newRow("600 x 400") << QSizeF(600, 400) << QSizeF(360, 240);
    // The box has a floor of 240 x 160, even when that is larger than the space given.
    QTest::newRow("very small") << QSizeF(100, 100) << QSizeF(240, 160);
    // Width is the limit here: 400 less 32 on either side is 336, and 336 / 1.5 is 224.
    QTest::newRow("narrow") << QSizeF(400, 900) << QSizeF(336, 224);
    // The width stops at 560 however much room there is.
    QTest::newRow("large") << QSizeF(2000, 1500) << QSizeF(560, 560 / 1.5);
}

void TstInboxZero::pictureBox()
{
    QFETCH(QSizeF, space);
    QFETCH(QSizeF, box);
    QCOMPARE(InboxZero::pictureSize(space), box);
}

void TstInboxZero::fetchedPictureIsShown()
{
    // The delay runs on the manual clock, so the reply stays pending through the first
    // drainEvents() and arrives only after the advance below.
    http->enqueue(picture().after(200ms));
    InboxZero zero(nullptr, images.get(), clock.get());
    zero.resize(600, 400);
    zero.show();
    drainEvents();
    QCOMPARE(http->requests.size(), 1);
    QCOMPARE(http->requests[0].url, inboxZeroImageUrlFor(clock->now()));
    // Until the picture arrives the box stays empty.
    QVERIFY(!zero.showsImage());
    QVERIFY(!zero.showsFallback());
    clock->advance(200ms);
    drainEvents();
    QVERIFY(zero.showsImage());
    QVERIFY(!zero.showsFallback());
    auto* image = zero.findChild<QWidget*>(QStringLiteral("inbox-zero-image"));
    QCOMPARE(image->geometry(), zero.pictureRect());
    QCOMPARE(zero.pictureRect().size(), QSize(360, 240));
    // Centred column: 32 each side, 24 above, 64 below; the text 6 under the picture.
    auto* text = zero.findChild<QLabel*>(QStringLiteral("inbox-zero-text"));
    QCOMPARE(text->text(), QStringLiteral("Nothing left."));
    // QRect::bottom() is the last row inside the rectangle, hence the + 1 before the gap of 6.
    QCOMPARE(text->geometry().top(), zero.pictureRect().bottom() + 1 + 6);
    // A 360 wide picture in 600 covers columns 120 to 479, and QRect::center() cuts 299.5 down to
    // 299.
    QCOMPARE(zero.pictureRect().center().x(), 300 - 1);
    const int columnTop = zero.pictureRect().top();
    const int columnBottom = text->geometry().bottom() + 1;
    // With the margins of 24 and 64 counted as part of the column, the space left over above and
    // below must be equal; one pixel is allowed for rounding.
    QVERIFY(qAbs((columnTop - 24) - (400 - 64 - columnBottom)) <= 1);
}

void TstInboxZero::failedLoadShowsThePaintedPicture()
{
    http->enqueue(ScriptedReply::fail(ScriptedReply::Failure::ConnectionRefused));
    InboxZero zero(nullptr, images.get(), clock.get());
    zero.resize(600, 400);
    zero.show();
    drainEvents();
    QVERIFY(zero.showsFallback());
    QVERIFY(!zero.showsImage());
    auto* fallback = zero.findChild<InboxZeroPainter*>(QStringLiteral("inbox-zero-fallback"));
    // canvasRect() is relative to the fallback widget and pictureRect() to its parent, so the
    // canvas is moved by the widget's position before they are compared.
    const QRect canvas = fallback->canvasRect().translated(fallback->pos());
    QCOMPARE(canvas.size(), QSize(300, 230));
    QCOMPARE(canvas.center(), zero.pictureRect().center());
    // In a box smaller than the painting, the canvas shrinks to the box.
    zero.resize(100, 100);
    // The widget is 100 x 100 here, but the picture box keeps its 240 x 160 minimum, and the
    // canvas takes that size.
    QCOMPARE(fallback->canvasRect().size(), QSize(240, 160));
    zero.resize(600, 400);
    QVERIFY(zero.findChild<QLabel*>(QStringLiteral("inbox-zero-text"))->isVisible());
    // A relayout in the same hour does not ask again.
    zero.resize(640, 420);
    QVERIFY(zero.showsFallback());
    drainEvents();
    QCOMPARE(http->requests.size(), 1);
    // A non-picture answer fails the same way.
    clock->advance(1h);
    http->enqueue(ScriptedReply::json(200, "{}"));
    // The resize makes the widget look at the address again. The clock is now an hour on, so a
    // second request goes out, and its JSON body cannot be decoded as a picture.
    zero.resize(600, 400);
    drainEvents();
    QCOMPARE(http->requests.size(), 2);
    QVERIFY(zero.showsFallback());
}

void TstInboxZero::prefetchedPictureShowsWithoutAnotherRequest()
{
    http->enqueue(picture());
    waitTask(prefetchInboxZero(images.get(), clock.get()));
    QCOMPARE(http->requests.size(), 1);
    QCOMPARE(http->requests[0].url, inboxZeroImageUrlFor(clock->now()));
    // A failing prefetch is ignored.
    http->enqueue(ScriptedReply::fail(ScriptedReply::Failure::Timeout));
    clock->advance(1h);
    // This prefetch runs at 10:30, so it asks for the next hour's address and uses up the scripted
    // timeout.
    waitTask(prefetchInboxZero(images.get(), clock.get()));
    // Going back to 9:45 returns to the hour whose picture was fetched first, so the widget finds
    // it in the cache and the count stays at 2.
    clock->setNow(Timestamp::utc(2026, 3, 2, 9, 45));
    InboxZero zero(nullptr, images.get(), clock.get());
    zero.resize(600, 400);
    zero.show();
    drainEvents();
    QVERIFY(zero.showsImage());
    QCOMPARE(http->requests.size(), 2);
}

void TstInboxZero::newHourAsksForTheNewAddress()
{
    http->enqueue(picture());
    InboxZero zero(nullptr, images.get(), clock.get());
    zero.resize(600, 400);
    zero.show();
    drainEvents();
    QVERIFY(zero.showsImage());
    const QUrl first = zero.currentUrl();
    // 9:30 plus 30 minutes is exactly 10:00, the first moment of the new hour.
    clock->advance(30min);
    http->enqueue(picture());
    // One pixel wider is enough for a resize event; the clock moving on does not by itself make
    // this test's widget ask again.
    zero.resize(601, 400);
    drainEvents();
    QCOMPARE(http->requests.size(), 2);
    QVERIFY(zero.currentUrl() != first);
    QVERIFY(zero.showsImage());
}

void TstInboxZero::fallbackColoursFollowThePalette()
{
    QImage dark(300, 230, QImage::Format_ARGB32_Premultiplied);
    dark.fill(Qt::transparent);
    {
        // The painter must be finished before the image is read, so it lives in its own block.
        QPainter p(&dark);
        InboxZeroPainter::paint(p, QSizeF(300, 230));
    }
    // The sun's centre and the envelope's middle.
    QCOMPARE(dark.pixelColor(150, 0.34 * 230 - 20).rgb(), MailColors::peach().rgb());
    // 0.58 x 230 is 133.4, cut to 133, so this samples (120, 153). The sun's sample above is 78.2
    // - 20, cut to row 58. A change to the painting's proportions has to move these points too.
    QCOMPARE(dark.pixelColor(150 - 30, int(0.58 * 230) + 20).rgb(), MailColors::illustrationEnvelope().rgb());
    QCOMPARE(dark.pixelColor(50, 44).rgb(), MailColors::warning().rgb());
    mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-light")));
    QImage light(300, 230, QImage::Format_ARGB32_Premultiplied);
    light.fill(Qt::transparent);
    {
        QPainter p(&light);
        InboxZeroPainter::paint(p, QSizeF(300, 230));
    }
    // MailColors is asked again after the switch, so the expected colour is now the light
    // palette's.
    QCOMPARE(light.pixelColor(150 - 30, int(0.58 * 230) + 20).rgb(), MailColors::illustrationEnvelope().rgb());
    QVERIFY(light != dark);
}

void TstInboxZero::render_data()
{
    QTest::addColumn<QString>("palette");
    QTest::newRow("dark") << QStringLiteral("mirl-dark");
    QTest::newRow("light") << QStringLiteral("mirl-light");
}

// Writes the painted fallback to a PNG for looking at, and is skipped unless the environment
// variable names a folder. The folder must exist, since save() does not create it.
void TstInboxZero::render()
{
    const QString dir = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
    if (dir.isEmpty())
        QSKIP("set MIRL_WIDGET_RENDER_DIR to render the picture");
    QFETCH(QString, palette);
    mailPalette().setValue(mailPaletteById(palette));
    // Widgets take their background from the application palette, which does not change along with
    // mailPalette().
    qApp->setPalette(buildMailTheme().palette);
    http->enqueue(ScriptedReply::fail(ScriptedReply::Failure::ConnectionRefused));
    InboxZero zero(nullptr, images.get(), clock.get());
    zero.setAutoFillBackground(true);
    zero.resize(700, 520);
    zero.show();
    drainEvents();
    QVERIFY(zero.showsFallback());
    QVERIFY(zero.grab().save(dir + QStringLiteral("/inbox-zero-") + palette + QStringLiteral(".png")));
}

// Lets a runner elsewhere create the test class, which is defined only in this source file. The
// object has no parent, so the caller owns it.
QObject* newInboxZeroTests()
{
    return new TstInboxZero;
}

#include "tst_inbox_zero.moc"
