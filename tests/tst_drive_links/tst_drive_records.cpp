/*
 * Tests DriveAppDataRecords, which stores small JSON records as files in Drive's app data folder.
 * The first group plays scripted HTTP replies to it through Rig and compares the requests it
 * sends; the integration group runs it over HTTP against a fake server started by Live. Scripted
 * replies for the same URL prefix are used up in the order they were added, so the order of the
 * on() calls is part of a test. waitTask runs a coroutine to its end, and failureOf turns a thrown
 * error into text and status that can be compared. Live swaps the process-wide endpoints and puts
 * them back when it is destroyed.
 */
#include "drive_links_support.h"
#include "manual_clock.h"
#include "scripted_http_transport.h"
#include "test_async.h"

#include "fake_drive.h"
#include "fake_google_server.h"
#include "fake_oauth.h"

#include "platform/google_endpoints.h"
#include "google/drive_app_data_records.h"
#include "google/gmail_quota_budget.h"
#include "models/gmail_service_exception.h"

#include <QJsonDocument>
#include <QTest>

namespace {

const QString kAccount = QStringLiteral("ada@example.com");
const QString kFiles = QStringLiteral("https://www.googleapis.com/drive/v3/files");
// The URL of the first page of a listing for the prefix send-, encoded as it is sent: %27 is the
// apostrophe around the search text, %3D the equals sign, %2C a comma. Later pages add &pageToken=
// at the end.
const QString kListSend = kFiles
                          + QStringLiteral("?spaces=appDataFolder&q=name+contains+%27send-%27+and+trashed+%3D+false"
                                           "&fields=nextPageToken%2Cfiles%28id%2Cname%2CmodifiedTime%29&pageSize=1000");

// Fully encoded, so that a comparison also covers the escaping. The default form of toString would
// decode part of it and hide a difference.
QString url(const HttpRequest& request) { return request.url.toString(QUrl::FullyEncoded); }

// Builds the reply body of a file listing from id, name and modification time. Nothing is escaped,
// so the values must not hold quotes or backslashes. With {"a", "send-1", "t1"} and next "P2" it
// gives {"files":[{"id":"a","name":"send-1","modifiedTime":"t1"}],"nextPageToken":"P2"}. An empty
// next leaves the token out, which marks the last page.
QByteArray listing(const QList<std::tuple<QString, QString, QString>>& files, const QString& next = QString())
{
    QByteArray out = "{\"files\":[";
    for (qsizetype i = 0; i < files.size(); ++i) {
        const auto& [id, name, modified] = files[i];
        if (i > 0)
            out += ',';
        out += "{\"id\":\"" + id.toUtf8() + "\",\"name\":\"" + name.toUtf8() + "\",\"modifiedTime\":\""
               + modified.toUtf8() + "\"}";
    }
    out += "]";
    if (!next.isEmpty())
        out += ",\"nextPageToken\":\"" + next.toUtf8() + "\"";
    return out + "}";
}

// alt=media asks Drive for the content of the file; the same URL without it would return the
// metadata.
QString mediaUrl(const QString& id) { return kFiles + u'/' + id + QStringLiteral("?alt=media"); }

// A client over a scripted transport.
struct Rig
{
    // The order of these members matters. The clock, the budget and the sessions are handed to
    // members declared below them, so they must be built earlier, and they are destroyed later
    // because destruction runs in reverse.
    ManualClock clock;
    std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>(&clock);
    GmailQuotaBudget budget{clock};
    StoredSessions sessions;
    DriveAppDataRecords records{sessions, std::make_unique<GmailRateLimitedClient>(transport, clock, budget)};

    Rig() { sessions.add(kAccount); }
};

// Runs the task and returns the message of what it threw. The status is written just for a
// GmailServiceException, so a caller can fill it beforehand to see whether it was replaced.
// Success gives a text of its own, because an empty string could also be the message of an error.
QString failureOf(QCoro::Task<> task, std::optional<int>* status = nullptr)
{
    try {
        waitTask(std::move(task));
    } catch (const GmailServiceException& e) {
        if (status)
            *status = e.statusCode();
        return e.message();
    } catch (const AppException& e) {
        return e.message();
    }
    return QStringLiteral("<no failure>");
}

// Drops the records so that the call fits failureOf, which takes a task without a result. The
// strings are taken by value because the task may still be suspended when the caller's temporaries
// are gone; copies live in the coroutine's own frame.
QCoro::Task<> listing(DriveAppDataRecords& records, QString account, QString prefix)
{
    co_await records.list(account, prefix);
}

QCoro::Task<> putting(DriveAppDataRecords& records, QString account, QString name, QByteArray json)
{
    co_await records.put(account, name, json);
}

// The bool answer of claim is dropped here, so a won and a lost claim look the same to failureOf,
// and just a thrown error shows.
QCoro::Task<> claiming(DriveAppDataRecords& records, QString account, QString id)
{
    co_await records.claim(account, id);
}

}  // namespace

// Qt Test runs the private slots as tests in the order of their declaration. A slot ending in
// _data is not a test but fills the rows for the slot with the same name.
class TstDriveRecords : public QObject
{
    Q_OBJECT

private slots:
    void quoting_data();
    void quoting();
    void putSendsExactRequestsUploadFirst();
    void listPagesAndKeepsPrefixMatchesOnly();
    void listEscapesThePrefix();
    void unchangedRecordIsNotDownloadedTwice();
    void goneOrBrokenRecords();
    void listOfNonObjectFailsTheListing();
    void claimAnswers();
    void errorWording();
    void refusedTokenIsRenewedOnce();
    void missingSessionSendsNothing();
    void recordsOfAnotherAccountOrNameAreSkipped();

    void integrationClaimOnceAcrossDevices();
    void integrationPutReplacesOlderCopies();
    void integrationListsAcrossPages();
    void integrationFullDriveIsToldOnce();
};

void TstDriveRecords::quoting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "send-" << "send-";
    QTest::newRow("apostrophe") << "it's" << "it\\'s";
    QTest::newRow("backslash") << "a\\b" << "a\\\\b";
    // The two characters \' become the four characters \\\': the backslash is doubled and the
    // apostrophe gets one of its own. This row pins the order of the two replacements. Escaping
    // the apostrophe first and doubling backslashes afterwards would also double the new one and
    // give five characters.
    QTest::newRow("backslash before apostrophe") << "\\'" << "\\\\\\'";
}

// Search text stands between apostrophes in Drive's query language, so an unescaped apostrophe
// would end the text early and break the query.
void TstDriveRecords::quoting()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(DriveAppDataRecords::quoted(text), expected);
}

// put works in three steps: it looks up the ids of files that already have the name, uploads the
// new file, then deletes the files it found. With the upload first, a failed upload leaves the
// older copy in place; the price is that duplicates exist for a moment.
void TstDriveRecords::putSendsExactRequestsUploadFirst()
{
    Rig rig;
    rig.transport->on("GET", kFiles + QStringLiteral("?spaces"),
                      ScriptedReply::json(200, R"({"files":[{"id":"old1"},{"id":"old2"}]})"));
    rig.transport->on("POST", QStringLiteral("https://www.googleapis.com/upload/drive/v3/files"),
                      ScriptedReply::json(200, R"({"id":"new"})"));
    rig.transport->on("DELETE", kFiles + QStringLiteral("/old1"), ScriptedReply::json(204, ""));
    // A 404 means the old copy is already gone, for instance because another device removed it
    // after the lookup. put must take that as done; if it threw, waitTask below would throw too.
    rig.transport->on("DELETE", kFiles + QStringLiteral("/old2"), ScriptedReply::json(404, ""));

    waitTask(rig.records.put(kAccount, QStringLiteral("send-ada@example.com:17"),
                             R"({"id":"ada@example.com:17","sent":false})"));

    const QList<HttpRequest>& sent = rig.transport->requests;
    QCOMPARE(sent.size(), 4);
    QCOMPARE(sent[0].method, QByteArray("GET"));
    // The lookup compares the whole name with =, where a listing uses contains. A record whose
    // longer name begins the same way is therefore not among the files to delete. The ids are
    // enough for that, so no other field is requested.
    QCOMPARE(url(sent[0]), kFiles + QStringLiteral("?spaces=appDataFolder&q=name+%3D+%27send-ada%40example.com%3A17%27"
                                                   "+and+trashed+%3D+false&fields=files%28id%29"));
    QCOMPARE(sent[1].method, QByteArray("POST"));
    QCOMPARE(url(sent[1]),
             QStringLiteral("https://www.googleapis.com/upload/drive/v3/files?uploadType=multipart&fields=id"));
    QCOMPARE(sent[1].headers,
             (HttpHeaders{{"Authorization", "Bearer ya29.token"},
                          {"Content-Type", "multipart/related; boundary=mirl-mail-record"}}));
    // Compared byte for byte. The first part is the metadata, whose parents entry puts the file
    // into the app data folder; the second is the record exactly as it was passed in. A blank line
    // ends the headers of a part, and the last boundary carries two extra dashes. The boundary
    // text must equal the one in the Content-Type header above.
    QCOMPARE(sent[1].body, QByteArray("--mirl-mail-record\r\n"
                                      "Content-Type: application/json; charset=UTF-8\r\n"
                                      "\r\n"
                                      "{\"name\":\"send-ada@example.com:17\",\"parents\":[\"appDataFolder\"]}\r\n"
                                      "--mirl-mail-record\r\n"
                                      "Content-Type: application/json; charset=UTF-8\r\n"
                                      "\r\n"
                                      "{\"id\":\"ada@example.com:17\",\"sent\":false}\r\n"
                                      "--mirl-mail-record--\r\n"));
    QCOMPARE(sent[2].method, QByteArray("DELETE"));
    QCOMPARE(url(sent[2]), kFiles + QStringLiteral("/old1"));
    QCOMPARE(url(sent[3]), kFiles + QStringLiteral("/old2"));
    // Requests without a body carry the token and no Content-Type.
    for (const HttpRequest& r : sent) {
        if (r.method != "POST")
            QCOMPARE(r.headers, (HttpHeaders{{"Authorization", "Bearer ya29.token"}}));
    }
    QVERIFY(rig.transport->unexpected.isEmpty());
}

void TstDriveRecords::listPagesAndKeepsPrefixMatchesOnly()
{
    Rig rig;
    // The name resend-2 contains send- but does not begin with it, so list has to check the prefix
    // itself before it downloads. A download of x would be a seventh request and has no scripted
    // reply.
    rig.transport->on("GET", kFiles + QStringLiteral("?spaces"),
                      ScriptedReply::json(200, listing({{"a", "send-1", "t1"}, {"x", "resend-2", "t1"}}, "P2")));
    rig.transport->on("GET", kFiles + QStringLiteral("?spaces"),
                      ScriptedReply::json(200, listing({{"b", "send-2", "t1"}}, "P3")));
    // No page token in this reply, which ends the paging.
    rig.transport->on("GET", kFiles + QStringLiteral("?spaces"), ScriptedReply::json(200, listing({{"c", "send-3", "t1"}})));
    // The content names the id it belongs to, so the check on records[2] also shows that contents
    // are not mixed up between records.
    for (const QString id : {"a", "b", "c"})
        rig.transport->on("GET", mediaUrl(id), ScriptedReply::json(200, "{\"n\":\"" + id.toUtf8() + "\"}"));

    const QList<SharedRecord> records = waitTask(rig.records.list(kAccount, QStringLiteral("send-")));

    QCOMPARE(records.size(), 3);
    QCOMPARE(records[0].id, QStringLiteral("a"));
    QCOMPARE(records[1].id, QStringLiteral("b"));
    QCOMPARE(records[2].id, QStringLiteral("c"));
    QCOMPARE(records[2].json.value(QStringLiteral("n")).toString(), QStringLiteral("c"));
    const QList<HttpRequest>& sent = rig.transport->requests;
    // Three pages and three downloads.
    QCOMPARE(sent.size(), 6);
    QCOMPARE(url(sent[0]), kListSend);
    QCOMPARE(url(sent[1]), kListSend + QStringLiteral("&pageToken=P2"));
    QCOMPARE(url(sent[2]), kListSend + QStringLiteral("&pageToken=P3"));
    // All pages are read before the first content is fetched, so the fourth request is the first
    // download.
    QCOMPARE(url(sent[3]), mediaUrl("a"));
    QVERIFY(rig.transport->unexpected.isEmpty());
    QCOMPARE(rig.sessions.loads, 1);  // one authorisation serves the whole listing
}

void TstDriveRecords::listEscapesThePrefix()
{
    Rig rig;
    rig.transport->on("GET", kFiles, ScriptedReply::json(200, R"({"files":[]})"));
    // The prefix it's\x is escaped twice. Quoting for Drive gives it\'s\\x, then the URL encoding
    // turns each backslash into %5C and the apostrophe into %27, which makes it%5C%27s%5C%5Cx.
    QVERIFY(waitTask(rig.records.list(kAccount, QStringLiteral("it's\\x"))).isEmpty());
    QCOMPARE(url(rig.transport->requests.at(0)),
             kFiles + QStringLiteral("?spaces=appDataFolder&q=name+contains+%27it%5C%27s%5C%5Cx%27+and+trashed+%3D+false"
                                     "&fields=nextPageToken%2Cfiles%28id%2Cname%2CmodifiedTime%29&pageSize=1000"));
}

void TstDriveRecords::unchangedRecordIsNotDownloadedTwice()
{
    Rig rig;
    // The two listings differ in the modification time alone, 08:00 against 08:05. That time
    // decides whether a cached content may still be used.
    const QByteArray first = listing({{"a", "send-1", "2026-03-02T08:00:00.000Z"}});
    const QByteArray changed = listing({{"a", "send-1", "2026-03-02T08:05:00.000Z"}});
    rig.transport->on("GET", kListSend, ScriptedReply::json(200, first));
    rig.transport->on("GET", kListSend, ScriptedReply::json(200, first));
    rig.transport->on("GET", kListSend, ScriptedReply::json(200, changed));
    rig.transport->on("GET", mediaUrl("a"), ScriptedReply::json(200, R"({"v":1})"));
    rig.transport->on("GET", mediaUrl("a"), ScriptedReply::json(200, R"({"v":2})"));

    // The first call costs a listing and a download, the second a listing, the third both again:
    // 2, then 3, then 5 requests. The value 2 can come from the second download alone.
    QCOMPARE(waitTask(rig.records.list(kAccount, QStringLiteral("send-"))).at(0).json.value("v").toInt(), 1);
    QCOMPARE(waitTask(rig.records.list(kAccount, QStringLiteral("send-"))).at(0).json.value("v").toInt(), 1);
    QCOMPARE(rig.transport->requests.size(), 3);  // list, download, list
    QCOMPARE(waitTask(rig.records.list(kAccount, QStringLiteral("send-"))).at(0).json.value("v").toInt(), 2);
    QCOMPARE(rig.transport->requests.size(), 5);

    // A claim forgets the cached copy whatever its answer.
    rig.transport->on("DELETE", kFiles + QStringLiteral("/a"), ScriptedReply::json(500, ""), true);
    // The claim starts at once and stops at its first wait before a retry. That wait runs on the
    // manual clock, so the clock must be moved before failureOf waits for the result; nothing else
    // would move it.
    auto claim = claiming(rig.records, kAccount, QStringLiteral("a"));
    for (int seconds : {2, 3, 5, 9})  // a DELETE is retried like a read
        rig.clock.advance(std::chrono::seconds(seconds));
    QVERIFY(!failureOf(std::move(claim)).isEmpty());
    // The modification time is the one the cache already knew. Had the claim kept the cached copy,
    // this listing would answer 2 without a download; 3 shows that the content was fetched again.
    rig.transport->on("GET", kListSend, ScriptedReply::json(200, changed));
    rig.transport->on("GET", mediaUrl("a"), ScriptedReply::json(200, R"({"v":3})"));
    QCOMPARE(waitTask(rig.records.list(kAccount, QStringLiteral("send-"))).at(0).json.value("v").toInt(), 3);
    QVERIFY(rig.transport->unexpected.isEmpty());
}

// Two kinds of failure cost one record and not the listing: a file deleted between the listing and
// its download, and content that does not parse as JSON. The empty object is kept, because a
// record needs neither an id nor an accountId to be returned.
void TstDriveRecords::goneOrBrokenRecords()
{
    Rig rig;
    rig.transport->on("GET", kListSend,
                      ScriptedReply::json(200, listing({{"gone", "send-1", "t"}, {"junk", "send-2", "t"}, {"ok", "send-3", "t"}})));
    rig.transport->on("GET", mediaUrl("gone"), ScriptedReply::json(404, ""));
    rig.transport->on("GET", mediaUrl("junk"), ScriptedReply::json(200, "{not json"));
    rig.transport->on("GET", mediaUrl("ok"), ScriptedReply::json(200, "{}"));
    const QList<SharedRecord> records = waitTask(rig.records.list(kAccount, QStringLiteral("send-")));
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].id, QStringLiteral("ok"));
}

// Content that parses but is not an object is treated more strictly than content that does not
// parse: it ends the whole listing with an error. Record b is therefore not requested, which
// leaves one listing and one download.
void TstDriveRecords::listOfNonObjectFailsTheListing()
{
    Rig rig;
    rig.transport->on("GET", kListSend, ScriptedReply::json(200, listing({{"a", "send-1", "t"}, {"b", "send-2", "t"}})));
    rig.transport->on("GET", mediaUrl("a"), ScriptedReply::json(200, "[1,2]"));
    QVERIFY(failureOf(listing(rig.records, kAccount, QStringLiteral("send-"))).startsWith("Could not read shared record"));
    QCOMPARE(rig.transport->requests.size(), 2);  // nothing after the failure

    // A failed download of another status ends the listing with Drive's words.
    Rig second;
    second.transport->on("GET", kListSend, ScriptedReply::json(200, listing({{"a", "send-1", "t"}})));
    second.transport->on("GET", mediaUrl("a"),
                         ScriptedReply::json(403, R"({"error":{"code":403,"message":"The user does not have access."}})"));
    std::optional<int> status;
    QCOMPARE(failureOf(listing(second.records, kAccount, QStringLiteral("send-")), &status),
             QStringLiteral("Could not read shared record (403): The user does not have access."));
    QCOMPARE(status, std::optional<int>(403));
}

// Claiming a record means deleting its file, and the status tells who won: 204 is true for the
// caller that removed it, 404 is false for one that came too late. Other refusals must throw,
// because a false answer would claim that somebody else has taken the record.
void TstDriveRecords::claimAnswers()
{
    Rig rig;
    rig.transport->on("DELETE", kFiles + QStringLiteral("/f1"), ScriptedReply::json(204, ""));
    rig.transport->on("DELETE", kFiles + QStringLiteral("/f1"), ScriptedReply::json(404, ""));
    rig.transport->on("DELETE", kFiles + QStringLiteral("/f1"), ScriptedReply::json(404, ""));
    rig.transport->on("DELETE", kFiles + QStringLiteral("/f1"), ScriptedReply::json(403, R"({"error":{"message":"No"}})"));
    QVERIFY(waitTask(rig.records.claim(kAccount, QStringLiteral("f1"))));
    QVERIFY(!waitTask(rig.records.claim(kAccount, QStringLiteral("f1"))));
    QVERIFY(!waitTask(rig.records.claim(kAccount, QStringLiteral("f1"))));
    std::optional<int> status;
    // The wording of a failed claim stops after the status. Drive's own message, here No, is left
    // out, unlike in the errors of list and put.
    QCOMPARE(failureOf(claiming(rig.records, kAccount, QStringLiteral("f1")), &status),
             QStringLiteral("Could not claim shared record (403)."));
    QCOMPARE(status, std::optional<int>(403));
    QCOMPARE(rig.sessions.loads, 4);  // each claim authorises afresh
}

void TstDriveRecords::errorWording()
{
    Rig rig;
    // The last argument keeps this reply in force for the retries as well. Its error member is a
    // string and not an object with a message, so the text expected below ends right after the
    // colon.
    rig.transport->on("GET", kListSend, ScriptedReply::json(500, R"({"error":"backend"})"), true);
    std::optional<int> status;
    // Started before the clock is moved, so that the retries have a wait to be released from.
    auto list = listing(rig.records, kAccount, QStringLiteral("send-"));
    for (int seconds : {2, 3, 5, 9})  // still failing after the retries of a read
        rig.clock.advance(std::chrono::seconds(seconds));
    QCOMPARE(failureOf(std::move(list), &status), QStringLiteral("Could not list shared records (500): "));
    QCOMPARE(status, std::optional<int>(500));

    // The permanent 500 above does not catch this lookup: it is registered for a query with name
    // contains, while put asks with name =. The wider prefix used here matches it.
    rig.transport->on("GET", kFiles, ScriptedReply::json(200, R"({"files":[]})"));
    rig.transport->on("POST", QStringLiteral("https://www.googleapis.com/upload"),
                      ScriptedReply::json(400, R"({"error":{"code":400,"message":"Bad metadata"}})"));
    QCOMPARE(failureOf(putting(rig.records, kAccount, QStringLiteral("x"), "{}"), &status),
             QStringLiteral("Could not save shared record (400): Bad metadata"));
    // The store has no renewed token, so the refused one comes back unchanged and the request is
    // not sent again; one scripted reply is enough. The body is not JSON, hence no text after the
    // colon.
    rig.transport->on("GET", kFiles, ScriptedReply::json(401, "<html>"));
    QCOMPARE(failureOf(putting(rig.records, kAccount, QStringLiteral("x"), "{}"), &status),
             QStringLiteral("Could not find shared record (401): "));
    QVERIFY(rig.transport->unexpected.isEmpty());
}

void TstDriveRecords::refusedTokenIsRenewedOnce()
{
    Rig rig;
    rig.sessions.renewedToken = QStringLiteral("ya29.renewed");
    // Queued replies are handed out in order without a URL to match. The 401 makes the client ask
    // the store for a renewed session and send the same request once more with the new token.
    rig.transport->enqueue(ScriptedReply::json(401, R"({"error":{"code":401,"message":"Invalid Credentials"}})"));
    rig.transport->enqueue(ScriptedReply::json(200, listing({})));
    waitTask(listing(rig.records, kAccount, QStringLiteral("send-")));
    QCOMPARE(rig.transport->requests.size(), 2);
    QCOMPARE(url(rig.transport->requests[1]), kListSend);
    QCOMPARE(rig.transport->requests[0].header("Authorization"), QByteArray("Bearer ya29.token"));
    QCOMPARE(rig.transport->requests[1].header("Authorization"), QByteArray("Bearer ya29.renewed"));

    // Refused with the renewed token too: the renewal worked, so this is a
    // passing refusal, never a sign-out.
    rig.transport->enqueue(ScriptedReply::json(401, "{}"));
    // renewedSession changes its own copy, so the store still holds the old token and the second
    // listing meets both refusals. That adds two requests to the two above and makes four; a
    // further renewal would show as a fifth.
    rig.transport->enqueue(ScriptedReply::json(401, "{}"));
    QCOMPARE(failureOf(listing(rig.records, kAccount, QStringLiteral("send-"))),
             QStringLiteral("Google did not accept the sign-in of ada@example.com just now. Try again in a moment."));
    QCOMPARE(rig.transport->requests.size(), 4);
    QVERIFY(rig.transport->unexpected.isEmpty());
}

void TstDriveRecords::missingSessionSendsNothing()
{
    Rig rig;
    const QString other = QStringLiteral("Ada@example.com");  // letter case counts
    const QString expected = QStringLiteral("No saved Google session for Ada@example.com.");
    // Starts as 0 so that the empty value checked below proves the status was written. A failure
    // before any request has no HTTP status to report.
    std::optional<int> status = 0;
    QCOMPARE(failureOf(listing(rig.records, other, QStringLiteral("send-")), &status), expected);
    QCOMPARE(status, std::optional<int>());
    QCOMPARE(failureOf(putting(rig.records, other, QStringLiteral("send-1"), "{}")), expected);
    QCOMPARE(failureOf(claiming(rig.records, other, QStringLiteral("f"))), expected);
    QVERIFY(rig.transport->requests.isEmpty());
}

// A record is returned when its content agrees with its file name and its account. Mine and case
// are kept, as the accountId is compared without regard to letter case. Theirs names another
// account. Renamed has an id ending in 9 in a file whose name ends in 4. Noid holds the number 5
// where a string is needed. The decision needs the content, so all five are downloaded first.
void TstDriveRecords::recordsOfAnotherAccountOrNameAreSkipped()
{
    Rig rig;
    rig.transport->on("GET", kListSend,
                      ScriptedReply::json(200, listing({{"mine", "send-ada@example.com:1", "t"},
                                                        {"case", "send-ada@example.com:2", "t"},
                                                        {"theirs", "send-eve@example.com:3", "t"},
                                                        {"renamed", "send-ada@example.com:4", "t"},
                                                        {"noid", "send-ada@example.com:5", "t"}})));
    rig.transport->on("GET", mediaUrl("mine"),
                      ScriptedReply::json(200, R"({"id":"ada@example.com:1","accountId":"ada@example.com"})"));
    rig.transport->on("GET", mediaUrl("case"),
                      ScriptedReply::json(200, R"({"id":"ada@example.com:2","accountId":"ADA@Example.com"})"));
    rig.transport->on("GET", mediaUrl("theirs"),
                      ScriptedReply::json(200, R"({"id":"eve@example.com:3","accountId":"eve@example.com"})"));
    rig.transport->on("GET", mediaUrl("renamed"),
                      ScriptedReply::json(200, R"({"id":"ada@example.com:9","accountId":"ada@example.com"})"));
    rig.transport->on("GET", mediaUrl("noid"), ScriptedReply::json(200, R"({"id":5,"accountId":"ada@example.com"})"));

    const QList<SharedRecord> records = waitTask(rig.records.list(kAccount, QStringLiteral("send-")));
    QStringList ids;
    for (const SharedRecord& r : records)
        ids << r.id;
    QCOMPARE(ids, (QStringList{"mine", "case"}));
}

// ---------------------------------------------------------------- integration

namespace {

// Starts the fake server and points the process-wide Google endpoints at it for as long as the
// object lives. Two of these must not overlap unless they are destroyed in reverse order, because
// each puts back the endpoints it found.
struct Live
{
    FakeGoogleServer server;
    // Read before the constructor body changes the endpoints, so the destructor has the right
    // value to restore.
    GoogleEndpoints previous = GoogleEndpoints::current();
    StoredSessions sessions;

    Live()
    {
        if (!server.listen())
            throw std::runtime_error("fake server did not start");
        server.addAccount(kAccount);
        // The token has to come from the fake server's own sign-in, which must recognise it when a
        // request arrives.
        sessions.add(kAccount, server.oauth().grant(kAccount).accessToken);
        // The last step on purpose: if a step before it throws, the destructor does not run, and
        // at that point nothing global has been changed yet.
        GoogleEndpoints::setCurrent(GoogleEndpoints::local(server.baseUrl()));
    }
    ~Live() { GoogleEndpoints::setCurrent(previous); }

    // One device: its own client over the network.
    std::unique_ptr<DriveAppDataRecords> device()
    {
        // Devices share the stored session but not the client or the cache, so one does not know
        // what another has read or claimed.
        return std::make_unique<DriveAppDataRecords>(
            sessions, std::make_unique<GmailRateLimitedClient>(std::make_shared<NetworkHttpTransport>()));
    }
};

}  // namespace

void TstDriveRecords::integrationClaimOnceAcrossDevices()
{
    Live live;
    FakeDrive& drive = FakeDrive::of(live.server);
    // After the prefix the file name must repeat the id in the content, or list would skip the
    // record.
    const QString id = drive.addFile(kAccount, QStringLiteral("reminder-ada@example.com:t1"),
                                     R"({"id":"ada@example.com:t1","accountId":"ada@example.com"})");
    auto phone = live.device();
    auto laptop = live.device();

    // Both devices read the record before either claims it. That is the case that matters: each
    // believes the record is still there, and the delete on the server decides.
    const QList<SharedRecord> seenByPhone = waitTask(phone->list(kAccount, QStringLiteral("reminder-")));
    const QList<SharedRecord> seenByLaptop = waitTask(laptop->list(kAccount, QStringLiteral("reminder-")));
    QCOMPARE(seenByPhone.size(), 1);
    QCOMPARE(seenByLaptop.size(), 1);
    QCOMPARE(seenByPhone[0].id, id);

    QVERIFY(waitTask(phone->claim(kAccount, id)));
    QVERIFY(!waitTask(laptop->claim(kAccount, id)));
    // The laptop had read this record earlier, but a listing begins with what the server reports,
    // so a cached content cannot bring it back.
    QVERIFY(waitTask(laptop->list(kAccount, QStringLiteral("reminder-"))).isEmpty());
    QVERIFY(live.server.unmatchedRequests().isEmpty());
}

void TstDriveRecords::integrationPutReplacesOlderCopies()
{
    Live live;
    FakeDrive& drive = FakeDrive::of(live.server);
    // Two copies of one name can exist because Drive does not require names to be unique. put must
    // remove both, while the third file, whose name is longer, must survive.
    drive.addFile(kAccount, QStringLiteral("setting-read-receipts"), R"({"enabled":false})");
    drive.addFile(kAccount, QStringLiteral("setting-read-receipts"), R"({"enabled":false})");
    drive.addFile(kAccount, QStringLiteral("setting-read-receipts-old"), R"({"enabled":false})");
    auto device = live.device();

    waitTask(device->put(kAccount, QStringLiteral("setting-read-receipts"), R"({"enabled":true})"));

    QCOMPARE(drive.contentsNamed(kAccount, QStringLiteral("setting-read-receipts")),
             (QList<QByteArray>{R"({"enabled":true})"}));
    // The new copy and the file ending in -old.
    QCOMPARE(drive.files(kAccount).size(), size_t(2));  // the other name stays
    QStringList order;
    for (const FakeLogEntry& e : live.server.requestLog())
        order << e.route;
    QCOMPARE(order, (QStringList{"drive.files.list", "drive.files.create", "drive.files.delete", "drive.files.delete"}));
}

void TstDriveRecords::integrationListsAcrossPages()
{
    Live live;
    FakeDrive& drive = FakeDrive::of(live.server);
    // The server caps its pages at two files although the client asks for 1000, so the client has
    // to follow the page tokens and cannot rely on the size it requested.
    drive.pageSizeLimit = 2;
    for (int i = 1; i <= 5; ++i)
        drive.addFile(kAccount, QStringLiteral("send-ada@example.com:%1").arg(i),
                      QStringLiteral(R"({"id":"ada@example.com:%1"})").arg(i).toUtf8());
    // Contains the prefix but does not begin with it. The count of five downloads below shows that
    // its content is not fetched.
    drive.addFile(kAccount, QStringLiteral("xsend-1"), "{}");
    auto device = live.device();

    const QList<SharedRecord> records = waitTask(device->list(kAccount, QStringLiteral("send-")));
    QCOMPARE(records.size(), 5);
    QCOMPARE(records[4].json.value("id").toString(), QStringLiteral("ada@example.com:5"));
    QCOMPARE(live.server.requestCount(QStringLiteral("drive.files.list")), 3);
    QCOMPARE(live.server.requestCount(QStringLiteral("drive.files.get")), 5);

    // A changed record is read again; the others come from the cache.
    drive.setContent(kAccount, records[2].id, R"({"id":"ada@example.com:3","sent":true})");
    const QList<SharedRecord> again = waitTask(device->list(kAccount, QStringLiteral("send-")));
    QCOMPARE(again[2].json.value("sent").toBool(), true);
    QCOMPARE(live.server.requestCount(QStringLiteral("drive.files.get")), 6);
}

// Gives main a way to run the suite, whose class is known in this source file alone.
int runDriveRecordsTests(int argc, char** argv)
{
    TstDriveRecords t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_drive_records.moc"

// Drive's storageQuotaExceeded lasts until the user frees space: never
// retried, never a pause of Gmail, told once until a record is stored again.
void TstDriveRecords::integrationFullDriveIsToldOnce()
{
    Live live;
    const QString create = QStringLiteral("drive.files.create");
    // With -1 the fault stays until clearFaults is called, so a hidden retry would fail as well
    // and be counted.
    live.server.failNext(create, FakeFault::storageQuotaExceeded(), -1);
    // A budget of its own, passed to the client, lets the test see afterwards whether Gmail was
    // paused. The device() helper gives no access to one.
    GmailQuotaBudget budget;
    DriveAppDataRecords device(live.sessions, std::make_unique<GmailRateLimitedClient>(
                                                  std::make_shared<NetworkHttpTransport>(), Clock::system(), budget));
    QStringList told;
    device.setStorageFullHandler([&told](QString accountId) { told.append(accountId); });
    const QString name = QStringLiteral("send-ada@example.com:1");
    const QByteArray json = R"({"id":"ada@example.com:1","accountId":"ada@example.com"})";
    // Two failed puts lead to two create requests, so neither was retried, and to one notice,
    // because the second failure follows the first without a success between them.
    for (int i = 0; i < 2; ++i) {
        std::optional<int> status;
        const QString text = failureOf(putting(device, kAccount, name, json), &status);
        QCOMPARE(status, std::optional<int>(403));
        QVERIFY2(text.contains(QStringLiteral("The user's Drive storage quota has been exceeded.")), qPrintable(text));
    }
    QCOMPARE(told, QStringList{kAccount});
    QCOMPARE(live.server.requestCount(create), 2);
    QVERIFY(!budget.pausedUntil().has_value());

    live.server.clearFaults(create);
    // A stored record arms the notice again. Without this success the failure that follows would
    // stay silent and the list would keep one entry.
    waitTask(putting(device, kAccount, name, json));
    live.server.failNext(create, FakeFault::storageQuotaExceeded());
    // The result is ignored; failureOf is used here to catch the exception that would otherwise
    // end the test.
    failureOf(putting(device, kAccount, name, json));
    QCOMPARE(told, (QStringList{kAccount, kAccount}));
}
