/*
 * Checks how attachments are classified, named, decoded, cached and written to disk. The naming
 * and decoding rules are plain calls, mostly driven by tables. The cache tests pass
 * ManualDownloads to the one shared cache; it counts downloads per attachment and can hold them
 * open until the test lets them finish. As that cache outlives a single test, it is emptied before
 * each. The file tests write real files in temporary folders and look at the names, contents,
 * permissions and links that result.
 */
#include "reader/attachments/attachment_cache.h"
#include "reader/attachments/attachment_files.h"
#include "reader/attachments/attachment_types.h"
#include "reader/attachments/strict_base64.h"
#include "platform/app_exception.h"

#include "linked_file.h"
#include "test_async.h"

#include <QCoroFuture>
#include <QDir>
#include <QPromise>
#include <QRandomGenerator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace AttachmentTypes;

namespace {

// The message id is the same for every attachment, so the cache knows each one as "m1/" and its
// id, for example "m1/x".
MailAttachment attachment(const QString& id, const QString& name = QStringLiteral("a.pdf"),
                          const QString& mime = QStringLiteral("application/pdf"))
{
    MailAttachment a;
    a.id = id;
    a.messageId = QStringLiteral("m1");
    a.filename = name;
    a.mimeType = mime;
    return a;
}

// A download the test finishes by hand; counts the calls per attachment id.
struct ManualDownloads
{
    // Holds one download back until finish() is called. An error set before that makes the
    // download throw instead of returning bytes.
    struct Pending
    {
        QPromise<void> gate;
        std::optional<QString> error;
        void finish() { gate.finish(); }
    };
    QHash<QString, int> calls;
    QHash<QString, std::shared_ptr<Pending>> pending;
    // When true, downloads complete without waiting for finish(). The flag is read when a download
    // starts, so changing it does not free one that is already waiting.
    bool immediate = true;

    // The returned function points back to this object, which must therefore outlive every
    // download started through it.
    AttachmentDownload operation()
    {
        return [this](MailAttachment a) { return run(a); };
    }
    // Counts the call before the first wait, so a test can check the number right after asking the
    // cache. The attachment is taken by value because it is used again after the wait.
    QCoro::Task<DownloadedAttachment> run(MailAttachment a)
    {
        ++calls[a.id];
        auto p = std::make_shared<Pending>();
        p->gate.start();
        // Shared between the map and the running coroutine: a later call for the same id replaces
        // the map's entry without pulling it away from the earlier one.
        pending[a.id] = p;
        if (!immediate) {
            QFuture<void> opened = p->gate.future();
            co_await opened;
        }
        // Read only after the wait, so a test can decide on failure while the download is pending.
        if (p->error)
            throw AppException(*p->error);
        DownloadedAttachment d{a.filename, a.mimeType, ("bytes of " + a.id).toUtf8()};
        co_return d;
    }
};

// Looks at the path itself and not at what a link points to, and keeps only the permission bits of
// the mode.
mode_t modeOf(const QString& path)
{
    // Zeroed first, so a path that can't be read yields mode 0, which matches neither 0600 nor
    // 0700 and fails the comparison.
    struct stat st{};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

}  // namespace

class TstAttachmentCore : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function and every table row, so entries and counts never carry over
    // from one to the next.
    void init() { AttachmentCache::instance().clear(); }

    void previewKinds_data();
    void previewKinds();
    void executableTypes_data();
    void executableTypes();
    void safeNames_data();
    void safeNames();
    void numberedNames();
    void glyphLabels();
    void longNamesFit();
    void previewNamesAreStable();
    void strictBase64_data();
    void strictBase64();
    void strictBase64RoundTrips();

    void cacheSharesOneDownload();
    void cacheDropsTheOldestBeyondForty();
    void failedDownloadLeavesNoEntry();
    void embeddedDataSkipsTheCache();
    void badEmbeddedDataFailsClearly();

    void saveNumbersInsteadOfOverwriting();
    void saveSkipsPlantedLinks();
    void previewFilesArePrivate();
    void previewDoesNotFollowPlantedLink();
    void previewFolderLinkIsReplaced();
};

void TstAttachmentCore::previewKinds_data()
{
    QTest::addColumn<QString>("mime");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("kind");
    // The kind is stored as an int, and previewKinds() converts its result the same way before
    // comparing.
    const auto row = [](const char* tag, const char* mime, const char* name, PreviewKind kind) {
        QTest::newRow(tag) << QString::fromUtf8(mime) << QString::fromUtf8(name) << int(kind);
    };
    row("pdf by type", "application/pdf", "x", PreviewKind::web);
    // A type that says nothing about the content leaves the choice to the file extension, whatever
    // its case.
    row("pdf by name", "application/octet-stream", "R.PDF", PreviewKind::web);
    row("txt by name", "application/octet-stream", "notes.TXT", PreviewKind::text);
    row("mov by name", "application/octet-stream", "clip.MOV", PreviewKind::web);
    row("audio", "audio/mpeg", "a", PreviewKind::web);
    row("csv", "text/csv", "a.csv", PreviewKind::text);
    row("json type", "application/json", "a", PreviewKind::text);
    row("xml type", "application/xml", "a", PreviewKind::text);
    row("markdown", "", "readme.md", PreviewKind::text);
    // HTML gets no preview even though it is a text type; the general rule for text must not catch
    // it.
    row("html never", "text/html", "page.html", PreviewKind::none);
    row("html upper", "TEXT/HTML", "page.htm", PreviewKind::none);
    row("svg type", "image/svg+xml", "logo", PreviewKind::svg);
    row("svg name", "application/octet-stream", "logo.svg", PreviewKind::svg);
    row("png", "image/png", "p.png", PreviewKind::image);
    row("zip", "application/zip", "a.zip", PreviewKind::none);
    row("no name", "application/octet-stream", "", PreviewKind::none);
}

void TstAttachmentCore::previewKinds()
{
    QFETCH(QString, mime);
    QFETCH(QString, name);
    QFETCH(int, kind);
    QCOMPARE(int(previewKind(mime, name)), kind);
}

void TstAttachmentCore::executableTypes_data()
{
    QTest::addColumn<QString>("mime");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("executable");
    // The type is neutral in these rows, so the extension alone has to give the file away.
    for (const char* ext : {"exe", "sh", "bat", "cmd", "js", "desktop", "AppImage", "jar", "py", "pl", "run", "bin"})
        QTest::newRow(ext) << "application/octet-stream" << QStringLiteral("setup.") + QString::fromUtf8(ext) << true;
    // The reverse case: the name has no extension and the type decides. The last entry shows that
    // capitals and a parameter after the semicolon make no difference.
    for (const char* mime : {"application/x-executable", "application/x-sh", "application/x-shellscript",
                             "application/x-msdownload", "application/x-desktop", "text/x-python",
                             "Application/X-SH; charset=utf-8"})
        QTest::newRow(mime) << QString::fromUtf8(mime) << "data" << true;
    QTest::newRow("pdf") << "application/pdf" << "report.pdf" << false;
    QTest::newRow("jpeg") << "image/jpeg" << "photo.jpg" << false;
    QTest::newRow("text") << "text/plain" << "notes.txt" << false;
    // Only the last extension counts, so notes.sh.txt is a text file.
    QTest::newRow("sh in the middle") << "text/plain" << "notes.sh.txt" << false;
}

void TstAttachmentCore::executableTypes()
{
    QFETCH(QString, mime);
    QFETCH(QString, name);
    QFETCH(bool, executable);
    QCOMPARE(isExecutableType(mime, name), executable);
}

void TstAttachmentCore::safeNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("safe");
    QTest::newRow("plain") << "report.pdf" << "report.pdf";
    // Nothing is left after trimming, and a file needs a name, so a fixed one is used.
    QTest::newRow("spaces only") << "   " << "attachment";
    QTest::newRow("empty") << "" << "attachment";
    QTest::newRow("forbidden only") << "\\/:*?\"<>|" << "_________";
    // Each slash becomes an underscore while the dots stay. The result is one file name that no
    // longer leads to another folder.
    QTest::newRow("path") << "../../etc/passwd" << ".._.._etc_passwd";
    // The tab at the end disappears instead of becoming an underscore like the control characters
    // in the next row, so trimming comes before replacing.
    QTest::newRow("trimmed") << "  a b.txt \t" << "a b.txt";
    QTest::newRow("control") << QStringLiteral("a\nb\x01.txt") << "a_b_.txt";
}

void TstAttachmentCore::safeNames()
{
    QFETCH(QString, name);
    QFETCH(QString, safe);
    QCOMPARE(safeName(name), safe);
}

void TstAttachmentCore::numberedNames()
{
    // Number 0 stands for the first try and leaves the name as it is.
    QCOMPARE(numberedName("report.pdf", 0), QStringLiteral("report.pdf"));
    QCOMPARE(numberedName("report.pdf", 1), QStringLiteral("report (1).pdf"));
    // The number goes before the last extension only, so .tar counts as part of the name.
    QCOMPARE(numberedName("archive.tar.gz", 2), QStringLiteral("archive.tar (2).gz"));
    // A dot at the very start marks a hidden file, not an extension, so the number goes to the
    // end.
    QCOMPARE(numberedName(".profile", 1), QStringLiteral(".profile (1)"));
    QCOMPARE(numberedName("README", 3), QStringLiteral("README (3)"));
}

void TstAttachmentCore::longNamesFit()
{
    // The letter é takes two bytes in UTF-8, so this name has 300 * 2 + 4 = 604 bytes. The limit
    // has to be measured in bytes, as file systems do, not in characters.
    const QString longName = QString(300, u'é') + QStringLiteral(".pdf");
    const QString fitted = fitName(longName);
    QVERIFY(fitted.toUtf8().size() <= 200);
    // The extension survives the cut, and the cut falls between letters: half an é would not
    // compare equal here.
    QVERIFY(fitted.endsWith(QStringLiteral("é.pdf")));
    QCOMPARE(fitName(QStringLiteral("short.pdf")), QStringLiteral("short.pdf"));
    // Written for real: the preview and the save both work.
    QTemporaryDir dir;
    // The preview name also carries 16 hex digits and a dash in front, and must still be short
    // enough to create.
    const QString preview = AttachmentFiles::writePrivateFile(dir.path(), previewFileName("id", longName), "x");
    QVERIFY(QFile::exists(preview));
    QVERIFY(QFile::exists(AttachmentFiles::saveWithoutOverwriting(dir.path() + "/d", fitName(longName), "x")));
    // The name is taken by now, so this save adds " (1)". The four extra bytes must fit as well,
    // which leaves a reason for the limit to stay below what the file system allows.
    QVERIFY(QFile::exists(AttachmentFiles::saveWithoutOverwriting(dir.path() + "/d", fitName(longName), "x")));
}

void TstAttachmentCore::glyphLabels()
{
    QCOMPARE(glyphLabel("a.pdf"), QStringLiteral("PDF"));
    QCOMPARE(glyphLabel("a.jpeg"), QStringLiteral("JPEG"));
    // Long extensions don't fit the label: JPEG with four letters is shown, while backup with six
    // falls back to FILE, like a name without any extension.
    QCOMPARE(glyphLabel("a.backup"), QStringLiteral("FILE"));
    QCOMPARE(glyphLabel("README"), QStringLiteral("FILE"));
}

void TstAttachmentCore::previewNamesAreStable()
{
    const QString a = previewFileName("ANGjdJ8", "r/e.pdf");
    // The same id and name give the same file each time, so a repeated preview replaces its file
    // instead of adding another.
    QCOMPARE(a, previewFileName("ANGjdJ8", "r/e.pdf"));
    QVERIFY(a.endsWith(QStringLiteral("-r_e.pdf")));
    QVERIFY(QRegularExpression("^[0-9a-f]{16}-").match(a).hasMatch());
    // The id is part of the prefix, which keeps attachments with equal names from different mails
    // apart.
    QVERIFY(previewFileName("other", "r/e.pdf") != a);
}

void TstAttachmentCore::strictBase64_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::newRow("standard padded") << "aGk/Pz4+" << QByteArray("hi?\?>>") << true;
    QTest::newRow("url-safe") << "aGk_Pz4-" << QByteArray("hi?\?>>") << true;
    QTest::newRow("unpadded") << "aGk" << QByteArray("hi") << true;
    QTest::newRow("padded one") << "aGk=" << QByteArray("hi") << true;
    QTest::newRow("padded two") << "aA==" << QByteArray("h") << true;
    QTest::newRow("empty") << "" << QByteArray() << true;
    // The slash is from the standard alphabet and the dash from the url-safe one. Either is fine
    // alone, but not both in one text.
    QTest::newRow("mixed alphabets") << "aGk/Pz4-" << QByteArray() << false;
    QTest::newRow("white space") << "aGk\nPz4+" << QByteArray() << false;
    QTest::newRow("bad character") << "aGk*" << QByteArray() << false;
    QTest::newRow("inner padding") << "aG=k" << QByteArray() << false;
    QTest::newRow("three pads") << "a===" << QByteArray() << false;
    // Five characters leave one over after a group of four. It carries 6 bits, too few for a byte,
    // so no encoder produces this length.
    QTest::newRow("impossible length") << "aGkhP" << QByteArray() << false;
    // Three characters need exactly one pad to fill the group of four; with two the length is 5.
    QTest::newRow("pad length mismatch") << "aGk==" << QByteArray() << false;
    QTest::newRow("non-ascii") << QStringLiteral("aGk\u00e9") << QByteArray() << false;
}

void TstAttachmentCore::strictBase64()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    // Either way out is checked against the row: a result is right only for valid text, an
    // exception only for invalid text.
    try {
        const QByteArray out = decodeBase64Strict(text);
        QVERIFY2(valid, "accepted invalid base64");
        QCOMPARE(out, bytes);
    } catch (const AppException& e) {
        QVERIFY2(!valid, qPrintable(e.message()));
        QVERIFY(e.message().startsWith(QStringLiteral("The attachment data is not valid base64")));
    }
}

void TstAttachmentCore::strictBase64RoundTrips()
{
    // The fixed seed makes every run use the same data, so a failure can be repeated.
    QRandomGenerator random(42);
    // Holds both alphabets together with the pad, a space, a line break and a star, so the random
    // texts mix legal and illegal characters.
    const QByteArray alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/-_= \n*";
    for (int i = 0; i < 2000; ++i) {
        // Lengths run from 0 to 39 and so cover each remainder by three, which decides how many
        // pads the encoding needs.
        QByteArray bytes(random.bounded(40), Qt::Uninitialized);
        for (char& c : bytes)
            c = char(random.bounded(256));
        for (QByteArray::Base64Options options : {QByteArray::Base64Options(QByteArray::Base64Encoding), QByteArray::Base64Options(QByteArray::Base64UrlEncoding),
                             QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals}) {
            QCOMPARE(decodeBase64Strict(QString::fromLatin1(bytes.toBase64(options))), bytes);
        }
        // Any text either decodes or is refused with the clear error; nothing else.
        QString garbage;
        for (int n = random.bounded(12); n > 0; --n)
            garbage += QChar(alphabet[random.bounded(int(alphabet.size()))]);
        // Only AppException is caught. Any other exception leaves the function and fails the test.
        try {
            (void)decodeBase64Strict(garbage);
        } catch (const AppException&) {
        }
    }
}

void TstAttachmentCore::cacheSharesOneDownload()
{
    ManualDownloads downloads;
    downloads.immediate = false;
    auto& cache = AttachmentCache::instance();
    auto first = cache.load(attachment("x"), downloads.operation());
    auto second = cache.load(attachment("x"), downloads.operation());
    // Both loads have been asked for and nothing has finished yet, so the second must have joined
    // the first one's download.
    QCOMPARE(downloads.calls.value("x"), 1);
    downloads.pending["x"]->finish();
    QCOMPARE(waitTask(std::move(first)).bytes, QByteArray("bytes of x"));
    QCOMPARE(waitTask(std::move(second)).bytes, QByteArray("bytes of x"));
    // Finished entries are served without a new download.
    QCOMPARE(waitTask(cache.load(attachment("x"), downloads.operation())).bytes, QByteArray("bytes of x"));
    // The downloads are still set to wait, so a new one would have hung here instead of returning
    // bytes.
    QCOMPARE(downloads.calls.value("x"), 1);
    QVERIFY(cache.contains("m1/x"));
}

void TstAttachmentCore::cacheDropsTheOldestBeyondForty()
{
    ManualDownloads downloads;
    auto& cache = AttachmentCache::instance();
    // One more than the cache holds: ids 0 to 40 are loaded, and adding the last pushes out "0".
    for (int i = 0; i < 41; ++i)
        waitTask(cache.load(attachment(QString::number(i)), downloads.operation()));
    QCOMPARE(cache.size(), AttachmentCache::maxEntries);
    QVERIFY(!cache.contains("m1/0"));
    // Loading "0" again needs a second download and pushes out "1", which makes "2" the oldest
    // entry. Using "2" then leaves "3" as the oldest, and that is the one "new" replaces.
    waitTask(cache.load(attachment("0"), downloads.operation()));
    QCOMPARE(downloads.calls.value("0"), 2);
    // A use moves an entry to the newest end: "2" survives the next addition, "3" does not.
    waitTask(cache.load(attachment("2"), downloads.operation()));
    waitTask(cache.load(attachment("new"), downloads.operation()));
    QVERIFY(cache.contains("m1/2"));
    QVERIFY(!cache.contains("m1/3"));
    QCOMPARE(downloads.calls.value("2"), 1);
}

void TstAttachmentCore::failedDownloadLeavesNoEntry()
{
    ManualDownloads downloads;
    downloads.immediate = false;
    auto& cache = AttachmentCache::instance();
    auto first = cache.load(attachment("x"), downloads.operation());
    auto second = cache.load(attachment("x"), downloads.operation());
    // Must be set before finish(), because the download looks for it as soon as it goes on. Both
    // waiting callers then get the same failure.
    downloads.pending["x"]->error = QStringLiteral("Gmail said no.");
    downloads.pending["x"]->finish();
    QVERIFY_THROWS_EXCEPTION(AppException, waitTask(std::move(first)));
    QVERIFY_THROWS_EXCEPTION(AppException, waitTask(std::move(second)));
    QVERIFY(!cache.contains("m1/x"));
    downloads.immediate = true;
    // The failure was not kept, so asking again starts a fresh download, the second for this id.
    QCOMPARE(waitTask(cache.load(attachment("x"), downloads.operation())).bytes, QByteArray("bytes of x"));
    QCOMPARE(downloads.calls.value("x"), 2);
}

void TstAttachmentCore::embeddedDataSkipsTheCache()
{
    ManualDownloads downloads;
    MailAttachment a = attachment("x", "n.txt", "text/plain");
    a.embeddedData = QStringLiteral("aGk_Pz4");  // url-safe, padding missing
    const DownloadedAttachment d = waitTask(AttachmentCache::instance().load(a, downloads.operation()));
    // Seven characters give five bytes: three from the group of four and two from the remaining
    // three.
    QCOMPARE(d.bytes, QByteArray("hi?\?>"));
    QCOMPARE(d.filename, QStringLiteral("n.txt"));
    QCOMPARE(d.mimeType, QStringLiteral("text/plain"));
    // The bytes came with the mail itself, so there was nothing to fetch and nothing worth keeping
    // in the cache.
    QCOMPARE(downloads.calls.value("x"), 0);
    QCOMPARE(AttachmentCache::instance().size(), 0);
}

void TstAttachmentCore::badEmbeddedDataFailsClearly()
{
    MailAttachment a = attachment("x");
    a.embeddedData = QStringLiteral("not base64!");
    try {
        // No download function is passed, so the error can only come from decoding; embedded data
        // must never lead to a download attempt.
        waitTask(AttachmentCache::instance().load(a, nullptr));
        QFAIL("decoded invalid data");
    } catch (const AppException& e) {
        QVERIFY(e.message().contains(QStringLiteral("not valid base64")));
    }
}

void TstAttachmentCore::saveNumbersInsteadOfOverwriting()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/Downloads";
    // The folder does not exist yet, so the first save also has to create it.
    QCOMPARE(AttachmentFiles::saveWithoutOverwriting(folder, "report.pdf", "one"), folder + "/report.pdf");
    QCOMPARE(AttachmentFiles::saveWithoutOverwriting(folder, "report.pdf", "two"), folder + "/report (1).pdf");
    QCOMPARE(AttachmentFiles::saveWithoutOverwriting(folder, "report.pdf", "three"), folder + "/report (2).pdf");
    QFile f(folder + "/report.pdf");
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The first file still holds its own content after two more saves under the same name.
    QCOMPARE(f.readAll(), QByteArray("one"));
    QCOMPARE(modeOf(folder + "/report (1).pdf"), mode_t(0600));
}

void TstAttachmentCore::saveSkipsPlantedLinks()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/Downloads";
    QDir().mkpath(folder);
    // A dangling link and a link to a file at the first two names.
    QVERIFY(QFile::link(dir.path() + "/nowhere", folder + "/a.txt"));
    const LinkedFile linked(folder + "/a (1).txt");
    QVERIFY(linked.planted());
    // A dangling link counts as a taken name, although a plain check for existence follows it and
    // finds nothing. Both links are passed over and the third name is used.
    QCOMPARE(AttachmentFiles::saveWithoutOverwriting(folder, "a.txt", "new"), folder + "/a (2).txt");
    // Writing through the dangling link would have created this file.
    QVERIFY(!QFile::exists(dir.path() + "/nowhere"));
    QCOMPARE(linked.targetFault(), QString());
}

void TstAttachmentCore::previewFilesArePrivate()
{
    QTemporaryDir dir;
    const QString folder = AttachmentFiles::previewFolder(dir.path());
    QCOMPARE(folder, dir.path() + "/mirl_mail_attachments");
    const QString path = AttachmentFiles::writePrivateFile(folder, "f-a.pdf", "first");
    QCOMPARE(path, folder + "/f-a.pdf");
    // Only the owner may enter the folder, and only the owner may read or write the file in it.
    QCOMPARE(modeOf(folder), mode_t(0700));
    QCOMPARE(modeOf(path), mode_t(0600));
    // Written again: replaced whole, no leftovers.
    AttachmentFiles::writePrivateFile(folder, "f-a.pdf", "second");
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("second"));
    // Hidden files are counted too, so a temporary file left behind under a dotted name would be
    // noticed.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
    // A name that leads out of the folder is refused with an exception and not cleaned up, so
    // callers have to pass a finished file name.
    QVERIFY_THROWS_EXCEPTION(AppException, AttachmentFiles::writePrivateFile(folder, "../x", "no"));
}

void TstAttachmentCore::previewDoesNotFollowPlantedLink()
{
    QTemporaryDir dir;
    const QString folder = AttachmentFiles::previewFolder(dir.path());
    // The folder has to be there before a link can be placed inside it.
    AttachmentFiles::ensurePrivateFolder(folder);
    const LinkedFile linked(folder + "/f-a.pdf");
    QVERIFY(linked.planted());
    // Unlike a save, a preview keeps its name: the link is replaced by a new file instead of being
    // passed over.
    QCOMPARE(AttachmentFiles::writePrivateFile(folder, "f-a.pdf", "preview"), folder + "/f-a.pdf");
    QCOMPARE(linked.replaceFault(), QString());
}

void TstAttachmentCore::previewFolderLinkIsReplaced()
{
    QTemporaryDir dir;
    const QString elsewhere = dir.path() + "/elsewhere";
    QDir().mkpath(elsewhere);
    const QString folder = AttachmentFiles::previewFolder(dir.path());
    QVERIFY(QFile::link(elsewhere, folder));
    AttachmentFiles::writePrivateFile(folder, "f-a.pdf", "preview");
    // Both checks are needed, because isDir() follows links and would also be true for a link to a
    // folder.
    QVERIFY(!QFileInfo(folder).isSymLink());
    QVERIFY(QFileInfo(folder).isDir());
    // Nothing may have been written through the link into the folder it pointed to.
    QVERIFY(QDir(elsewhere).isEmpty());
    QCOMPARE(modeOf(folder), mode_t(0700));
}

// The caller owns the returned object; main() keeps it in a unique_ptr for the length of its run.
QObject* newAttachmentCoreTests()
{
    return new TstAttachmentCore;
}

#include "tst_attachment_core.moc"
