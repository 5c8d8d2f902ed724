#pragma once

#include <QString>

// What kind of file an attachment is, from its MIME type and file name, and
// the names its files are written under.
namespace AttachmentTypes {

// How the viewer shows a file.
enum class PreviewKind {
    web,    // PDF, audio and video: a locked-down web view
    text,   // plain text, CSV, JSON, XML, Markdown, logs: a read-only text view
    svg,    // drawn by the SVG renderer, never by a web page
    image,  // a decoded picture with zoom
    none,   // "No preview for this file type"
};

// The lower-cased file name's part after its last ".", else empty.
QString extension(const QString& filename);
bool isPdf(const QString& mimeType, const QString& filename);
bool isImage(const QString& mimeType);
bool isVideo(const QString& mimeType, const QString& filename);
bool isAudio(const QString& mimeType, const QString& filename);
bool isSvg(const QString& mimeType, const QString& filename);
// Files the viewer previews rather than decoding as a picture (never HTML).
bool browserPreviewable(const QString& mimeType, const QString& filename);
PreviewKind previewKind(const QString& mimeType, const QString& filename);

// A program, script or launcher: opening it with the system could run code,
// so the user is asked first.
bool isExecutableType(const QString& mimeType, const QString& filename);

// Path separators, the characters other systems forbid and control
// characters become "_"; the ends are trimmed; empty becomes "attachment".
QString safeName(const QString& name);
// `name` cut to at most `maxBytes` bytes of UTF-8 (the stem shortens, the
// extension stays), so that numbered and prefixed names still fit the file system.
QString fitName(const QString& name, int maxBytes = 200);
// `name` for n = 0, else the stem, " (n)" and the extension (from the last
// "." unless that is the first character): "report (1).pdf", ".profile (1)".
QString numberedName(const QString& name, int n);
// The preview file's name: a stable hash of the attachment id in lower-case
// hexadecimal, "-" and the safe name.
QString previewFileName(const QString& attachmentId, const QString& filename);
// The label under a file glyph: the extension upper-cased when shorter than 6, else "FILE".
QString glyphLabel(const QString& filename);

}  // namespace AttachmentTypes
