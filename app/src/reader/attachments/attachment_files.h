#pragma once

#include <QByteArray>
#include <QString>

// Writing attachment contents to disk without trusting what is already
// there. Every failure is an AppException whose text names the cause.
namespace AttachmentFiles {

// The previews' folder: "mirl_mail_attachments" in the private temporary folder.
QString previewFolder(const QString& temporaryFolder);

// Makes `folder` a private folder of ours (0700): created with its parents
// when missing; a link or any other non-folder at its place is removed first,
// so nothing is written through a planted link. Refused when the folder
// belongs to another user.
void ensurePrivateFolder(const QString& folder);

// Writes `bytes` as `name` in the private `folder` (0600), replacing an
// earlier file or link of that name without following it: the data goes to
// a new file that is flushed and then renamed into place. Gives the path.
QString writePrivateFile(const QString& folder, const QString& name, const QByteArray& bytes);

// Saves `bytes` under `name` in `folder` without overwriting anything: the
// first of "name", "stem (1).ext", "stem (2).ext", … that can be created as
// a new file (a name taken meanwhile is skipped). Gives the path.
QString saveWithoutOverwriting(const QString& folder, const QString& name, const QByteArray& bytes);

}  // namespace AttachmentFiles
