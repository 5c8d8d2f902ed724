#pragma once

#include "models/compose_draft.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class Clock;
class QMimeData;
class QWidget;

// Gmail refuses messages much above this; the sum of the attachments' bytes may reach it.
inline constexpr qint64 kAttachmentSizeLimit = 18 * 1048576;

// The MIME type for a file extension (none: no extension); unknown ones are
// "application/octet-stream".
QString attachmentMimeType(const std::optional<QString>& extension);
// The extension of a picked file: after the last dot unless that dot starts the name.
std::optional<QString> pickedFileExtension(const QString& fileName);
// The extension of a dropped file: after the last dot.
std::optional<QString> droppedFileExtension(const QString& fileName);

qint64 attachmentBytes(const QList<ComposeAttachment>& attachments);
// The message when `existing` and `added` together pass the size limit; none when they fit.
std::optional<QString> attachmentSizeProblem(const QList<ComposeAttachment>& existing,
                                             const QList<ComposeAttachment>& added);
QString attachmentSizeMessage();

// Files read for attaching. `problem` is set when they would pass the size
// limit; nothing is read then. A file that cannot be read gives neither.
struct AttachmentRead
{
    QList<ComposeAttachment> attachments;
    std::optional<QString> problem;
};

// Reads the files at `paths` in order, sizes checked first against the room
// that `attachedBytes` leaves.
AttachmentRead readPickedFiles(const QStringList& paths, qint64 attachedBytes);
// The local files among dropped `urls`, in order; folders and remote URLs are skipped.
AttachmentRead readDroppedAttachments(const QList<QUrl>& urls, qint64 attachedBytes);
// The system's file dialog for any number of files; an empty read when cancelled.
QCoro::Task<AttachmentRead> pickComposeAttachments(QWidget* parent, qint64 attachedBytes);

// The first frame of image `bytes` (of the clipboard's `type`) as PNG, read
// within the picture budget; the bytes unchanged when they cannot be decoded
// or encoded. Runs on a worker when pasting.
QByteArray pastedImageAsPng(const QByteArray& bytes, const QString& type = QString());

// Where pasted content goes in the body being written.
struct PasteTarget
{
    // Registers an inline image and places it on a line of its own at the caret.
    std::function<void(ComposeAttachment)> insertImage;
    // Replaces the selection (or inserts at the caret) with text, caret after it, as one edit.
    std::function<void(QString)> replaceSelection;
};

// Pastes the clipboard into the body: an image (as "pasted-image-<ms>.png",
// inserted once it is converted off the UI thread) takes precedence over
// text; an empty clipboard changes nothing.
void pasteIntoCompose(const PasteTarget& target, const Clock& clock);
void pasteMimeData(const QMimeData* data, const PasteTarget& target, const Clock& clock);
