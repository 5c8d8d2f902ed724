/*
 * Runs the scheduled-send and reminder services of one or more devices against scripted Drive
 * folders on a hand-moved clock. Rig holds what devices share, and device() builds clients, stores
 * and services on top of it. Requests reach ScriptedDrive through the transport's handler; it
 * answers Drive addresses and passes on others, so Gmail calls need replies of their own. The
 * access token links a request to its account: ReadySessions builds it from the address and
 * ScriptedDrive reads it back. A Rig must outlive its devices, since their account loaders point
 * to it.
 */
#pragma once

#include "fake_file_ops.h"
#include "manual_clock.h"
#include "memory_secure_store.h"
#include "scripted_http_transport.h"
#include "test_async.h"

#include "google/drive_app_data_records.h"
#include "google/gmail_quota_budget.h"
#include "google/gmail_rate_limited_client.h"
#include "google/gmail_service.h"
#include "google/google_session_provider.h"
#include "mail/reminder_service.h"
#include "mail/scheduled_send_service.h"
#include "models/mail_models.h"
#include "storage/reminder_store.h"
#include "storage/scheduled_send_store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>

inline const QString kAda = QStringLiteral("ada@example.com");
inline const QString kBob = QStringLiteral("bob@example.com");
inline const QString kGmail = QStringLiteral("https://gmail.googleapis.com/gmail/v1/users/me/");
// Where messages travel: drafts and sends with their content.
inline const QString kGmailUpload = QStringLiteral("https://gmail.googleapis.com/upload/gmail/v1/users/me/");
inline const QString kDriveFiles = QStringLiteral("https://www.googleapis.com/drive/v3/files");
inline const QString kDriveUpload = QStringLiteral("https://www.googleapis.com/upload/drive/v3/files");

// Ready sessions for the given accounts.
class ReadySessions final : public GoogleSessionProvider
{
public:
    QStringList emails;

    QCoro::Task<QList<GoogleAuthSession>> loadSessions() override
    {
        QList<GoogleAuthSession> list;
        for (const QString& email : emails) {
            GoogleAuthSession s;
            s.email = email;
            s.name = email;
            // ScriptedDrive finds the account by the text after "tok-", so the two must change
            // together.
            s.accessToken = QStringLiteral("tok-") + email;
            s.refreshToken = QStringLiteral("refresh");
            list.append(s);
        }
        co_return list;
    }
    // Hands the session back unchanged, so no token refresh takes place.
    QCoro::Task<GoogleAuthSession> validSession(GoogleAuthSession session) override { co_return session; }
};

// The application-data folders of every account as scripted answers: the
// listing, download, upload and delete calls that DriveAppDataRecords makes.
struct ScriptedDrive
{
    struct File
    {
        QString account;
        QString id;
        QString name;
        QByteArray content;
    };
    QList<File> files;
    // Shared by all accounts and not lowered on removal, so an id is not used twice.
    int nextId = 1;
    // Asked first; an answer stands in for the folder's own.
    std::function<std::optional<ScriptedReply>(const HttpRequest&)> fault;

    // Adds a file even when the owner has one of that name; Drive, too, allows equal names, and a
    // listing then shows both.
    QString add(const QString& owner, const QString& name, const QByteArray& content)
    {
        const QString id = QStringLiteral("f") + QString::number(nextId++);
        files.append(File{owner, id, name, content});
        return id;
    }
    // Looks across all accounts and returns copies, so changing a result leaves the folder as it
    // was.
    QList<File> named(const QString& prefix) const
    {
        QList<File> out;
        for (const File& f : files)
            if (f.name.startsWith(prefix))
                out.append(f);
        return out;
    }
    bool remove(const QString& id)
    {
        return files.removeIf([&](const File& f) { return f.id == id; }) > 0;
    }

    // /drive/v3/files/f3 gives "f3"; the listing and upload addresses give an empty string, which
    // answer() uses to tell a download from a listing.
    static QString idOf(const HttpRequest& request)
    {
        const QString path = request.url.path();
        const QString base = QStringLiteral("/drive/v3/files/");
        return path.startsWith(base) ? path.mid(base.size()) : QString();
    }

    // Tries the fault first, then a delete, then an upload; what remains is a download if the path
    // names an id and a listing if not.
    std::optional<ScriptedReply> answer(const HttpRequest& request)
    {
        const QString url = request.url.toString(QUrl::FullyEncoded);
        // Uploads go to a different path, so both prefixes are checked. No value means the request
        // is not for Drive.
        if (!url.startsWith(kDriveFiles) && !url.startsWith(kDriveUpload))
            return std::nullopt;
        if (fault)
            if (auto reply = fault(request))
                return reply;
        // Each account's token names it.
        QString account;
        for (const auto& [name, value] : request.headers)
            if (name == "Authorization")
                account = QString::fromUtf8(value).section(QStringLiteral("tok-"), 1);
        if (request.method == "DELETE") {
            return ScriptedReply::json(remove(idOf(request)) ? 204 : 404, "");
        }
        if (request.method == "POST") {
            const QList<QByteArray> parts = request.body.split('\n');
            // Part bodies follow the blank lines: metadata, then the record.
            QList<QByteArray> bodies;
            // Takes the first line after a blank one, so the metadata and the record must each be
            // a single line, as compact JSON is. Trimming removes the carriage return left by the
            // split.
            for (qsizetype i = 1; i < parts.size(); ++i)
                if (parts[i - 1].trimmed().isEmpty() && !parts[i].trimmed().isEmpty())
                    bodies.append(parts[i].trimmed());
            // value() gives empty bytes when a part is absent, so a short body adds a nameless
            // file instead of reading past the list.
            const QString name = QJsonDocument::fromJson(bodies.value(0)).object().value(u"name").toString();
            const QString id = add(account, name, bodies.value(1));
            return ScriptedReply::json(200, "{\"id\":\"" + id.toUtf8() + "\"}");
        }
        const QString id = idOf(request);
        if (!id.isEmpty()) {
            for (const File& f : files)
                if (f.id == id)
                    return ScriptedReply::json(200, f.content);
            return ScriptedReply::json(404, "{}");
        }
        const QString q = QUrlQuery(request.url).queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
        // Two forms of query are told apart: "name = '...'" wants the whole name, and anything
        // else matches names containing the quoted text.
        const bool exact = q.startsWith(QStringLiteral("name = '"));
        const qsizetype open = q.indexOf(u'\'');
        // For name = 'abc' the quotes are at 7 and 11, so this takes 11 - 7 - 1 = 3 characters
        // from 8: abc.
        const QString wanted = q.mid(open + 1, q.indexOf(u'\'', open + 1) - open - 1);
        QByteArray body = "{\"files\":[";
        bool first = true;
        for (const File& f : files) {
            if (f.account != account || (exact ? f.name != wanted : !f.name.contains(wanted)))
                continue;
            // The id doubles as the modified time, giving files distinct, repeatable values. They
            // compare as text, so f10 comes before f9.
            body += (first ? "" : ",") + QByteArray("{\"id\":\"") + f.id.toUtf8() + "\",\"name\":\"" + f.name.toUtf8()
                    + "\",\"modifiedTime\":\"" + f.id.toUtf8() + "\"}";
            first = false;
        }
        return ScriptedReply::json(200, body + "]}");
    }
};

// One device: its own Gmail and Drive clients, local lists and services,
// over the rig's transport, clock and Drive.
struct Device
{
    // Members are destroyed from last to first: the services go before the stores and clients they
    // refer to, and the folder goes last.
    QTemporaryDir folder;
    MemorySecureStore secure;
    FakeFileOps fileOps;
    std::unique_ptr<GmailService> gmail;
    std::unique_ptr<DriveAppDataRecords> records;
    std::unique_ptr<ScheduledSendStore> sendStore;
    std::unique_ptr<ReminderStore> reminderStore;
    std::unique_ptr<ScheduledSendService> sends;
    std::unique_ptr<ReminderService> reminders;
};

struct Rig
{
    ManualClock clock;
    std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>(&clock);
    // Shared by the Gmail and Drive clients of every device, so they draw on the same quota.
    GmailQuotaBudget budget{clock};
    ReadySessions sessions;
    ScriptedDrive drive;
    // Ada alone is loaded by default though both have sessions; a test adds Bob here when it needs
    // him.
    QStringList accountIds{kAda};
    int accountLoads = 0;

    Rig()
    {
        sessions.emails = {kAda, kBob};
        // The handler keeps a pointer to this Rig, so the Rig must not be moved or copied after
        // construction.
        transport->handler = [this](const HttpRequest& request) { return drive.answer(request); };
    }

    std::unique_ptr<Device> device()
    {
        auto d = std::make_unique<Device>();
        auto gmailClient = std::make_unique<GmailRateLimitedClient>(transport, clock, budget);
        // A fixed value makes whatever the client derives from chance the same on each run.
        gmailClient->setRandomSource([] { return 0.5; });
        d->gmail = std::make_unique<GmailService>(sessions, std::move(gmailClient));
        d->gmail->setWriteClock(clock);
        d->records = std::make_unique<DriveAppDataRecords>(
            sessions, std::make_unique<GmailRateLimitedClient>(transport, clock, budget));
        d->sendStore = std::make_unique<ScheduledSendStore>(d->folder.path(), d->secure, d->fileOps);
        d->reminderStore = std::make_unique<ReminderStore>(d->secure);
        // A plain lambda that calls a static coroutine: the Rig pointer is copied into the
        // coroutine's own frame, so it stays valid even if the lambda is gone before the task
        // ends.
        auto loader = [this]() { return accounts(this); };
        // The services take the clients and stores by reference, so those are built first. They
        // live on the heap, so returning the device does not move them.
        d->sends = std::make_unique<ScheduledSendService>(*d->gmail, *d->sendStore, loader, *d->records, clock);
        d->reminders = std::make_unique<ReminderService>(*d->gmail, *d->reminderStore, loader, *d->records, clock);
        return d;
    }

    static QCoro::Task<QStringList> accounts(Rig* rig)
    {
        ++rig->accountLoads;
        QStringList ids = rig->accountIds;
        co_return ids;
    }

    int count(const QByteArray& method, const QString& urlPrefix) const
    {
        int n = 0;
        // The comparison adds 1 or 0. Addresses are compared fully encoded, so the prefix must be
        // written that way too; kGmail does not match uploads, which have their own prefix.
        for (const HttpRequest& r : transport->requests)
            n += r.method == method && r.url.toString(QUrl::FullyEncoded).startsWith(urlPrefix);
        return n;
    }
    // Keeps the order of sending, so the first entry is the earliest match.
    QList<HttpRequest> sentTo(const QByteArray& method, const QString& urlPrefix) const
    {
        QList<HttpRequest> out;
        for (const HttpRequest& r : transport->requests)
            if (r.method == method && r.url.toString(QUrl::FullyEncoded).startsWith(urlPrefix))
                out.append(r);
        return out;
    }
};

inline QJsonObject jsonOf(const QByteArray& bytes)
{
    // Broken JSON or a value that is not an object gives an empty object.
    return QJsonDocument::fromJson(bytes).object();
}

// The JSON metadata part of a multipart upload (the first part).
inline QJsonObject uploadMetadataOf(const QByteArray& body)
{
    // The first blank line ends the part's headers, and adding 4 skips its CR LF CR LF. The part
    // runs up to the next line starting with "--", the boundary.
    const qsizetype start = body.indexOf("\r\n\r\n") + 4;
    return jsonOf(body.mid(start, body.indexOf("\r\n--", start) - start));
}

// Pass nullopt for a thread with no known last message. The reference differs from the last
// message id, so a test can tell the two apart in a reply.
inline MailThreadPtr threadNamed(const QString& id, std::optional<QString> lastMessageId = QStringLiteral("<last@x.com>"))
{
    auto t = std::make_shared<MailThread>(id, QStringLiteral("Ann"), QStringLiteral("ann@x.com"), QStringLiteral("Plans"),
                                          QStringLiteral("snippet"), QStringLiteral("summary"), QStringLiteral("9:00 AM"));
    t->lastMessageId = std::move(lastMessageId);
    t->references = QStringLiteral("<first@x.com>");
    return t;
}

inline ComposeDraft draftTo(const QString& to, const QString& subject)
{
    ComposeDraft d;
    d.to = to;
    d.subject = subject;
    d.body = QStringLiteral("Hello");
    // Matches the account a Rig loads by default; a draft for Bob needs this changed.
    d.accountId = kAda;
    return d;
}
