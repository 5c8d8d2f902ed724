/*
 * Checks how attachments enter a message from the file dialog, a drop or the clipboard, and how a
 * tile then shows them. The tests use real files in temporary directories and send events straight
 * to the widgets. Reading yields an AttachmentRead: a size refusal carries a problem text, while
 * an unreadable file gives an empty result without one. Image conversion and preview decoding
 * finish later on another thread, so those tests wait with the QTRY macros before they look at the
 * result.
 */
#include "compose/attachment_drop_target.h"
#include "compose/compose_attachment_tile.h"
#include "compose/compose_attachments.h"
#include "widgets/glyph_button.h"

#include "kit_rig.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTextEdit>

namespace {

// Encodes a plain picture in memory. The format is independent of any file name or MIME type, so a
// test can pair the bytes with a type that does not match them.
QByteArray imageBytes(const char* format, QSize size = {64, 48})
{
    QImage image(size, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels, so it is filled before it is encoded.
    image.fill(QColor("#3f7fbf"));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Creates the parent directories too, so name may contain a path. The file is closed when the
// function returns, which flushes the bytes before a test reads them.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// Sets only the length and writes no data, which keeps very large files cheap. No directories are
// created here, so name must be a plain file name.
QString writeSized(const QTemporaryDir& dir, const QString& name, qint64 size)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.resize(size);
    return path;
}

// Holds its full size in memory, so it suits sums near the limit but not the huge file case, which
// uses writeSized().
ComposeAttachment blob(qint64 size)
{
    return {QStringLiteral("b.bin"), QStringLiteral("application/octet-stream"), QByteArray(size, 'x'), std::nullopt};
}

// The callbacks keep references to both lists, so the lists must outlive the target and any image
// conversion still running for it.
PasteTarget recordingTarget(QList<ComposeAttachment>& images, QStringList& texts)
{
    return {[&images](ComposeAttachment a) { images << a; }, [&texts](QString t) { texts << t; }};
}

}  // namespace

// QTest runs each private slot as one test, except mimeTypes_data(), which supplies the rows for
// mimeTypes(). The class has no fields, so no state passes between tests through it.
class TstAttachments : public QObject
{
    Q_OBJECT

private slots:
    void mimeTypes_data();
    void mimeTypes();
    void leadingDotPickedAndDropped();
    void sizeProblemAtTheLimit();
    void pickedFilesReadInOrder();
    void readingRefusesOversizeBeforeReading();
    void unreadableFileAbandonsAll();
    void dropSkipsFoldersAndRemoteUrls();
    void dropTargetOverlayAndDrop();
    void dropTargetDisabled();
    void pickDialogAcceptAndCancel();
    void pngConversion();
    void pasteImageBeatsText();
    void pasteUndecodableImageKeepsBytes();
    void pasteTextReplacesSelection();
    void pasteEmptyClipboard();
    void tilePreviewAndGlyph();
    void tileRemove();
};

// The upper-case rows show that case is ignored. The rows after a.zip must fall back to the
// generic type: their extension is not a known one, is missing, or is empty after a final dot. The
// file name doubles as the row title, so a failure names its input.
void TstAttachments::mimeTypes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    const QList<std::pair<QString, QString>> rows{
        {"Report.PDF", "application/pdf"},
        {"a.png", "image/png"},
        {"a.jpg", "image/jpeg"},
        {"a.JPEG", "image/jpeg"},
        {"a.gif", "image/gif"},
        {"a.webp", "image/webp"},
        {"notes.txt", "text/plain"},
        {"t.csv", "text/csv"},
        {"page.html", "text/html"},
        {"old.doc", "application/msword"},
        {"new.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"old.xls", "application/vnd.ms-excel"},
        {"new.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"a.zip", "application/zip"},
        {"archive.tar.gz", "application/octet-stream"},
        {"page.htm", "application/octet-stream"},
        {"drawing.svg", "application/octet-stream"},
        {"Makefile", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
    };
    for (const auto& [name, type] : rows)
        QTest::newRow(qPrintable(name)) << name << type;
}

// For these names the picked and the dropped rule must agree. The one difference, a leading dot,
// has its own test below.
void TstAttachments::mimeTypes()
{
    QFETCH(QString, name);
    QFETCH(QString, type);
    QCOMPARE(attachmentMimeType(pickedFileExtension(name)), type);
    QCOMPARE(attachmentMimeType(droppedFileExtension(name)), type);
}

// A name such as .pdf counts as having no extension when picked, but as having the extension pdf
// when dropped. Merging the two extension functions would break one half of this test.
void TstAttachments::leadingDotPickedAndDropped()
{
    QCOMPARE(attachmentMimeType(pickedFileExtension(".pdf")), QStringLiteral("application/octet-stream"));
    QCOMPARE(attachmentMimeType(droppedFileExtension(".pdf")), QStringLiteral("application/pdf"));
    QTemporaryDir dir;
    // The same file then goes through both readers, to show that each one applies its own rule.
    const QString path = writeFile(dir, ".pdf", "%PDF");
    QCOMPARE(readPickedFiles({path}, 0).attachments.value(0).mimeType, QStringLiteral("application/octet-stream"));
    QCOMPARE(readDroppedAttachments({QUrl::fromLocalFile(path)}, 0).attachments.value(0).mimeType,
             QStringLiteral("application/pdf"));
}

// The limit is 18 * 1024 * 1024 = 18874368 bytes and is itself allowed. 18874358 + 10 reaches it
// exactly and passes; 18874358 + 11 is one byte over and gives the message. The sum covers both
// lists.
void TstAttachments::sizeProblemAtTheLimit()
{
    QCOMPARE(kAttachmentSizeLimit, 18874368);
    QVERIFY(!attachmentSizeProblem({blob(18874368 - 10)}, {blob(10)}));
    QCOMPARE(attachmentSizeProblem({blob(18874368 - 10)}, {blob(11)}),
             QStringLiteral("Attachments must stay under 18 MB so Gmail can send them."));
    QVERIFY(!attachmentSizeProblem({}, {}));
}

// Results keep the order of the given paths, and an ordinary file gets no content id. An empty
// path list gives an empty result.
void TstAttachments::pickedFilesReadInOrder()
{
    QTemporaryDir dir;
    const QString a = writeFile(dir, "deep/down/Report.PDF", "%PDF-1");
    const QString b = writeFile(dir, "notes.txt", "hello");
    const AttachmentRead read = readPickedFiles({a, b}, 0);
    QVERIFY(!read.problem);
    QCOMPARE(read.attachments.size(), 2);
    QCOMPARE(read.attachments[0].filename, QStringLiteral("Report.PDF"));  // no directories
    QCOMPARE(read.attachments[0].mimeType, QStringLiteral("application/pdf"));
    QCOMPARE(read.attachments[0].bytes, QByteArray("%PDF-1"));
    QVERIFY(!read.attachments[0].contentId);
    QCOMPARE(read.attachments[1].filename, QStringLiteral("notes.txt"));
    QCOMPARE(read.attachments[1].bytes, QByteArray("hello"));
    QVERIFY(readPickedFiles({}, 0).attachments.isEmpty());
}

void TstAttachments::readingRefusesOversizeBeforeReading()
{
    QTemporaryDir dir;
    // 18874268 bytes here plus 100 in small.txt make exactly 18874368, so a single extra byte tips
    // the total over.
    const QString exact = writeSized(dir, "exact.bin", kAttachmentSizeLimit - 100);
    const QString small = writeFile(dir, "small.txt", QByteArray(100, 's'));
    // Exactly at the limit together: accepted.
    AttachmentRead read = readPickedFiles({exact, small}, 0);
    QVERIFY(!read.problem);
    QCOMPARE(attachmentBytes(read.attachments), kAttachmentSizeLimit);
    // One byte already attached: refused whole, with the message.
    read = readPickedFiles({small, exact}, 1);
    QCOMPARE(read.problem, attachmentSizeMessage());
    QVERIFY(read.attachments.isEmpty());
    read = readDroppedAttachments({QUrl::fromLocalFile(exact), QUrl::fromLocalFile(small)}, 1);
    QCOMPARE(read.problem, attachmentSizeMessage());
    QVERIFY(read.attachments.isEmpty());
    // A huge file is refused from its size alone (a sparse file: reading it would take long).
    const QString huge = writeSized(dir, "huge.iso", qint64(8) * 1024 * 1024 * 1024);
    read = readPickedFiles({huge}, 0);
    QCOMPARE(read.problem, attachmentSizeMessage());
}

// The readable file comes first, so this shows that a later failure also discards what was already
// found. The unset problem tells this case apart from a size refusal.
void TstAttachments::unreadableFileAbandonsAll()
{
    QTemporaryDir dir;
    const QString good = writeFile(dir, "a.txt", "a");
    const AttachmentRead read = readPickedFiles({good, dir.filePath("missing.txt")}, 0);
    QVERIFY(read.attachments.isEmpty());
    QVERIFY(!read.problem);
}

void TstAttachments::dropSkipsFoldersAndRemoteUrls()
{
    QTemporaryDir dir;
    const QString a = writeFile(dir, "one.png", imageBytes("PNG"));
    const QString b = writeFile(dir, "two.csv", "x,y");
    // A directory with a file-like name: it has to be skipped because of what it is on disk, since
    // its extension alone would pass for an archive.
    QDir().mkpath(dir.filePath("folder.zip"));
    const QList<QUrl> urls{QUrl::fromLocalFile(dir.filePath("folder.zip")), QUrl::fromLocalFile(a),
                           QUrl(QStringLiteral("https://evil.example/payload.exe")),
                           QUrl(QStringLiteral("smb://server/share/x.txt")), QUrl::fromLocalFile(b)};
    // Skipped entries leave no gaps, and the two local files keep their relative order among the
    // five URLs.
    const AttachmentRead read = readDroppedAttachments(urls, 0);
    QCOMPARE(read.attachments.size(), 2);
    QCOMPARE(read.attachments[0].filename, QStringLiteral("one.png"));
    QCOMPARE(read.attachments[0].mimeType, QStringLiteral("image/png"));
    QCOMPARE(read.attachments[1].filename, QStringLiteral("two.csv"));
    QCOMPARE(read.attachments[1].mimeType, QStringLiteral("text/csv"));
    // Only remote items: nothing.
    QVERIFY(readDroppedAttachments({QUrl(QStringLiteral("https://x.example/a.pdf"))}, 0).attachments.isEmpty());
}

// Follows one drag through enter, leave, enter again and drop, then tries two drags that bring no
// files. The window has to be shown, because isVisible() is false for a widget whose parents are
// hidden.
void TstAttachments::dropTargetOverlayAndDrop()
{
    QTemporaryDir dir;
    const QString a = writeFile(dir, "one.txt", "1");
    const QString b = writeFile(dir, "two.txt", "22");
    KitWindow w;
    auto* body = new QTextEdit;
    QList<AttachmentRead> calls;
    auto* target = new AttachmentDropTarget(body, [&](AttachmentRead r) { calls << r; }, [] { return qint64(0); });
    w.homeLayout->addWidget(target);
    drainEvents();

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(a), QUrl(QStringLiteral("https://x.example/r.pdf")), QUrl::fromLocalFile(b)});
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // A QTextEdit receives drags on its viewport, so the event goes there and the target has to
    // catch it before the editor does. sendEvent() delivers at once, which is why the checks can
    // follow directly.
    QApplication::sendEvent(body->viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QVERIFY(target->isOver());
    QVERIFY(target->overlay()->isVisible());
    QCOMPARE(target->overlay()->objectName(), QStringLiteral("attachment-drop"));
    // Both rectangles match only if the overlay starts at the target's top left corner and covers
    // it entirely.
    QCOMPARE(target->overlay()->geometry(), target->rect());
    QDragLeaveEvent leave;
    QApplication::sendEvent(body->viewport(), &leave);
    QVERIFY(!target->isOver());
    QVERIFY(!target->overlay()->isVisible());

    // The leave event ended the first drag, so the target is entered again before the drop.
    QApplication::sendEvent(body->viewport(), &enter);
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(body->viewport(), &drop);
    QVERIFY(!target->isOver());
    QCOMPARE(calls.size(), 1);
    // Three URLs were dropped and two are local files; the web link is left out without spoiling
    // the rest.
    QCOMPARE(calls[0].attachments.size(), 2);
    QCOMPARE(calls[0].attachments[1].bytes, QByteArray("22"));
    QVERIFY(body->toPlainText().isEmpty());  // the editor did not take the URLs as text

    // A drag of web links only is not a file drag: no overlay, nothing read.
    QMimeData remote;
    remote.setUrls({QUrl(QStringLiteral("https://x.example/r.pdf"))});
    QDragEnterEvent remoteEnter(QPoint(20, 20), Qt::CopyAction, &remote, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(body->viewport(), &remoteEnter);
    QVERIFY(!target->isOver());
    QDropEvent remoteDrop(QPointF(20, 20), Qt::CopyAction, &remote, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(body->viewport(), &remoteDrop);
    // Still one call: for a drag with only web links the handler is not run at all.
    QCOMPARE(calls.size(), 1);

    // A drop of a folder alone is a file drop that brings nothing.
    QMimeData folder;
    folder.setUrls({QUrl::fromLocalFile(QFileInfo(a).path())});
    QDragEnterEvent folderEnter(QPoint(20, 20), Qt::CopyAction, &folder, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(body->viewport(), &folderEnter);
    QDropEvent folderDrop(QPointF(20, 20), Qt::CopyAction, &folder, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(body->viewport(), &folderDrop);
    // Unlike the web link case, the handler does run here, with an empty read and no problem text.
    QCOMPARE(calls.size(), 2);
    QVERIFY(calls[1].attachments.isEmpty());
    QVERIFY(!calls[1].problem);
}

// With dropping switched off, neither the overlay nor the handler may react. The child is a plain
// QWidget, so the events go to it directly and not to a viewport.
void TstAttachments::dropTargetDisabled()
{
    QTemporaryDir dir;
    const QString a = writeFile(dir, "one.txt", "1");
    KitWindow w;
    auto* child = new QWidget;
    int calls = 0;
    auto* target = new AttachmentDropTarget(child, [&](AttachmentRead) { ++calls; }, [] { return qint64(0); });
    w.homeLayout->addWidget(target);
    drainEvents();
    target->setDropEnabled(false);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(a)});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(child, &enter);
    QVERIFY(!target->isOver());
    QVERIFY(!target->overlay()->isVisible());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(child, &drop);
    QCOMPARE(calls, 0);
}

// The pick is a task that stays pending while its dialog is open. Each part starts one, lets the
// dialog appear, ends it in a different way and then waits for the result.
void TstAttachments::pickDialogAcceptAndCancel()
{
    QTemporaryDir dir;
    const QString a = writeFile(dir, "picked.pdf", "%PDF");
    KitWindow w;
    auto picking = pickComposeAttachments(w.home, 0);
    drainEvents();
    auto* dialog = w.home->findChild<QFileDialog*>(QStringLiteral("compose-attach-dialog"));
    QVERIFY(dialog);
    QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
    dialog->setDirectory(dir.path());
    // This is the object name of the line edit in Qt's own file dialog. A native platform dialog
    // has no such child, so the test depends on the Qt one being used.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    name->setText(a);
    QCOMPARE(dialog->selectedFiles(), QStringList{a});
    // done() is protected in QFileDialog but public in QDialog, hence the cast. The call is
    // virtual, so the QFileDialog version still runs.
    static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
    const AttachmentRead read = waitTask(std::move(picking));
    QCOMPARE(read.attachments.size(), 1);
    QCOMPARE(read.attachments[0].filename, QStringLiteral("picked.pdf"));
    QCOMPARE(read.attachments[0].mimeType, QStringLiteral("application/pdf"));

    auto cancelling = pickComposeAttachments(w.home, 0);
    drainEvents();
    // The second pick opens its own dialog, so the pointer is looked up again. A first dialog
    // still sitting under home could be found in its place.
    dialog = w.home->findChild<QFileDialog*>(QStringLiteral("compose-attach-dialog"));
    QVERIFY(dialog);
    dialog->reject();
    const AttachmentRead none = waitTask(std::move(cancelling));
    QVERIFY(none.attachments.isEmpty());
    QVERIFY(!none.problem);

    // The owner goes away while the dialog is open: the pick ends empty.
    auto* owner = new QWidget(w.home);
    auto orphaned = pickComposeAttachments(owner, 0);
    drainEvents();
    delete owner;
    QVERIFY(waitTask(std::move(orphaned)).attachments.isEmpty());
}

// A decodable picture in another format comes out as PNG with its pixel size unchanged. Bytes that
// cannot be decoded are handed back as they are, not as an empty array.
void TstAttachments::pngConversion()
{
    const QByteArray png = pastedImageAsPng(imageBytes("BMP"));
    // The escape ends after 89 because P is not a hexadecimal digit, so the literal is that byte
    // followed by the letters PNG.
    QVERIFY(png.startsWith("\x89PNG"));
    QImage decoded;
    QVERIFY(decoded.loadFromData(png, "PNG"));
    QCOMPARE(decoded.size(), QSize(64, 48));
    const QByteArray garbage("not an image at all");
    QCOMPARE(pastedImageAsPng(garbage), garbage);
}

void TstAttachments::pasteImageBeatsText()
{
    KitWindow w;
    // The file name uses whole milliseconds: 1766000000123999 microseconds become 1766000000123.
    // The trailing 999 shows that the value is cut, since rounding would give 124 at the end.
    w.clock.setNow(Timestamp::fromMicros(1766000000123999));
    QMimeData data;
    data.setData(QStringLiteral("image/bmp"), imageBytes("BMP"));
    data.setText(QStringLiteral("also text"));
    QList<ComposeAttachment> images;
    QStringList texts;
    pasteMimeData(&data, recordingTarget(images, texts), w.clock);
    // The picture is converted off the UI thread, then inserted.
    QTRY_COMPARE(images.size(), 1);
    // Checked after the image has arrived, so the text must not have been inserted along with it
    // or in its place.
    QVERIFY(texts.isEmpty());
    QCOMPARE(images[0].filename, QStringLiteral("pasted-image-1766000000123.png"));
    QCOMPARE(images[0].mimeType, QStringLiteral("image/png"));
    QVERIFY(images[0].bytes.startsWith("\x89PNG"));

    // Through the system clipboard, an image set as a picture.
    auto* clip = new QMimeData;
    QImage picture(10, 10, QImage::Format_RGB32);
    picture.fill(Qt::red);
    clip->setImageData(picture);
    QGuiApplication::clipboard()->setMimeData(clip);
    pasteIntoCompose(recordingTarget(images, texts), w.clock);
    // The same lists are reused, so the second picture raises the count from one to two.
    QTRY_COMPARE(images.size(), 2);
    QVERIFY(images[1].bytes.startsWith("\x89PNG"));
}

// A picture that cannot be decoded is still attached, with its own bytes and the usual generated
// name. The time 5000999 is cut to 5000 milliseconds for that name.
void TstAttachments::pasteUndecodableImageKeepsBytes()
{
    ManualClock clock(Timestamp::fromMicros(5000999));
    QMimeData data;
    data.setData(QStringLiteral("image/png"), QByteArray("broken"));
    QList<ComposeAttachment> images;
    QStringList texts;
    pasteMimeData(&data, recordingTarget(images, texts), clock);
    QTRY_COMPARE(images.size(), 1);
    QCOMPARE(images[0].filename, QStringLiteral("pasted-image-5000.png"));
    QCOMPARE(images[0].mimeType, QStringLiteral("image/png"));
    QCOMPARE(images[0].bytes, QByteArray("broken"));
}

void TstAttachments::pasteTextReplacesSelection()
{
    QTextEdit body;
    body.setPlainText(QStringLiteral("Hello world, bye"));
    QTextCursor cursor = body.textCursor();
    // Position 6 sets the anchor and KeepAnchor moves only the other end to 11, which selects the
    // five letters of world.
    cursor.setPosition(6);
    cursor.setPosition(11, QTextCursor::KeepAnchor);
    body.setTextCursor(cursor);
    PasteTarget target;
    // Only the text callback is set, so a paste of plain text has to work without the image one.
    // textCursor() returns a copy, so it is fetched inside the callback to use the selection at
    // the time of the paste.
    target.replaceSelection = [&body](QString text) { body.textCursor().insertText(text); };
    ManualClock clock;
    QMimeData data;
    data.setText(QStringLiteral("there"));
    pasteMimeData(&data, target, clock);
    QCOMPARE(body.toPlainText(), QStringLiteral("Hello there, bye"));
    // The new word starts at 6 and has five letters, so the cursor ends behind it at 11.
    QCOMPARE(body.textCursor().position(), 11);
    QVERIFY(!body.textCursor().hasSelection());
}

// Data without any format and a null pointer must both leave the target alone. Null is a real
// input, because QClipboard::mimeData() can return it.
void TstAttachments::pasteEmptyClipboard()
{
    ManualClock clock;
    QMimeData data;
    QList<ComposeAttachment> images;
    QStringList texts;
    pasteMimeData(&data, recordingTarget(images, texts), clock);
    pasteMimeData(nullptr, recordingTarget(images, texts), clock);
    QVERIFY(images.isEmpty());
    QVERIFY(texts.isEmpty());
}

// A tile shows either a decoded preview or a file glyph. The MIME type decides whether decoding is
// tried, and a failed attempt falls back to the glyph.
void TstAttachments::tilePreviewAndGlyph()
{
    ComposeAttachmentTile photo({"photo.jpg", "image/jpeg", imageBytes("JPEG", {600, 300}), std::nullopt}, {});
    // Decoded off the UI thread.
    QTRY_VERIFY(!photo.isDecodingPreview());
    QVERIFY(!photo.preview().isNull());
    // The source is 600 pixels wide, five times the preview, so the tile does not keep the picture
    // at full size.
    QCOMPARE(photo.preview().width(), 120);  // decoded small
    QVERIFY(photo.findChild<QWidget*>(QStringLiteral("compose-attachment-preview")));
    QVERIFY(!photo.findChild<FileGlyph*>());
    QCOMPARE(photo.objectName(), QStringLiteral("compose-attachment"));

    ComposeAttachmentTile broken({"bad.png", "image/png", QByteArray("nope"), std::nullopt}, {});
    QTRY_VERIFY(!broken.isDecodingPreview());
    QVERIFY(broken.preview().isNull());
    // A drawing labelled as a photo is not read at all.
    ComposeAttachmentTile drawing({"d.png", "image/png",
                                   "<svg xmlns='http://www.w3.org/2000/svg' width='9' height='9'/>", std::nullopt}, {});
    QTRY_VERIFY(!drawing.isDecodingPreview());
    QVERIFY(drawing.preview().isNull());
    QVERIFY(drawing.findChild<FileGlyph*>());
    QVERIFY(broken.findChild<FileGlyph*>());
    ComposeAttachmentTile pdf({"r.pdf", "application/pdf", imageBytes("PNG"), std::nullopt}, {});
    // The bytes are a valid PNG, so only the PDF type can be what prevents a preview. There is no
    // wait here because decoding must not have started at all.
    QVERIFY(!pdf.isDecodingPreview());
    QVERIFY(pdf.preview().isNull());  // not decoded: not an image type
    QVERIFY(pdf.findChild<FileGlyph*>());
}

void TstAttachments::tileRemove()
{
    KitWindow w;
    int removed = 0;
    const QString longName = QStringLiteral("A very long file name that cannot possibly fit in the tile.pdf");
    auto* tile = new ComposeAttachmentTile({longName, "application/pdf", "x", std::nullopt}, [&] { ++removed; });
    // Left alignment keeps the tile at its own width instead of stretching it across the window,
    // so the long name has to be shortened.
    w.homeLayout->addWidget(tile, 0, Qt::AlignLeft);
    drainEvents();
    QCOMPARE(tile->removeButton()->toolTip(), QStringLiteral("Remove"));
    QVERIFY(tile->removeButton()->isEnabled());
    QTest::mouseClick(tile->removeButton(), Qt::LeftButton);
    QCOMPARE(removed, 1);
    // The ellipsis is at the end, so it is the tail of the name, extension included, that gets
    // cut.
    QVERIFY(tile->shownName().endsWith(QStringLiteral("…")));
    // An empty remove callback disables the button, so a tile without an owner action cannot be
    // clicked to no effect.
    ComposeAttachmentTile inert({"a.txt", "text/plain", "x", std::nullopt}, {});
    QVERIFY(!inert.removeButton()->isEnabled());
}

// The class is defined only in this source file, so main() creates it through this function. The
// caller owns the returned object.
QObject* newAttachmentTests()
{
    return new TstAttachments;
}

#include "tst_attachments.moc"
