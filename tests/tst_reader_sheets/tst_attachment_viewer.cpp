/*
 * Runs the attachment viewer and the attachment strip in a test window and checks what they show,
 * fetch, save and hand to the launcher. A test first fills the maps of contents or failures, then
 * opens the viewer, whose downloads are answered from those maps and counted. The opening helper
 * returns once the body has stopped loading, and the viewer's task is awaited after it has been
 * closed. The viewer environment and the attachment cache are shared by the whole process, so both
 * are set up anew before each test. The last tests work on the preview scheme and the strip
 * directly, without the opening helper.
 */
#include "reader/attachments/attachment_body.h"
#include "reader/attachments/attachment_files.h"
#include "reader/attachments/attachment_preview_scheme.h"
#include "reader/attachments/attachment_strip.h"
#include "reader/attachments/attachment_viewer.h"
#include "reader/attachments/attachment_viewer_env.h"
#include "reader/sheet_parts.h"
#include "platform/app_exception.h"
#include "theme/mail_colors.h"

#include "fake_launcher.h"
#include "picture_bytes.h"
#include "sheets_rig.h"

#include <QBuffer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtTest>

#include <sys/stat.h>

namespace {

// The message id is the same for every attachment, so the id alone tells them apart. The cache key
// joins the two: id "p" is kept as "msg/p".
MailAttachment file(const QString& id, const QString& name, const QString& mime)
{
    MailAttachment a;
    a.id = id;
    a.messageId = QStringLiteral("msg");
    a.filename = name;
    a.mimeType = mime;
    return a;
}

QByteArray pngBytes()
{
    // The 2:1 shape matters: imageFitsAndZooms checks that the fitted picture keeps this ratio.
    return encodedPicture({40, 20}, Qt::red);
}

// The rectangle covers the whole picture, so the centre pixel has the fill colour whatever size it
// is drawn at. svgIsDrawnNotBrowsed compares against that colour.
const QByteArray kSvg = "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'>"
                        "<rect width='40' height='20' fill='#3060c0'/></svg>";

// A one-page PDF with a line of text.
QByteArray pdfBytes()
{
    // A fixture that cannot be opened gives an empty array and no error here, so the trouble first
    // shows in the test that previews it.
    QFile f(QStringLiteral(MIRL_FIXTURES_DIR) + "/reader_sheets/one-page.pdf");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// QtTest runs the private slots one by one on a single object, with init before and cleanup after
// each. Members therefore carry over between tests unless init resets them.
class TstAttachmentViewer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void stepsWithKeysAndArrows();
    void singleAttachmentHasNoArrows();
    void htmlHasNoPreviewAndOpensWithDefaultApp();
    void imageFitsAndZooms();
    void imageDownloadFailureIsShown();
    void textGoesToReadOnlyView();
    void svgIsDrawnNotBrowsed();
    void brokenSvgFails();
    void saveTwiceGivesTwoNumberedFiles();
    void saveFailureIsShown();
    void executableAsksFirst();
    void openFailureIsShown();
    void pdfPreviewRunsWithoutScript();
    void previewThatCannotLoadSaysSoWithOpenAndSave();
    void headerIsOpaque();
    void schemeServesOnlyPublishedFiles();
    void previewPagesRunNoScript();
    void stripTilesWrapAndOpenTheViewer();
    void stripThumbnailsAndGlyphs();

private:
    AttachmentDownload download();
    // Returns null when the top card is not a viewer. The caller keeps the task, because it runs
    // for as long as the viewer is open and has to be awaited after closing.
    AttachmentViewer* openViewer(SheetsWindow& w, QList<MailAttachment> list, int start,
                                 std::optional<QCoro::Task<>>& task);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<FakeLauncher> m_launcher;
    // Bytes by attachment id. An id without an entry downloads as "contents", so tests that don't
    // care about the bytes need not set any.
    QHash<QString, QByteArray> m_contents;
    // Error messages by attachment id. A non-empty one makes the download throw, even if the id
    // also has contents.
    QHash<QString, QString> m_failures;
    // Counts the downloads asked for, failed ones included. Tests use it to prove that something
    // was not fetched or came from the cache.
    int m_downloads = 0;
    // Passed to the environment by address, so the environment must let go of it before this
    // object is destroyed. cleanup does that.
    Workers m_workers{true};
};

void TstAttachmentViewer::init()
{
    // The paths in the environment are built from this folder, so it has to exist first. Replacing
    // the pointer also deletes the folder of the previous test.
    m_dir = std::make_unique<QTemporaryDir>();
    m_launcher = std::make_shared<FakeLauncher>();
    // Pictures decode inline here; the picture bomb tests run them on real workers.
    setAttachmentViewerEnvironment({AppPaths::under(m_dir->path()), m_launcher, &m_workers});
    // Tests reuse ids such as "p" under the same message id. Without this, "msg/p" left by one
    // test could answer the next one in place of its own contents or failure.
    AttachmentCache::instance().clear();
    m_contents.clear();
    m_failures.clear();
    m_downloads = 0;
}

void TstAttachmentViewer::cleanup()
{
    AttachmentCache::instance().clear();
    // The worker pointer is left out this time, so the environment, which outlives this object,
    // does not keep the address of m_workers.
    setAttachmentViewerEnvironment({AppPaths::under(m_dir->path()), m_launcher});
}

AttachmentDownload TstAttachmentViewer::download()
{
    // The outer lambda is a plain function: it counts and reads the maps at the moment of the
    // call, so later changes to them do not touch a download already started. The inner one is the
    // coroutine. It captures nothing and takes its data as parameters, which are copied into the
    // coroutine frame and stay valid even when the lambda objects are gone.
    return [this](MailAttachment a) -> QCoro::Task<DownloadedAttachment> {
        ++m_downloads;
        const QString failure = m_failures.value(a.id);
        const QByteArray bytes = m_contents.value(a.id, QByteArray("contents"));
        return [](MailAttachment a, QString failure, QByteArray bytes) -> QCoro::Task<DownloadedAttachment> {
            // Thrown inside the coroutine, so the exception is kept in the task and reaches
            // whoever awaits it, not the code that made the call.
            if (!failure.isEmpty())
                throw AppException(failure);
            DownloadedAttachment d{a.filename, a.mimeType, bytes};
            co_return d;
        }(a, failure, bytes);
    };
}

AttachmentViewer* TstAttachmentViewer::openViewer(SheetsWindow& w, QList<MailAttachment> list, int start,
                                                  std::optional<QCoro::Task<>>& task)
{
    // The task starts running at once and suspends while the viewer is open. Draining events lets
    // the new card be shown before it is looked up.
    task.emplace(showAttachmentViewer(w.home, std::move(list), download(), start));
    drainEvents();
    auto* viewer = qobject_cast<AttachmentViewer*>(w.topCard());
    // Waits up to five seconds for the body to leave the loading state, and stops at once if there
    // is no body. The result is ignored, so a timeout shows only in the caller's own checks on the
    // state or content.
    if (viewer)
        (void)QTest::qWaitFor([viewer] { return !viewer->body() || viewer->body()->state() != AttachmentBody::State::loading; },
                        5000);
    return viewer;
}

void TstAttachmentViewer::stepsWithKeysAndArrows()
{
    SheetsWindow w;
    std::optional<QCoro::Task<>> task;
    // Zip files have no preview, so stepping between them involves no download and no decoding.
    auto* viewer = openViewer(w, {file("1", "a.zip", "application/zip"), file("2", "b.zip", "application/zip"),
                                  file("3", "c.zip", "application/zip")},
                              1, task);
    QVERIFY(viewer);
    QCOMPARE(viewer->objectName(), QStringLiteral("attachment-viewer"));
    QCOMPARE(viewer->geometry(), w.navigator->rect());
    QVERIFY(viewer->hasFocus());
    // The index counts from 0 and the title from 1: starting at index 1 of three reads "2 of 3".
    QCOMPARE(viewer->titleLabel()->fullText(), QStringLiteral("b.zip  ·  2 of 3"));
    QVERIFY(viewer->leftArrow() && viewer->rightArrow());
    QCOMPARE(viewer->closeButton()->toolTip(), QStringLiteral("Close · Esc"));

    typeKey(&w.window, Qt::Key_Right);
    QCOMPARE(viewer->index(), 2);
    QCOMPARE(viewer->titleLabel()->fullText(), QStringLiteral("c.zip  ·  3 of 3"));
    // At either end the arrow accessor gives null; the arrow is not merely disabled.
    QVERIFY(!viewer->rightArrow());
    QCOMPARE(viewer->body()->attachment().id, QStringLiteral("3"));
    // Kept so that the pointer can be compared after another Right at the end. A rebuilt body
    // would be a different object even with the same attachment.
    AttachmentBody* last = viewer->body();
    typeKey(&w.window, Qt::Key_Right);
    QCOMPARE(viewer->index(), 2);
    QCOMPARE(viewer->body(), last);  // no change, no rebuild

    QTest::mouseClick(viewer->leftArrow(), Qt::LeftButton);
    drainEvents();
    QCOMPARE(viewer->index(), 1);
    typeKey(&w.window, Qt::Key_Left);
    QCOMPARE(viewer->index(), 0);
    QVERIFY(!viewer->leftArrow());

    typeKey(&w.window, Qt::Key_Escape);
    // Waiting for the task proves that closing really ends the coroutine. After that only the home
    // route is left.
    waitTask(std::move(*task));
    QCOMPARE(w.routeCount(), 1);
}

void TstAttachmentViewer::singleAttachmentHasNoArrows()
{
    SheetsWindow w;
    std::optional<QCoro::Task<>> task;
    // The start index 5 lies outside a list of one, and the viewer is expected to settle on index
    // 0. A lone attachment also gets no "1 of 1" in the title.
    auto* viewer = openViewer(w, {file("1", "only.zip", "application/zip")}, 5, task);
    QCOMPARE(viewer->index(), 0);
    QCOMPARE(viewer->titleLabel()->fullText(), QStringLiteral("only.zip"));
    QVERIFY(!viewer->leftArrow() && !viewer->rightArrow());
    typeKey(&w.window, Qt::Key_Left);
    typeKey(&w.window, Qt::Key_Right);
    QCOMPARE(viewer->index(), 0);
    // A click on the title stays; one on empty space reaches the backdrop and closes.
    QTest::mouseClick(viewer->titleLabel(), Qt::LeftButton);
    drainEvents();
    // Two routes are home and the viewer, so the click on the title has not closed it.
    QCOMPARE(w.routeCount(), 2);
    // Half the width and 4 pixels above the bottom edge is a spot away from the header and the
    // content, so the click reaches the backdrop.
    QTest::mouseClick(viewer, Qt::LeftButton, {}, QPoint(viewer->width() / 2, viewer->height() - 4));
    waitTask(std::move(*task));
    QCOMPARE(w.routeCount(), 1);
}

void TstAttachmentViewer::htmlHasNoPreviewAndOpensWithDefaultApp()
{
    SheetsWindow w;
    std::optional<QCoro::Task<>> task;
    auto* viewer = openViewer(w, {file("h1", "page.html", "text/html")}, 0, task);
    // The body offers no preview for HTML, so the page is never rendered inside the viewer and can
    // only be opened outside it.
    QCOMPARE(viewer->body()->kind(), AttachmentTypes::PreviewKind::none);
    QCOMPARE(m_downloads, 0);  // nothing to show, nothing fetched
    bool found = false;
    for (auto* label : viewer->body()->findChildren<QLabel*>())
        found = found || label->text() == QStringLiteral("No preview for this file type");
    QVERIFY(found);
    auto* button = viewer->body()->findChild<QPushButton*>(QStringLiteral("attachment-open-default"));
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("Open with default app"));
    QTest::mouseClick(button, Qt::LeftButton);
    // The file is downloaded and written before the launcher is called, so the launch comes some
    // time after the click.
    QTRY_COMPARE(m_launcher->opened.size(), 1);
    const QString path = m_launcher->opened.first().toLocalFile();
    // The launched file is a copy in the preview folder below tmp. Its name has something in front
    // that ends with a dash, so only the end is compared.
    QCOMPARE(QFileInfo(path).path(), AttachmentFiles::previewFolder(m_dir->path() + "/tmp"));
    QVERIFY(path.endsWith(QStringLiteral("-page.html")));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("contents"));
    QTest::mouseClick(viewer->closeButton(), Qt::LeftButton);
    waitTask(std::move(*task));
}

void TstAttachmentViewer::imageFitsAndZooms()
{
    // Contents have to be in place before the viewer opens, because the download reads them when
    // it is called.
    m_contents["p"] = pngBytes();
    SheetsWindow w;
    std::optional<QCoro::Task<>> task;
    auto* viewer = openViewer(w, {file("p", "p.png", "image/png")}, 0, task);
    auto* image = viewer->findChild<ZoomImageView*>(QStringLiteral("attachment-full-image"));
    QVERIFY(image);
    const QRectF fitted = image->imageRect();
    // Fitted: as wide as the area or as high, centred, 2:1 kept.
    QVERIFY(qAbs(fitted.width() - image->width()) < 1 || qAbs(fitted.height() - image->height()) < 1);
    QVERIFY(qAbs(fitted.width() / fitted.height() - 2.0) < 0.01);
    QVERIFY(qAbs(fitted.center().x() - image->width() / 2.0) < 1);

    const QPointF centre = fitted.center();
    // An angle delta of 120 is one notch of an ordinary mouse wheel. The event is sent at the
    // centre of the picture.
    QWheelEvent up(centre, image->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(image, &up);
    QVERIFY(image->zoom() > 1.2);
    QVERIFY(image->imageRect().width() > fitted.width());
    // One notch already gives more than 1.2, and twenty more run into the limit. The exact
    // comparison below shows that the zoom stops at maxZoom and does not pass it.
    for (int i = 0; i < 20; ++i) {
        QWheelEvent more(centre, image->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false);
        QApplication::sendEvent(image, &more);
    }
    QCOMPARE(image->zoom(), ZoomImageView::maxZoom);
    // Dragging pans while zoomed.
    const QRectF before = image->imageRect();
    // Press, move and release are all needed for a drag. Only the direction is checked: pulling 40
    // to the right must move the left edge right, by whatever amount the view allows.
    QTest::mousePress(image, Qt::LeftButton, {}, centre.toPoint());
    QTest::mouseMove(image, (centre + QPointF(40, 0)).toPoint());
    QTest::mouseRelease(image, Qt::LeftButton, {}, (centre + QPointF(40, 0)).toPoint());
    QVERIFY(image->imageRect().left() > before.left());
    w.navigator->pop();
    waitTask(std::move(*task));
}

void TstAttachmentViewer::imageDownloadFailureIsShown()
{
    m_failures["p"] = QStringLiteral("Network is down.");
    SheetsWindow w;
    std::optional<QCoro::Task<>> task;
    auto* viewer = openViewer(w, {file("p", "p.png", "image/png")}, 0, task);
    QCOMPARE(viewer->body()->state(), AttachmentBody::State::failed);
    QCOMPARE(viewer->body()->failureText(), QStringLiteral("Could not load this image: Network is down."));
    // A failed download leaves nothing under its key, so a later attempt is not answered with a
    // broken entry.
    QVERIFY(!AttachmentCache::instance().contains("msg/p"));
    w.navigator->pop();
    waitTask(std::move(*task));
}

void TstAttachmentViewer::textGoesToReadOnlyView()
{
    m_contents["t"] = "line one\nline <b>two</b>\n";
    SheetsWindow w;
    std::optional<QCoro::Task<>> task;
    // The type says only octet-stream, so the text view is chosen by the file name, and the upper
    // case ending counts as well.
    auto* viewer = openViewer(w, {file("t", "notes.TXT", "application/octet-stream")}, 0, task);
    QCOMPARE(viewer->body()->kind(), AttachmentTypes::PreviewKind::text);
    auto* text = qobject_cast<QPlainTextEdit*>(viewer->body()->content());
    QVERIFY(text);
    QVERIFY(text->isReadOnly());
    // The tags come back as typed characters, which shows that the text was not taken for HTML.
    QCOMPARE(text->toPlainText(), QStringLiteral("line one\nline <b>two</b>\n"));
    QVERIFY(!viewer->findChild<QWebEngineView*>());
    w.navigator->pop();
    waitTask(std::move(*task));
}

void TstAttachmentViewer::svgIsDrawnNotBrowsed()
{
    m_contents["s"] = kSvg;
    SheetsWindow w;
    std::optional<QCoro::Task<>> task;
    auto* viewer = openViewer(w, {file("s", "logo.svg", "image/svg+xml")}, 0, task);
    auto* svg = qobject_cast<SvgImageView*>(viewer->body()->content());
    QVERIFY(svg);
    QVERIFY(!viewer->findChild<QWebEngineView*>());
    const QImage shot = svg->grab().toImage();
    // The image is in device pixels and the rectangle in widget units, so the point is scaled: at
    // a ratio of 2, (100, 50) is read at (200, 100).
    QCOMPARE(shot.pixelColor(svg->imageRect().center().toPoint() * shot.devicePixelRatio()), QColor("#3060c0"));
    w.navigator->pop();
    waitTask(std::move(*task));
}

void TstAttachmentViewer::brokenSvgFails()
{
    m_contents["s"] = "<svg";
    SheetsWindow w;
    std::optional<QCoro::Task<>> task;
    auto* viewer = openViewer(w, {file("s", "logo.svg", "image/svg+xml")}, 0, task);
    QCOMPARE(viewer->body()->state(), AttachmentBody::State::failed);
    // Only the beginning is fixed; what follows is the reason reported for the broken drawing.
    QVERIFY(viewer->body()->failureText().startsWith(QStringLiteral("Could not preview this file: ")));
    w.navigator->pop();
    waitTask(std::move(*task));
}

void TstAttachmentViewer::saveTwiceGivesTwoNumberedFiles()
{
    m_contents["r"] = "%PDF-report";
    SheetsWindow w;
    std::optional<QCoro::Task<>> task;
    auto* viewer = openViewer(w, {file("r", "report.zip", "application/zip")}, 0, task);
    QTest::mouseClick(viewer->saveButton(), Qt::LeftButton);
    QTRY_COMPARE(w.toastText(), QStringLiteral("Saved to downloads"));
    QTest::mouseClick(viewer->saveButton(), Qt::LeftButton);
    // The toast text already matches after the first save, so it cannot tell when the second one
    // is done. The appearance of the numbered file does.
    QTRY_VERIFY(QFile::exists(m_dir->path() + "/downloads/report (1).zip"));
    QVERIFY(QFile::exists(m_dir->path() + "/downloads/report.zip"));
    QCOMPARE(w.toasts->waitingCount(), 0);  // the first toast was cleared for the second
    QCOMPARE(m_downloads, 1);  // the second save came from the cache
    w.navigator->pop();
    waitTask(std::move(*task));
}

void TstAttachmentViewer::saveFailureIsShown()
{
    // No downloads folder: documents; a file in its place makes the write fail.
    AppPaths paths = AppPaths::under(m_dir->path());
    paths.downloads.clear();
    // Any folder here has to go first, since a path held by a directory cannot be opened for
    // writing as a file.
    QDir(paths.documents).removeRecursively();
    QFile blocker(paths.documents);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Replaces the environment from init and has to come before the viewer opens, so that the save
    // uses the changed paths. The next init puts the usual paths back.
    setAttachmentViewerEnvironment({paths, m_launcher, &m_workers});
    SheetsWindow w;
    std::optional<QCoro::Task<>> task;
    auto* viewer = openViewer(w, {file("r", "r.zip", "application/zip")}, 0, task);
    QTest::mouseClick(viewer->saveButton(), Qt::LeftButton);
    QTRY_VERIFY(w.toastText().startsWith(QStringLiteral("Could not save: ")));
    w.navigator->pop();
    waitTask(std::move(*task));
}

void TstAttachmentViewer::executableAsksFirst()
{
    SheetsWindow w;
    std::optional<QCoro::Task<>> task;
    auto* viewer = openViewer(w, {file("x", "install.sh", "application/x-sh")}, 0, task);
    QTest::mouseClick(viewer->openButton(), Qt::LeftButton);
    // The question is a card of its own on top of the viewer. Until it is answered nothing may
    // reach the launcher.
    QTRY_VERIFY(w.topCard() && w.topCard()->findChild<QWidget*>(QStringLiteral("confirm-open-executable")));
    QVERIFY(m_launcher->opened.isEmpty());
    QTest::mouseClick(w.topCard()->findChild<QPushButton*>(QStringLiteral("confirm-open-cancel")), Qt::LeftButton);
    drainEvents();
    QCOMPARE(w.topCard(), viewer);
    QVERIFY(m_launcher->opened.isEmpty());
    // Focus has to return to the viewer after the question closes, or its keys would stop working.
    QTRY_VERIFY(viewer->hasFocus());

    // Asking again after a cancel shows that the earlier answer is not remembered.
    QTest::mouseClick(viewer->openButton(), Qt::LeftButton);
    QTRY_VERIFY(w.topCard() && w.topCard()->findChild<QWidget*>(QStringLiteral("confirm-open-executable")));
    QTest::mouseClick(w.topCard()->findChild<QPushButton*>(QStringLiteral("confirm-open")), Qt::LeftButton);
    QTRY_COMPARE(m_launcher->opened.size(), 1);
    const QString path = m_launcher->opened.first().toLocalFile();
    QVERIFY(path.endsWith(QStringLiteral("-install.sh")));
    struct stat st{};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask keeps the nine permission bits, and 0600 means read and write for the owner alone.
    // The comparison is exact, so a group or world bit would fail it too.
    QCOMPARE(st.st_mode & 0777, mode_t(0600));  // never written executable
    w.navigator->pop();
    waitTask(std::move(*task));
}

void TstAttachmentViewer::openFailureIsShown()
{
    m_failures["z"] = QStringLiteral("Gmail refused.");
    SheetsWindow w;
    std::optional<QCoro::Task<>> task;
    auto* viewer = openViewer(w, {file("z", "a.zip", "application/zip")}, 0, task);
    QTest::mouseClick(viewer->openButton(), Qt::LeftButton);
    // A zip is not fetched when the viewer opens, so the failing download is first met when Open
    // is clicked and is reported in a toast.
    QTRY_COMPARE(w.toastText(), QStringLiteral("Could not open: Gmail refused."));
    QVERIFY(m_launcher->opened.isEmpty());
    w.navigator->pop();
    waitTask(std::move(*task));
}

void TstAttachmentViewer::pdfPreviewRunsWithoutScript()
{
    m_contents["d"] = pdfBytes();
    SheetsWindow w;
    std::optional<QCoro::Task<>> task;
    auto* viewer = openViewer(w, {file("d", "report.pdf", "application/pdf")}, 0, task);
    QWebEngineView* view = viewer->body()->webView();
    QVERIFY(view);
    QSignalSpy loaded(view, &QWebEngineView::loadFinished);
    // The view has no address until its navigation gets under way, so the body's own preview
    // address is used until then.
    const QUrl url = view->url().isEmpty() ? viewer->body()->previewUrl() : view->url();
    QCOMPARE(url.scheme(), QStringLiteral("mirl-attachment"));
    QVERIFY(attachmentPreviewSchemeHandler()->isPublished(viewer->body()->previewUrl()));
    QWebEngineSettings* settings = view->page()->settings();
    QVERIFY(!settings->testAttribute(QWebEngineSettings::JavascriptEnabled));
    QVERIFY(!settings->testAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls));
    QVERIFY(!settings->testAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls));
    QVERIFY(loaded.wait(30000) || !loaded.isEmpty());
    QVERIFY(loaded.first().first().toBool());
    // The fragment is addressed to the PDF viewer and asks it to hide its toolbar and side pane.
    QCOMPARE(view->url().fragment(), QStringLiteral("toolbar=0&navpanes=0"));
    // Closing withdraws the file from the scheme.
    const QUrl published = viewer->body()->previewUrl();
    w.navigator->pop();
    waitTask(std::move(*task));
    // Ordinary event processing may leave deferred deletions pending. They are delivered by hand
    // so that the closed viewer's widgets are destroyed before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!attachmentPreviewSchemeHandler()->isPublished(published));
}

void TstAttachmentViewer::previewThatCannotLoadSaysSoWithOpenAndSave()
{
    m_contents["d"] = pdfBytes();
    SheetsWindow w;
    std::optional<QCoro::Task<>> task;
    auto* viewer = openViewer(w, {file("d", "report.pdf", "application/pdf")}, 0, task);
    // A QPointer turns null when the view is deleted, which is how the test sees below that the
    // failed view was removed.
    QPointer<QWebEngineView> view = viewer->body()->webView();
    QVERIFY(view);
    // What the engine cannot show: the viewer says so itself, not the engine's error page.
    QSignalSpy settled(viewer->body(), &AttachmentBody::settled);
    // This address uses the preview scheme but was never published, so the load fails inside the
    // engine after the viewer had set up a good preview.
    view->load(QUrl(QStringLiteral("mirl-attachment://preview/0123456789abcdef/missing.pdf")));
    QTRY_VERIFY_WITH_TIMEOUT(viewer->body()->state() == AttachmentBody::State::failed, 30000);
    QCOMPARE(viewer->body()->failureText(), AttachmentBody::kPreviewFailed);
    QTRY_VERIFY(!view);
    auto* box = viewer->body()->findChild<QWidget*>(QStringLiteral("attachment-failure"));
    QVERIFY(box && box->isVisible());
    QVERIFY(viewer->body()->findChild<QPushButton*>(QStringLiteral("attachment-open-default"))->isVisible());
    auto* save = viewer->body()->findChild<QPushButton*>(QStringLiteral("attachment-save-file"));
    QVERIFY(save && save->isVisible());
    QSignalSpy saving(viewer->body(), &AttachmentBody::saveRequested);
    QTest::mouseClick(save, Qt::LeftButton);
    // The signal is emitted during the click, so it can be counted at once without waiting.
    QCOMPARE(saving.count(), 1);
    w.navigator->pop();
    waitTask(std::move(*task));
}

void TstAttachmentViewer::headerIsOpaque()
{
    SheetsWindow w;
    std::optional<QCoro::Task<>> task;
    auto* viewer = openViewer(w, {file("1", "a.zip", "application/zip"), file("2", "b.zip", "application/zip")}, 1,
                              task);
    auto* header = viewer->findChild<QWidget*>(QStringLiteral("attachment-header"));
    QVERIFY(header);
    // What lies under the backdrop does not show through behind the title.
    const QImage shot = w.window.grab().toImage();
    // The expected colour is the backdrop colour with its transparency taken away. A see-through
    // header would give a mixture with the page below.
    QColor opaque = MailColors::scrim();
    opaque.setAlphaF(1.0f);
    // Four pixels in from the corner keeps clear of the title text. The point is mapped to the
    // window and scaled to device pixels, as the screenshot needs.
    const QPoint corner = header->mapTo(&w.window, QPoint(4, 4)) * shot.devicePixelRatio();
    QCOMPARE(shot.pixelColor(corner).rgb(), opaque.rgb());
    w.navigator->pop();
    waitTask(std::move(*task));
}

void TstAttachmentViewer::schemeServesOnlyPublishedFiles()
{
    AttachmentPreviewPage page;
    QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
    // Nothing is published under this address. The load has to end with false, which shows that
    // the scheme does not serve a file merely because it was asked for one.
    page.load(QUrl(QStringLiteral("mirl-attachment://preview/0123456789abcdef/secret.pdf")));
    QVERIFY(loaded.wait(30000));
    QVERIFY(!loaded.first().first().toBool());
}

void TstAttachmentViewer::previewPagesRunNoScript()
{
    // Even a page served through the scheme cannot run its script.
    const QString path = m_dir->path() + "/page.html";
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The script tries twice to change the title, while the page is parsed and again on load. The
    // title "before" at the end means that neither ran.
    f.write("<html><head><title>before</title><script>document.title = 'ran';</script></head>"
            "<body onload=\"document.title = 'ran'\">x</body></html>");
    f.close();
    // The file is closed beforehand so that its bytes are on disk when the scheme reads it.
    const QUrl url = attachmentPreviewSchemeHandler()->publish(path, QStringLiteral("text/html"));
    AttachmentPreviewPage page;
    QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
    page.load(url);
    QVERIFY(loaded.wait(30000));
    // The load has to succeed first; on a page that never arrived, the title would prove nothing
    // about scripts.
    QVERIFY(loaded.first().first().toBool());
    QCOMPARE(page.title(), QStringLiteral("before"));
    // Links inside go nowhere, and no window opens.
    QVERIFY(!page.acceptNavigationRequest(QUrl("https://tracker.example/"), QWebEnginePage::NavigationTypeLinkClicked, true));
    // No viewer owns this address, so the test withdraws it itself from the shared handler.
    attachmentPreviewSchemeHandler()->withdraw(url);
}

void TstAttachmentViewer::stripTilesWrapAndOpenTheViewer()
{
    SheetsWindow w;
    auto* strip = new AttachmentStrip({file("1", "a.zip", "application/zip"), file("2", "b.pdf", "application/pdf"),
                                       file("3", "c.zip", "application/zip")},
                                      download(), w.home);
    // The height depends on the width because the tiles wrap, so it is asked for at the same 340
    // that the strip is given.
    strip->resize(340, strip->heightForWidth(340));
    strip->show();
    drainEvents();
    const QList<AttachmentTile*> tiles = strip->tiles();
    QCOMPARE(tiles.size(), 3);
    QCOMPARE(tiles[1]->objectName(), QStringLiteral("attachment-2"));
    QCOMPARE(tiles[1]->toolTip(), QStringLiteral("b.pdf"));
    QCOMPARE(tiles[0]->width(), AttachmentTile::tileWidth);
    // Two fit in 340 (156 + 10 + 156); the third wraps 10 below.
    QCOMPARE(tiles[1]->x(), 166);
    QCOMPARE(tiles[2]->pos(), QPoint(0, tiles[0]->height() + 10));
    // A third tile in the first row would need 156 + 10 + 156 + 10 + 156 = 488, so there are two
    // rows with one gap of 10.
    QCOMPARE(strip->heightForWidth(340), 2 * tiles[0]->height() + 10);
    QCOMPARE(m_downloads, 0);  // only pictures are fetched for the tiles

    QTest::mouseClick(tiles[2], Qt::LeftButton);
    drainEvents();
    auto* viewer = qobject_cast<AttachmentViewer*>(w.topCard());
    QVERIFY(viewer);
    // The clicked tile's position becomes the viewer's start index, and the count shows that the
    // whole list is passed on, not just that tile.
    QCOMPARE(viewer->index(), 2);
    QCOMPARE(viewer->count(), 3);
    w.navigator->pop();
    drainEvents();
}

void TstAttachmentViewer::stripThumbnailsAndGlyphs()
{
    // Larger than a thumbnail needs to be, so that the width checked below shows the picture was
    // scaled down while decoding.
    QImage big(1000, 500, QImage::Format_ARGB32);
    big.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    big.save(&buffer, "PNG");
    m_contents["big"] = bytes;
    m_contents["junk"] = "not a picture";
    m_failures["gone"] = QStringLiteral("404");
    AttachmentStrip strip({file("big", "big.png", "image/png"), file("junk", "j.png", "image/png"),
                           file("gone", "g.png", "image/png")},
                          download());
    for (AttachmentTile* tile : strip.tiles())
        QTRY_VERIFY(tile->showsThumbnail() || m_downloads == 3);
    drainEvents();
    QVERIFY(strip.tiles()[0]->showsThumbnail());
    QCOMPARE(strip.tiles()[0]->thumbnail().width(), AttachmentTile::thumbnailDecodeWidth);
    // Bytes that are no picture and a download that throws end the same way: the tile stays,
    // without a thumbnail.
    QVERIFY(!strip.tiles()[1]->showsThumbnail());
    QVERIFY(!strip.tiles()[2]->showsThumbnail());
}

// The class is declared only in this source file, so the test runner gets its object through this
// function. The object has no parent and belongs to the caller.
QObject* newAttachmentViewerTests()
{
    return new TstAttachmentViewer;
}

#include "tst_attachment_viewer.moc"
