// The attachment viewer in the phone form: swipes between files, the title
// and the failure text within a phone's width.
#include "reader/attachments/attachment_body.h"
#include "reader/attachments/attachment_cache.h"
#include "reader/attachments/attachment_viewer.h"
#include "reader/attachments/attachment_viewer_env.h"
#include "reader/sheet_parts.h"
#include "platform/app_exception.h"
#include "platform/form_factor.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"

#include "fake_launcher.h"
#include "picture_bytes.h"
#include "sheets_rig.h"
#include "tst_phone_sheets/phone_rig.h"

#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// The message id is fixed, so files differ by id. The default zip type leaves the body with a
// notice and free room around it, where the swipe and tap tests press.
MailAttachment file(const QString& id, const QString& name, const QString& mime = QStringLiteral("application/zip"))
{
    MailAttachment a;
    a.id = id;
    a.messageId = QStringLiteral("msg");
    a.filename = name;
    a.mimeType = mime;
    return a;
}

// Pictures for image types, a refusal for ids starting "fail", bytes otherwise.
AttachmentDownload download()
{
    // A coroutine without captures that takes the attachment by value, so its frame owns what it
    // needs even after the returned function is gone. The throw is kept in the task and comes out
    // where the task is awaited, not at the call.
    return [](MailAttachment a) -> QCoro::Task<DownloadedAttachment> {
        if (a.id.startsWith(QStringLiteral("fail")))
            throw AppException(QStringLiteral("The attachment could not be fetched from Gmail because the connection "
                                              "was reset before the answer came back"));
        const QByteArray bytes = a.mimeType.startsWith(QStringLiteral("image/"))
                                   ? encodedPicture({800, 600}, QColor(0x3060c0), "JPEG")
                                   : QByteArray("contents");
        co_return DownloadedAttachment{a.filename, a.mimeType, bytes};
    };
}

// The widget's rectangle in the viewer's coordinates. mapTo() needs the viewer to be an ancestor
// of the widget.
QRect inViewer(const QWidget* w, const QWidget* viewer)
{
    return QRect(w->mapTo(viewer, QPoint(0, 0)), w->size());
}

}  // namespace

// Tests open the viewer through open(), which keeps the window and the running task in members, so
// cleanup() can close and finish them even when a check has ended the test early. Swipe speed is
// measured on the window's manual clock, which drag() advances, so a slow machine does not change
// the outcome.
class PhoneViewerTests : public QObject
{
    Q_OBJECT

private:
    // The root of AppPaths for a test. It stays alive past cleanup(), which still uses its path,
    // until the next init() replaces it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Owns the clock whose address open() puts into the viewer's environment.
    std::unique_ptr<SheetsWindow> m_window;
    // The open viewer's task, empty until open() runs; it becomes ready once the viewer has
    // closed.
    std::optional<QCoro::Task<>> m_showing;

    // Returns null when the top card is not a viewer, so callers check the result. The wait for
    // the body to leave its loading state lasts at most 5 seconds of real time, and its outcome is
    // ignored: a body still loading is handed back as it is.
    AttachmentViewer* open(QSize size, QList<MailAttachment> files, int start)
    {
        m_window = std::make_unique<SheetsWindow>(size);
        // Set before the viewer is shown, so that it runs on this window's clock.
        setAttachmentViewerEnvironment(
            {AppPaths::under(m_dir->path()), std::make_shared<FakeLauncher>(), nullptr, &m_window->clock});
        m_showing.emplace(showAttachmentViewer(m_window->home, std::move(files), download(), start));
        drainEvents();
        auto* viewer = qobject_cast<AttachmentViewer*>(m_window->topCard());
        if (viewer)
            (void)QTest::qWaitFor([viewer] { return viewer->body()->state() != AttachmentBody::State::loading; }, 5000);
        return viewer;
    }

    // A press, `steps` moves `stepMs` apart on the clock, a release.
    void drag(AttachmentViewer* viewer, bool touch, QPoint from, QPoint to, int steps, int stepMs)
    {
        QWidget* target = viewer->body();
        // Made at the first drag and shared by the later ones.
        static QPointingDevice* screen = QTest::createTouchDevice();
        // Point i on the straight line: with dx -50 and 10 steps the moves are 5 pixels apart, and
        // the last one lands on `to`. `steps` must not be zero.
        const auto at = [&](int i) { return from + (to - from) * i / steps; };
        // touchEvent() returns a temporary that sends its event when it is destroyed at the end of
        // the statement, so press, moves and release go out as separate events.
        if (touch)
            QTest::touchEvent(target, screen).press(0, at(0), target);
        else
            QTest::mousePress(target, Qt::LeftButton, {}, at(0));
        for (int i = 1; i <= steps; ++i) {
            // Time moves before the pointer does, so move i happens at i * stepMs. The release
            // comes at the same instant as the last move.
            m_window->clock.advance(std::chrono::milliseconds(stepMs));
            if (touch)
                QTest::touchEvent(target, screen).move(0, at(i), target);
            else
                QTest::mouseMove(target, at(i));
        }
        if (touch)
            QTest::touchEvent(target, screen).release(0, to, target);
        else
            QTest::mouseRelease(target, Qt::LeftButton, {}, to);
        drainEvents();
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        // The cache is one instance for the whole program, and the tests reuse ids: "2" is b.zip
        // in one and a JPEG in another.
        AttachmentCache::instance().clear();
        setFormFactor(FormFactor::phone);
    }
    void cleanup()
    {
        // One route is the bare home page, two mean the viewer is still open. The tap test closes
        // it itself, and then there is nothing to pop.
        if (m_window && m_window->routeCount() > 1)
            m_window->navigator->pop();
        // The coroutine must run to its end while the window it was given still exists, so the
        // window is dropped after this.
        if (m_showing)
            waitTask(std::move(*m_showing));
        m_showing.reset();
        m_window.reset();
        setFormFactor(FormFactor::desktop);
        AttachmentCache::instance().clear();
        // Leaves an environment that no longer refers to the window's clock.
        setAttachmentViewerEnvironment({AppPaths::under(m_dir->path()), std::make_shared<FakeLauncher>()});
    }

    // Ten moves make the speed |dx| / (10 * stepMs): 120 pixels in 400 ms are 0.3 per ms, 50 in
    // 500 ms are 0.1, and 50 in 40 ms are 1.25. The first turns the page by its distance, the last
    // by its speed, and the middle one by neither.
    void swipesStepBetweenFiles_data()
    {
        QTest::addColumn<bool>("touch");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("dx");
        QTest::addColumn<int>("dy");
        QTest::addColumn<int>("stepMs");  // 10 steps
        QTest::addColumn<int>("shown");
        QTest::newRow("left past the distance: next") << false << 0 << -120 << 0 << 40 << 1;
        QTest::newRow("right past the distance: previous") << false << 1 << 120 << 0 << 40 << 0;
        QTest::newRow("short and slow: stays") << false << 0 << -50 << 0 << 50 << 0;
        QTest::newRow("short flick: next") << false << 0 << -50 << 0 << 4 << 1;
        // 25 pixels in 20 ms is the same 1.25 per ms as the flick above, so speed alone is not
        // enough: a flick also needs a least distance.
        QTest::newRow("too short even flung: stays") << false << 0 << -25 << 0 << 2 << 0;
        // Four times as far down as sideways, so it must not count as a swipe to the left.
        QTest::newRow("upright drag: stays") << false << 0 << -40 << 160 << 20 << 0;
        QTest::newRow("past the last: stays") << false << 2 << -160 << 0 << 20 << 2;
        // The touch rows start at the middle of three files, where both directions have a
        // neighbour.
        QTest::newRow("touch, left: next") << true << 1 << -120 << 0 << 40 << 2;
        QTest::newRow("touch, right flick: previous") << true << 1 << 50 << 0 << 4 << 0;
        QTest::newRow("touch, short and slow: stays") << true << 1 << 50 << 0 << 50 << 1;
    }
    void swipesStepBetweenFiles()
    {
        QFETCH(bool, touch);
        QFETCH(int, start);
        QFETCH(int, dx);
        QFETCH(int, dy);
        QFETCH(int, stepMs);
        QFETCH(int, shown);
        AttachmentViewer* viewer = open({390, 844}, {file("1", "a.zip"), file("2", "b.zip"), file("3", "c.zip")}, start);
        // If the body spans the 390 pixels of the window, x is 255 and the longest drag to the
        // right ends at 375, still inside.
        QVERIFY(viewer);
        // Empty room of the body, above its notice.
        const QPoint from(viewer->body()->width() / 2 + 60, viewer->body()->height() / 5);
        // A button at this point would take the press itself, and the drag would not reach the
        // body.
        QVERIFY(!qobject_cast<QAbstractButton*>(viewer->body()->childAt(from)));
        drag(viewer, touch, from, from + QPoint(dx, dy), 10, stepMs);
        QCOMPARE(viewer->index(), shown);
        // A swipe never closes the viewer.
        QCOMPARE(m_window->routeCount(), 2);
        // The letter follows the index and the position counts from one: index 1 reads "b.zip  ·
        // 2 of 3".
        QCOMPARE(viewer->titleLabel()->fullText(),
                 QStringLiteral("%1.zip  ·  %2 of 3").arg(QChar(u'a' + shown)).arg(shown + 1));
    }

    void aTapOnEmptyRoomStillCloses()
    {
        AttachmentViewer* viewer = open({390, 844}, {file("1", "a.zip"), file("2", "b.zip")}, 0);
        QVERIFY(viewer);
        const QPoint empty(viewer->body()->width() / 2, viewer->body()->height() / 5);
        QTest::mousePress(viewer->body(), Qt::LeftButton, {}, empty);
        drainEvents();
        QCOMPARE(m_window->routeCount(), 2);  // not at the press: it may be a swipe
        QTest::mouseRelease(viewer->body(), Qt::LeftButton, {}, empty);
        QTRY_COMPARE(m_window->routeCount(), 1);
        // The task has ended with the route, so cleanup() finds one route and has just the
        // finished task to collect.
        QVERIFY(m_showing->isReady());
    }

    void titleAndFailureFitThePhone_data()
    {
        addPhoneRows();
    }
    void titleAndFailureFitThePhone()
    {
        QFETCH(QSize, size);
        QFETCH(QString, palette);
        usePalette(palette);
        // Puts the palette back even when a check returns early; this class's cleanup() does not
        // do it.
        const auto restore = qScopeGuard([] { usePalette(QStringLiteral("mirl-dark")); });
        const QString dir = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
        const auto save = [&](const QString& name) {
            if (!dir.isEmpty() && QDir().mkpath(dir))
                QVERIFY(m_window->window.grab().save(
                    QStringLiteral("%1/phone-%2-%3x%4-%5.png").arg(dir, name).arg(size.width()).arg(size.height()).arg(palette)));
        };
        const QString longName = QStringLiteral("tuesday-rehearsal-in-the-big-hall-with-everyone.jpg");
        // Opens on the second file, so that move(-1) below leads to the one whose download throws.
        AttachmentViewer* viewer = open(size, {file("fail-1", "quarterly-report.pdf", "application/pdf"),
                                               file("2", longName, "image/jpeg")}, 1);
        QVERIFY(viewer);
        QCOMPARE(viewer->width(), size.width());
        // The name is cut, the position stays whole.
        ElidedLabel* title = viewer->titleLabel();
        QCOMPARE(title->fullText(), longName + QStringLiteral("  ·  2 of 2"));
        QVERIFY2(title->text().endsWith(QStringLiteral("  ·  2 of 2")), qPrintable(title->text()));
        // What is left of the shown title without its position. A cut name such as "tuesday-re…"
        // must, without the ellipsis, be a beginning of the full name, so the cut is at its end.
        const QString name = title->text().chopped(QStringLiteral("  ·  2 of 2").size());
        // Where the room is too small even for an ellipsis, only the position shows;
        // a phone turned sideways has room for all of it.
        if (size.width() > size.height())
            QCOMPARE(name, longName);
        else
            QVERIFY2(name.isEmpty() || (name.endsWith(QChar(0x2026)) && longName.startsWith(name.chopped(1))),
                     qPrintable(name));
        // Measured in the title's own font: the shown text must fit the label, and the label must
        // end before the open button starts.
        QVERIFY(title->fontMetrics().horizontalAdvance(title->text()) <= title->width());
        QVERIFY(inViewer(title, viewer).right() < inViewer(viewer->openButton(), viewer).left());
        save(QStringLiteral("viewer-image"));

        // A PDF that cannot be shown: its notice wraps inside the screen.
        viewer->move(-1);
        // The download fails through a task, so the state is polled rather than read once.
        QTRY_COMPARE(viewer->body()->state(), AttachmentBody::State::failed);
        drainEvents();
        auto* failure = viewer->body()->findChild<QLabel*>(QStringLiteral("attachment-failure"));
        QVERIFY(failure && failure->isVisible());
        const QRect box = inViewer(failure, viewer);
        // QRect::right() is the last pixel inside. At a width of 390 it may be 373 at most, which
        // leaves pixels 374 to 389, a margin of 16 like that on the left.
        QVERIFY2(box.left() >= 16 && box.right() < size.width() - 16, qPrintable(QStringLiteral("%1..%2").arg(box.left()).arg(box.right())));
        // More than two lines high shows that the text did wrap; the next check shows that the
        // label is tall enough for the lines its width calls for.
        QVERIFY(box.height() > 2 * failure->fontMetrics().height());
        QVERIFY(failure->height() >= failure->heightForWidth(failure->width()));
        save(QStringLiteral("viewer-failure"));
    }
};

// Hands the runner an object without a parent, which the caller owns.
QObject* newPhoneViewerTests()
{
    return new PhoneViewerTests;
}

#include "tst_phone_viewer.moc"
