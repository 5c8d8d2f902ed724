/*
 * Decides from the declared MIME type and the file name how an attachment is shown and whether it
 * counts as executable, and builds the names used on disk. Most kind checks accept either source,
 * because a mail may declare a generic type for a well-named file. previewKind combines these
 * checks in a fixed order, and previewFileName chains safeName and fitName behind a hash of the
 * attachment's id.
 */
#include "attachment_types.h"

#include <QCryptographicHash>
#include <QMimeDatabase>
#include <QSet>

namespace AttachmentTypes {

namespace {

// The comparison is case-sensitive, so callers pass values already in lower case.
bool oneOf(const QString& value, std::initializer_list<const char*> list)
{
    for (const char* item : list) {
        if (value == QLatin1String(item))
            return true;
    }
    return false;
}

}  // namespace

// Takes what follows the last dot, in lower case: a.tar.GZ gives gz, .bashrc gives bashrc, and
// README gives an empty string.
QString extension(const QString& filename)
{
    const QString lower = filename.toLower();
    const qsizetype dot = lower.lastIndexOf(u'.');
    return dot < 0 ? QString() : lower.mid(dot + 1);
}

bool isPdf(const QString& mimeType, const QString& filename)
{
    return mimeType.toLower() == u"application/pdf" || filename.toLower().endsWith(u".pdf");
}

// Unlike the other kinds, images are recognised by MIME type alone; a photo.png sent as
// application/octet-stream is not one here.
bool isImage(const QString& mimeType)
{
    return mimeType.toLower().startsWith(u"image/");
}

bool isVideo(const QString& mimeType, const QString& filename)
{
    return mimeType.toLower().startsWith(u"video/")
        || oneOf(extension(filename), {"mp4", "webm", "mov", "m4v", "ogv"});
}

bool isAudio(const QString& mimeType, const QString& filename)
{
    return mimeType.toLower().startsWith(u"audio/")
        || oneOf(extension(filename), {"mp3", "wav", "m4a", "aac", "ogg", "oga", "flac", "opus"});
}

bool isSvg(const QString& mimeType, const QString& filename)
{
    return mimeType.toLower() == u"image/svg+xml" || extension(filename) == u"svg";
}

bool browserPreviewable(const QString& mimeType, const QString& filename)
{
    const QString mime = mimeType.toLower();
    if (isPdf(mime, filename) || isVideo(mime, filename) || isAudio(mime, filename))
        return true;
    // HTML is left out of the text types, so page.html sent as text/html is not previewable.
    if (mime.startsWith(u"text/") && mime != u"text/html")
        return true;
    if (oneOf(mime, {"application/json", "application/xml", "image/svg+xml"}))
        return true;
    // The name is the last resort: notes.md sent as application/octet-stream still counts.
    return oneOf(extension(filename), {"txt", "csv", "json", "xml", "log", "md", "svg"});
}

PreviewKind previewKind(const QString& mimeType, const QString& filename)
{
    if (browserPreviewable(mimeType, filename)) {
        // SVG comes first, since it would otherwise end up as text: a.svg gives svg, a.pdf gives
        // web and a.json gives text. An ordinary image/png named a.png is not browser-previewable
        // and is picked up further down.
        if (isSvg(mimeType, filename))
            return PreviewKind::svg;
        if (isPdf(mimeType, filename) || isVideo(mimeType, filename) || isAudio(mimeType, filename))
            return PreviewKind::web;
        return PreviewKind::text;
    }
    if (isImage(mimeType))
        return PreviewKind::image;
    return PreviewKind::none;
}

bool isExecutableType(const QString& mimeType, const QString& filename)
{
    static const QSet<QString> extensions{
        "exe", "msi", "com", "scr", "pif", "bat", "cmd", "ps1", "vbs", "vbe", "js", "jse", "mjs", "wsf",
        "wsh", "hta", "lnk", "reg", "sh", "bash", "zsh", "csh", "ksh", "fish", "command", "desktop",
        "appimage", "jar", "py", "pyw", "pyz", "pl", "rb", "php", "run", "bin", "elf", "out", "deb",
        "rpm", "apk", "flatpakref", "snap", "so", "dylib", "app", "dmg", "pkg"};
    static const QSet<QString> mimes{
        "application/x-executable", "application/x-pie-executable", "application/x-sharedlib",
        "application/x-elf", "application/x-sh", "application/x-shellscript", "application/x-csh",
        "application/x-msdownload", "application/x-msdos-program", "application/x-ms-dos-executable",
        "application/vnd.microsoft.portable-executable", "application/x-msi", "application/x-bat",
        "application/x-desktop", "application/vnd.appimage", "application/x-appimage",
        "application/java-archive", "application/x-java-archive", "application/javascript",
        "application/x-javascript", "text/javascript", "text/x-python", "text/x-python3",
        "text/x-script.python", "application/x-python-code", "text/x-perl", "application/x-perl",
        "application/x-ruby", "application/x-php", "application/x-mach-binary",
        "application/vnd.debian.binary-package", "application/x-rpm"};
    // Either source is enough: a listed extension counts whatever the MIME type says, and a listed
    // type counts whatever the name is.
    if (extensions.contains(extension(filename)))
        return true;
    QString mime = mimeType.toLower().trimmed();
    // Parameters are cut off: "Text/X-Python; charset=utf-8" becomes text/x-python. Without a
    // semicolon indexOf gives -1, for which left returns the whole string.
    mime = mime.left(mime.indexOf(u';')).trimmed();
    if (mimes.contains(mime))
        return true;
    // Aliases and subtypes the system knows (x-shellscript under another name, say).
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForName(mime);
    if (!type.isValid())
        return false;
    // The lookup has already resolved an alias to its main type; inherits also matches parent
    // types, so a subtype of a listed type counts too.
    for (const QString& name : mimes) {
        if (type.inherits(name))
            return true;
    }
    return false;
}

// Each replaced character becomes one underscore, so the length changes just by trimming: " a/b:c"
// followed by a newline gives a_b_c.
QString safeName(const QString& name)
{
    QString out = name;
    for (QChar& c : out) {
        if (c == u'\\' || c == u'/' || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<'
            || c == u'>' || c == u'|')
            c = u'_';
    }
    // Trimming comes before the control characters are replaced; the other way round, a trailing
    // newline would turn into an underscore.
    out = out.trimmed();
    // Control characters left inside (a NUL would cut the path short).
    for (QChar& c : out) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u'_';
    }
    return out.isEmpty() ? QStringLiteral("attachment") : out;
}

// The limit counts UTF-8 bytes, not characters, and the end of the stem is cut to keep the
// extension. With a limit of 20, holiday-pictures-2024.jpg (25 bytes) becomes
// holiday-pictures.jpg.
QString fitName(const QString& name, int maxBytes)
{
    if (name.toUtf8().size() <= maxBytes)
        return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    QString ext = dot > 0 ? name.mid(dot) : QString();
    // An extension longer than a quarter of the limit is treated as part of the stem, so it cannot
    // crowd out the name.
    if (ext.toUtf8().size() > maxBytes / 4)
        ext.clear();
    QString stem = dot > 0 && !ext.isEmpty() ? name.left(dot) : name;
    while (!stem.isEmpty() && (stem + ext).toUtf8().size() > maxBytes) {
        stem.chop(1);
        // A character outside the basic plane takes two code units; once its second half is cut,
        // the first must go too or the name would end in invalid text.
        if (!stem.isEmpty() && stem.back().isHighSurrogate())
            stem.chop(1);
    }
    return stem + ext;
}

// The number goes before the last extension: report.pdf with 2 gives "report (2).pdf", and
// a.tar.gz with 1 gives "a.tar (1).gz". A leading dot starts no extension, so .profile with 1
// gives ".profile (1)".
QString numberedName(const QString& name, int n)
{
    if (n <= 0)
        return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    const QString stem = dot > 0 ? name.left(dot) : name;
    return stem + QStringLiteral(" (") + QString::number(n) + u')' + ext;
}

// Eight hash bytes give 16 hex digits, so equal file names from different attachments stay apart,
// while the same attachment maps to the same name again. The prefix and its dash add 17 bytes on
// top of fitName's limit.
QString previewFileName(const QString& attachmentId, const QString& filename)
{
    const QByteArray hash = QCryptographicHash::hash(attachmentId.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(hash.left(8).toHex()) + u'-' + fitName(safeName(filename));
}

QString glyphLabel(const QString& filename)
{
    const qsizetype dot = filename.lastIndexOf(u'.');
    if (dot < 0)
        return QStringLiteral("FILE");
    const QString part = filename.mid(dot + 1);
    // Up to five characters are shown: photo.jpeg gives JPEG, while a.numbers falls back to FILE.
    return part.size() < 6 ? part.toUpper() : QStringLiteral("FILE");
}

}  // namespace AttachmentTypes
