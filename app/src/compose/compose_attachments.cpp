/*
 * Reads files and clipboard content into ComposeAttachment values, and holds files to
 * kAttachmentSizeLimit. Picked paths and dropped URLs become Candidates under their own extension
 * rule, then share readCandidates(), which returns the whole batch or none of it.
 * pickComposeAttachments() waits for the file dialog and then goes the way of picked paths.
 * Pasting looks for an image first, converts it on a worker and hands it to the target; text is
 * used when no image bytes are found.
 */
#include "compose_attachments.h"

#include "platform/async.h"
#include "platform/clock.h"
#include "platform/safe_image_decoder.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoroFuture>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QPromise>

#include <memory>

namespace {

struct Candidate
{
    QString path;
    QString fileName;
    std::optional<QString> extension;
};

// Sizes first, so nothing is read of a batch that cannot fit; each read is
// capped at the room left in case a file grows meanwhile.
AttachmentRead readCandidates(const QList<Candidate>& candidates, qint64 attachedBytes)
{
    qint64 total = attachedBytes;
    for (const Candidate& c : candidates) {
        const QFileInfo info(c.path);
        if (!info.exists() || !info.isReadable())
            return {};
        total += info.size();
        if (total > kAttachmentSizeLimit)
            return {{}, attachmentSizeMessage()};
    }
    AttachmentRead read;
    // The first pass has shown that the attached bytes plus the listed sizes fit, so room is zero
    // or more whenever there is a candidate to read.
    qint64 room = kAttachmentSizeLimit - attachedBytes;
    for (const Candidate& c : candidates) {
        QFile file(c.path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // One byte beyond the room is requested to tell a file that just fits from one that has
        // grown: with 368 bytes left, up to 369 are read, and getting 369 means the limit is
        // passed.
        QByteArray bytes = file.read(room + 1);
        if (file.error() != QFileDevice::NoError)
            return {};
        if (bytes.size() > room)
            return {{}, attachmentSizeMessage()};
        room -= bytes.size();
        read.attachments.append({c.fileName, attachmentMimeType(c.extension), std::move(bytes), std::nullopt});
    }
    return read;
}

}  // namespace

QString attachmentMimeType(const std::optional<QString>& extension)
{
    static const QHash<QString, QString> types{
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")},
        {QStringLiteral("txt"), QStringLiteral("text/plain")},
        {QStringLiteral("csv"), QStringLiteral("text/csv")},
        {QStringLiteral("html"), QStringLiteral("text/html")},
        {QStringLiteral("doc"), QStringLiteral("application/msword")},
        {QStringLiteral("docx"), QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document")},
        {QStringLiteral("xls"), QStringLiteral("application/vnd.ms-excel")},
        {QStringLiteral("xlsx"), QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")},
        {QStringLiteral("zip"), QStringLiteral("application/zip")},
    };
    if (!extension)
        return QStringLiteral("application/octet-stream");
    // The key is lower-cased, so PNG and png agree. An empty extension, from a name that ends in a
    // dot, is not in the table and gets the fallback.
    return types.value(extension->toLower(), QStringLiteral("application/octet-stream"));
}

std::optional<QString> pickedFileExtension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // Position 0 counts as no extension too: .profile gives none here, while notes.tar.gz gives
    // gz.
    if (dot <= 0)
        return std::nullopt;
    return fileName.mid(dot + 1);
}

std::optional<QString> droppedFileExtension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // Here only a missing dot means no extension, so .profile gives profile.
    if (dot < 0)
        return std::nullopt;
    return fileName.mid(dot + 1);
}

qint64 attachmentBytes(const QList<ComposeAttachment>& attachments)
{
    qint64 total = 0;
    for (const ComposeAttachment& a : attachments)
        total += a.bytes.size();
    return total;
}

QString attachmentSizeMessage()
{
    return QStringLiteral("Attachments must stay under 18 MB so Gmail can send them.");
}

std::optional<QString> attachmentSizeProblem(const QList<ComposeAttachment>& existing,
                                             const QList<ComposeAttachment>& added)
{
    if (attachmentBytes(existing) + attachmentBytes(added) <= kAttachmentSizeLimit)
        return std::nullopt;
    return attachmentSizeMessage();
}

AttachmentRead readPickedFiles(const QStringList& paths, qint64 attachedBytes)
{
    QList<Candidate> candidates;
    for (const QString& path : paths) {
        const QString name = QFileInfo(path).fileName();
        candidates.append({path, name, pickedFileExtension(name)});
    }
    return readCandidates(candidates, attachedBytes);
}

AttachmentRead readDroppedAttachments(const QList<QUrl>& urls, qint64 attachedBytes)
{
    QList<Candidate> candidates;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        if (info.isDir())
            continue;
        const QString name = info.fileName();
        candidates.append({path, name, droppedFileExtension(name)});
    }
    return readCandidates(candidates, attachedBytes);
}

QCoro::Task<AttachmentRead> pickComposeAttachments(QWidget* parent, qint64 attachedBytes)
{
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("compose-attach-dialog"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // The dialog has to outlive its closing, because selectedFiles() is read after the wait;
    // deleteLater() below frees it.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    // Ends with the dialog's answer, or as cancelled when the dialog goes with its parent.
    auto answer = std::make_shared<QPromise<int>>();
    answer->start();
    const auto settle = [answer](int result) {
        // Both finished and destroyed lead here, and an answered dialog fires both in turn. The
        // first result counts; a promise that is already finished is left alone.
        if (answer->future().isFinished())
            return;
        answer->addResult(result);
        answer->finish();
    };
    QObject::connect(dialog.data(), &QFileDialog::finished, settle);
    QObject::connect(dialog.data(), &QObject::destroyed, [settle] { settle(QDialog::Rejected); });
    QFuture<int> answered = answer->future();
    dialog->open();
    const int result = co_await answered;
    // Null when the dialog was destroyed during the wait, which leaves no selection to read.
    if (!dialog)
        co_return AttachmentRead{};
    const QStringList paths = result == QDialog::Accepted ? dialog->selectedFiles() : QStringList{};
    dialog->deleteLater();
    co_return readPickedFiles(paths, attachedBytes);
}

QByteArray pastedImageAsPng(const QByteArray& bytes, const QString& type)
{
    const DecodedImage decoded = SafeImageDecoder::decodeNow(bytes, type);
    if (!decoded.ok())
        return bytes;
    const QImage& frame = decoded.image;
    QByteArray png;
    QBuffer out(&png);
    if (!out.open(QIODevice::WriteOnly) || !frame.save(&out, "PNG") || png.isEmpty())
        return bytes;
    return png;
}

namespace {

QCoro::Task<> insertPastedImage(QByteArray bytes, QString type, QString name,
                                std::function<void(ComposeAttachment)> insert)
{
    // The job holds its own copies of the bytes and the type, so it does not depend on this
    // coroutine's frame while it runs on the worker.
    auto job = [bytes, type] { return pastedImageAsPng(bytes, type); };
    auto converting = Workers::shared().run(std::move(job));
    const QByteArray png = co_await std::move(converting);
    ComposeAttachment attachment{name, QStringLiteral("image/png"), png, std::nullopt};
    insert(attachment);
}

}  // namespace

void pasteIntoCompose(const PasteTarget& target, const Clock& clock)
{
    pasteMimeData(QGuiApplication::clipboard()->mimeData(), target, clock);
}

void pasteMimeData(const QMimeData* data, const PasteTarget& target, const Clock& clock)
{
    if (!data)
        return;
    QByteArray image;
    QString type;
    for (const QString& format : data->formats()) {
        if (format.startsWith(QStringLiteral("image/"))) {
            image = data->data(format);
            type = format;
            // Formats are tried in the order the data offers them, and an image format without
            // bytes is passed over for the next one.
            if (!image.isEmpty())
                break;
        }
    }
    // A picture offered only as an image object is encoded to PNG here, on the calling thread, so
    // that the steps below deal with bytes alone.
    if (image.isEmpty() && data->hasImage()) {
        const QImage decoded = qvariant_cast<QImage>(data->imageData());
        QBuffer out(&image);
        if (!decoded.isNull() && out.open(QIODevice::WriteOnly))
            decoded.save(&out, "PNG");
        type = QStringLiteral("image/png");
    }
    if (!image.isEmpty()) {
        const QString name = QStringLiteral("pasted-image-%1.png").arg(clock.now().millisSinceEpoch());
        if (target.insertImage)
            fireAndForget(insertPastedImage(image, type, name, target.insertImage), QStringLiteral("Pasting a picture"));
        // An image ends the paste even when the target has no insertImage, so text is not inserted
        // in its place.
        return;
    }
    const QString text = data->text();
    if (!text.isEmpty() && target.replaceSelection)
        target.replaceSelection(text);
}
