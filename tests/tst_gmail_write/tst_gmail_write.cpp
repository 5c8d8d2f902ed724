/*
 * Checks the Gmail client's changes, drafts, sends, contacts and attachments by comparing the
 * exact requests it makes and the result or exception it ends with. A test scripts the replies on
 * its own rig, runs the operation through waitTask or expectFailure, then inspects the recorded
 * requests by index. Slots with a _data twin run once per row with a fresh rig, so no state passes
 * between rows. Where a server fault is retried, the replies must be queued first, the task
 * started next, and the clock advanced before the task is waited for, since the waits run on the
 * rig's clock.
 */
#include "tst_gmail_write.h"

#include "gmail_write_rig.h"
#include "test_async.h"

#include "models/mail_filter.h"
#include "models/mail_invite.h"
#include "models/reminder_record.h"
#include "platform/app_exception.h"
#include "google/drive_app_data_records.h"
#include "content/email_message_encoder.h"
#include "google/read_receipts.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using Rig = ScriptedRig;

namespace {

// Headers expected on requests such as draft reads and deletes, which carry no content type. The
// token has to match the one the fake sessions hand out.
const HttpHeaders kPlain{{"Authorization", "Bearer ya29.token"}, {"Accept", "application/json"}};
const HttpHeaders kJson{{"Authorization", "Bearer ya29.token"},
                        {"Accept", "application/json"},
                        {"Content-Type", "application/json"}};
// The boundary named here is repeated literally in uploadBody; the two must change together.
const HttpHeaders kUpload{{"Authorization", "Bearer ya29.token"},
                          {"Accept", "application/json"},
                          {"Content-Type", "multipart/related; boundary=mirl-mail-upload"}};

// A multipart upload as Gmail's upload URI takes it: the JSON metadata, then
// the message as it is.
QByteArray uploadBody(const QByteArray& metadata, const QString& raw)
{
    // The encoder returns base64url text, but the upload carries the message itself, so raw is
    // decoded before it is placed in the second part. The closing boundary has two extra dashes
    // and a line end, and both count in the byte comparison.
    return "--mirl-mail-upload\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + metadata
           + "\r\n--mirl-mail-upload\r\nContent-Type: message/rfc822\r\n\r\n"
           + QByteArray::fromBase64(raw.toLatin1(), QByteArray::Base64UrlEncoding) + "\r\n--mirl-mail-upload--\r\n";
}

enum class Change { markRead, markUnread, archive, restoreToInbox, modifyLabels };

// Not a coroutine itself: it passes the service's task on to the caller, who has to wait for it.
QCoro::Task<> change(GmailService& gmail, Change which)
{
    const QString me = Rig::me;
    const QString thread = QStringLiteral("t1");
    switch (which) {
    case Change::markRead: return gmail.markRead(me, thread);
    case Change::markUnread: return gmail.markUnread(me, thread);
    case Change::archive: return gmail.archive(me, thread);
    case Change::restoreToInbox: return gmail.restoreToInbox(me, thread);
    case Change::modifyLabels:
        return gmail.modifyLabels(me, thread, {QStringLiteral("Label_1"), QStringLiteral("STARRED")},
                                  {QStringLiteral("INBOX")});
    }
    // Reached by no listed value. A new Change needs a case above, because running into this line
    // is undefined behaviour.
    Q_UNREACHABLE();
}

// Runs the task and hands back the exception by value, so a test can look at its message and
// status afterwards. E is named by the caller and T is deduced. An exception of another type
// passes through and fails the test with its own text.
template<typename E, typename T>
E expectFailure(QCoro::Task<T> task)
{
    try {
        waitTask(std::move(task));
    } catch (const E& e) {
        return e;
    }
    // Stands after the try block, so an operation that succeeds by mistake cannot have this error
    // caught as the expected one, whatever E is.
    throw std::runtime_error("the operation did not fail as expected");
}

// Builds one page of a message list. Two neighbouring messages share a thread through i / 2: m0
// and m1 are in t0, m1232 and m1233 in t616. Tests rely on this to tell a count of threads from a
// count of messages.
QByteArray messagesPage(int from, int count, const QString& nextPageToken)
{
    QJsonArray messages;
    for (int i = from; i < from + count; ++i)
        messages.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("m%1").arg(i)},
                                    {QStringLiteral("threadId"), QStringLiteral("t%1").arg(i / 2)}});
    QJsonObject page{{QStringLiteral("messages"), messages}};
    // The last page leaves the key out instead of sending an empty token.
    if (!nextPageToken.isEmpty())
        page.insert(QStringLiteral("nextPageToken"), nextPageToken);
    return QJsonDocument(page).toJson(QJsonDocument::Compact);
}

MailThreadPtr threadWith(const QString& subject, std::optional<QString> references, std::optional<QString> lastMessageId)
{
    auto thread = std::make_shared<MailThread>(QStringLiteral("t1"), QStringLiteral("Jane"),
                                               QStringLiteral("jane@example.com"), subject, QString(), QString(),
                                               QString());
    thread->references = std::move(references);
    thread->lastMessageId = std::move(lastMessageId);
    return thread;
}

QString subjectLine(const QString& subject)
{
    // The subject is expected as a base64 encoded word even when it is plain ASCII: "Plans"
    // becomes "=?UTF-8?B?UGxhbnM=?=".
    return QStringLiteral("Subject: =?UTF-8?B?") + QString::fromLatin1(subject.toUtf8().toBase64()) + QStringLiteral("?=");
}

// Receipts switched on for accounts without any Drive traffic.
class NoRecords final : public DriveAppDataRecords
{
public:
    // These bodies finish without suspending, so saving receipt settings has no storage request to
    // wait for.
    QCoro::Task<QList<SharedRecord>> list(QString, QString) override { co_return QList<SharedRecord>(); }
    QCoro::Task<> put(QString, QString, QByteArray) override { co_return; }
    QCoro::Task<bool> claim(QString, QString) override { co_return false; }
};

}  // namespace

// Test data columns hold their values through the meta-type system. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace, even though Change is declared in
// it.
Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(std::optional<QString>)

// ------------------------------------------------------------ thread changes

void TestGmailWrite::labelChanges_data()
{
    QTest::addColumn<Change>("which");
    QTest::addColumn<QByteArray>("body");
    // Both lists are expected even when one is empty, and in this key order, because the body is
    // compared byte by byte.
    QTest::newRow("read") << Change::markRead << QByteArray(R"({"addLabelIds":[],"removeLabelIds":["UNREAD"]})");
    QTest::newRow("unread") << Change::markUnread << QByteArray(R"({"addLabelIds":["UNREAD"],"removeLabelIds":[]})");
    QTest::newRow("archive") << Change::archive << QByteArray(R"({"addLabelIds":[],"removeLabelIds":["INBOX"]})");
    QTest::newRow("restore") << Change::restoreToInbox
                             << QByteArray(R"({"addLabelIds":["INBOX"],"removeLabelIds":[]})");
    QTest::newRow("labels") << Change::modifyLabels
                            << QByteArray(R"({"addLabelIds":["Label_1","STARRED"],"removeLabelIds":["INBOX"]})");
}

void TestGmailWrite::labelChanges()
{
    QFETCH(Change, which);
    QFETCH(QByteArray, body);
    Rig rig;
    // One reply is enough for any row: a change is a single POST, whichever labels it moves.
    rig.transport->enqueue(ScriptedReply::json(200, R"({"id":"t1"})"));
    waitTask(change(*rig.gmail, which));
    QCOMPARE(rig.transport->requests.size(), 1);
    QCOMPARE(rig.sent(0).method, QByteArray("POST"));
    QCOMPARE(rig.url(0), Rig::gmailBase + "threads/t1/modify");
    QCOMPARE(rig.sent(0).headers, kJson);
    QCOMPARE(rig.sent(0).body, body);
}

void TestGmailWrite::modifyLabelsWithNothingSendsNothing()
{
    Rig rig;
    waitTask(rig.gmail->modifyLabels(Rig::me, QStringLiteral("t1"), {}, {}));
    // With no label to add or remove the call ends early. Zero validations shows that it returns
    // before the account's session is even looked at.
    QVERIFY(rig.transport->requests.isEmpty());
    QCOMPARE(rig.sessions.validations, 0);
}

void TestGmailWrite::threadGoneKeepsStatus404()
{
    Rig rig;
    rig.transport->enqueue(ScriptedReply::json(404, R"({"error":{"code":404,"message":"Requested entity was not found."}})"));
    const auto e = expectFailure<GmailServiceException>(rig.gmail->archive(Rig::me, QStringLiteral("gone")));
    // The message joins a prefix for the operation with the server's own text. The status is kept
    // beside it, so a caller can recognise a thread that no longer exists without reading the
    // text.
    QCOMPARE(e.message(), QStringLiteral("Could not update email: Requested entity was not found."));
    QCOMPARE(e.statusCode(), std::optional<int>(404));
}

void TestGmailWrite::invalidSender_data()
{
    QTest::addColumn<QString>("sender");
    // These senders have to be refused before a session or a request is used, because the address
    // would become the criterion of a lasting filter.
    QTest::newRow("empty") << QString();
    QTest::newRow("angle brackets") << QStringLiteral("Spam <spam@example.com>");
    QTest::newRow("inner blank") << QStringLiteral("spam bot@example.com");
    // The domain needs a dot with something after it, so both this row and the next one fail.
    QTest::newRow("no dot") << QStringLiteral("spam@localhost");
    QTest::newRow("dot at the end") << QStringLiteral("spam@example.");
    QTest::newRow("two at signs") << QStringLiteral("a@b@example.com");
    // Both lines are well-formed addresses on their own. A check that looked at a single line
    // would let the value through.
    QTest::newRow("line break") << QStringLiteral("spam@example.com\nx@example.com");
}

void TestGmailWrite::invalidSender()
{
    QFETCH(QString, sender);
    Rig rig;
    const auto e = expectFailure<GmailServiceException>(
        rig.gmail->blockSenderAndReportSpam(Rig::me, QStringLiteral("t1"), sender));
    QCOMPARE(e.message(), QStringLiteral("The sender address is invalid."));
    // No status is set, which tells a refusal made by the client from an answer of the server.
    QVERIFY(!e.statusCode());
    QVERIFY(rig.transport->requests.isEmpty());
    QCOMPARE(rig.sessions.validations, 0);
}

void TestGmailWrite::blockSender_data()
{
    QTest::addColumn<QByteArray>("filters");
    QTest::addColumn<bool>("creates");
    // creates tells whether a new filter has to be made. It is false just where an existing filter
    // already sends this sender's mail to the trash.
    QTest::newRow("no filters") << QByteArray("{}") << true;
    // The stored address differs only in case from the blocked one and still counts as the same
    // sender, so no second filter is made.
    QTest::newRow("same sender in capitals") << QByteArray(
        R"({"filter":[{"id":"f1","criteria":{"from":"SPAM@Example.com"},"action":{"addLabelIds":["TRASH"]}}]})")
                                             << false;
    // The sender matches, but this filter merely archives. That is not a block, so another filter
    // is still needed.
    QTest::newRow("only archives") << QByteArray(
        R"({"filter":[{"id":"f1","criteria":{"from":"spam@example.com"},"action":{"removeLabelIds":["INBOX"]}}]})")
                                   << true;
    // The second entry has neither criteria nor action. It must be passed over as no match instead
    // of breaking the search.
    QTest::newRow("other sender") << QByteArray(
        R"({"filter":[{"criteria":{"from":"x@example.com"},"action":{"addLabelIds":["TRASH"]}},{"id":"f2"}]})")
                                  << true;
}

void TestGmailWrite::blockSender()
{
    QFETCH(QByteArray, filters);
    QFETCH(bool, creates);
    Rig rig;
    // Replies are tied to method and URL here instead of queued, because rows differ in whether
    // the middle request is made.
    rig.transport->on("GET", Rig::gmailBase + "settings/filters", ScriptedReply::json(200, filters));
    rig.transport->on("POST", Rig::gmailBase + "settings/filters", ScriptedReply::json(200, R"({"id":"f9"})"));
    rig.transport->on("POST", Rig::gmailBase + "threads/t1/modify", ScriptedReply::json(200, R"({"id":"t1"})"));
    waitTask(rig.gmail->blockSenderAndReportSpam(Rig::me, QStringLiteral("t1"), QStringLiteral("  Spam@Example.COM ")));

    const auto& sent = rig.transport->requests;
    // Three requests are the filter list, the new filter and the thread change; two when a
    // suitable filter already exists.
    QCOMPARE(sent.size(), creates ? 3 : 2);
    QCOMPARE(sent[0].method, QByteArray("GET"));
    QCOMPARE(rig.url(0), Rig::gmailBase + "settings/filters");
    // This read carries the JSON content type although its body is empty, unlike the draft reads,
    // which are sent with kPlain.
    QCOMPARE(sent[0].headers, kJson);
    QVERIFY(sent[0].body.isEmpty());
    if (creates) {
        QCOMPARE(sent[1].method, QByteArray("POST"));
        QCOMPARE(rig.url(1), Rig::gmailBase + "settings/filters");
        QCOMPARE(sent[1].headers, kJson);
        // "criteria" stands before "action", an order a QJsonObject would not give because it
        // sorts its keys. The comparison therefore also fixes how the body is put together.
        QCOMPARE(sent[1].body,
                 QByteArray(R"({"criteria":{"from":"spam@example.com"},"action":{"addLabelIds":["TRASH"],"removeLabelIds":["INBOX"]}})"));
    }
    // The thread is moved last, in both kinds of row, so it goes to spam only once a block is in
    // place.
    QCOMPARE(rig.url(sent.size() - 1), Rig::gmailBase + "threads/t1/modify");
    QCOMPARE(sent.last().body, QByteArray(R"({"addLabelIds":["SPAM"],"removeLabelIds":["INBOX"]})"));
}

void TestGmailWrite::blockReadRefused()
{
    Rig rig;
    // A 403 on the filter list is turned into advice to reconnect the account, while the status
    // stays readable. The single request shows that neither a filter nor a thread change was tried
    // afterwards.
    rig.transport->enqueue(ScriptedReply::json(403, R"({"error":{"code":403,"message":"Insufficient Permission"}})"));
    const auto e = expectFailure<GmailServiceException>(
        rig.gmail->blockSenderAndReportSpam(Rig::me, QStringLiteral("t1"), QStringLiteral("spam@example.com")));
    QCOMPARE(e.message(), QStringLiteral("Reconnect this Google account once to enable sender blocking."));
    QCOMPARE(e.statusCode(), std::optional<int>(403));
    QCOMPARE(rig.transport->requests.size(), 1);
}

void TestGmailWrite::blockCreateFails()
{
    Rig rig;
    rig.transport->enqueue(ScriptedReply::json(200, "{}"));
    // The body is no JSON, so there is no server text to quote and the message falls back to the
    // status in parentheses. The task ends without the clock being advanced: this POST is not
    // retried after a 500, unlike the reads and the draft deletion.
    rig.transport->enqueue(ScriptedReply::json(500, "<html>oops</html>"));
    const auto e = expectFailure<GmailServiceException>(
        rig.gmail->blockSenderAndReportSpam(Rig::me, QStringLiteral("t1"), QStringLiteral("spam@example.com")));
    QCOMPARE(e.message(), QStringLiteral("Could not block spam@example.com (500)."));
    QCOMPARE(e.statusCode(), std::optional<int>(500));
    // The thread stays where it was.
    QCOMPARE(rig.transport->requests.size(), 2);
}

void TestGmailWrite::createFilterAnswers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("outcome");  // empty: success; "permission"; else the message
    QTest::newRow("created") << 200 << QByteArray(R"({"id":"f1"})") << QString();
    // The wanted filter is there already, so this 400 counts as success. It is told from the bad
    // label below by its message, as both share the status.
    QTest::newRow("already exists") << 400 << QByteArray(R"({"error":{"code":400,"message":"Filter already exists"}})")
                                    << QString();
    // Two rows answer 403. Missing scopes are something the user can grant, so they get an
    // exception of their own; the other refusal is reported like an ordinary failure.
    QTest::newRow("insufficient scope")
        << 403 << QByteArray(R"({"error":{"code":403,"message":"Request had insufficient authentication scopes."}})")
        << QStringLiteral("permission");
    QTest::newRow("other refusal") << 403
                                   << QByteArray(R"({"error":{"code":403,"message":"The caller does not have permission"}})")
                                   << QStringLiteral("Could not create the filter: The caller does not have permission");
    QTest::newRow("other bad request") << 400 << QByteArray(R"({"error":{"code":400,"message":"Invalid label"}})")
                                       << QStringLiteral("Could not create the filter: Invalid label");
}

void TestGmailWrite::createFilterAnswers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, outcome);
    Rig rig;
    rig.transport->enqueue(ScriptedReply::json(status, body));
    MailFilter filter;
    filter.from = QStringLiteral(" news@example.com ");
    filter.subject = QStringLiteral("Weekly");
    filter.archive = true;
    filter.markRead = true;
    auto task = rig.gmail->createFilter(Rig::me, filter);
    if (outcome.isEmpty()) {
        waitTask(std::move(task));
    } else if (outcome == u"permission") {
        const auto e = expectFailure<MailFilterPermissionException>(std::move(task));
        // This exception names the account, so the caller knows which one needs the permission.
        QCOMPARE(e.email(), Rig::me);
    } else {
        const auto e = expectFailure<GmailServiceException>(std::move(task));
        QCOMPARE(e.message(), outcome);
        QCOMPARE(e.statusCode(), std::optional<int>(status));
    }
    // Checked for every row, since the request must not depend on how it is answered. Archiving
    // and marking as read share one removeLabelIds list, and an empty addLabelIds is left out,
    // unlike in the thread changes.
    QCOMPARE(rig.transport->requests.size(), 1);
    QCOMPARE(rig.url(0), Rig::gmailBase + "settings/filters");
    QCOMPARE(rig.sent(0).headers, kJson);
    QCOMPARE(rig.sent(0).body,
             QByteArray(R"({"criteria":{"from":"news@example.com","subject":"Weekly"},"action":{"removeLabelIds":["INBOX","UNREAD"]}})"));
}

void TestGmailWrite::applyFilterWithoutActionSendsNothing()
{
    Rig rig;
    // Applying a filter needs both a criterion and an action. This one selects mail but has
    // nothing to do with it; the next has an action but names no mail. Both give an empty set of
    // threads without touching the session.
    MailFilter noAction;
    noAction.from = QStringLiteral("news@example.com");
    QVERIFY(waitTask(rig.gmail->applyFilter(Rig::me, noAction)).isEmpty());
    MailFilter noCriteria;
    noCriteria.archive = true;
    QVERIFY(waitTask(rig.gmail->applyFilter(Rig::me, noCriteria)).isEmpty());
    QVERIFY(rig.transport->requests.isEmpty());
    QCOMPARE(rig.sessions.validations, 0);
}

void TestGmailWrite::applyFilterPagesAndBatches()
{
    Rig rig;
    // Three pages hold 500 + 500 + 234 = 1234 messages. They are all listed before the first
    // change is sent, which then goes out in batches of at most 1000: here 1000 and 234.
    rig.transport->enqueue(ScriptedReply::json(200, messagesPage(0, 500, QStringLiteral("p2"))));
    rig.transport->enqueue(ScriptedReply::json(200, messagesPage(500, 500, QStringLiteral("p3"))));
    rig.transport->enqueue(ScriptedReply::json(200, messagesPage(1000, 234, QString())));
    // A successful batch answers 204 without a body, so an empty answer must not be taken for a
    // failure.
    rig.transport->enqueue(ScriptedReply::json(204, ""));
    rig.transport->enqueue(ScriptedReply::json(204, ""));
    MailFilter filter;
    filter.from = QStringLiteral("news@example.com");
    filter.archive = true;
    filter.markRead = true;
    const QSet<QString> threads = waitTask(rig.gmail->applyFilter(Rig::me, filter));
    // The result counts threads, not messages: 1234 messages in pairs make 617 threads, t0 to
    // t616.
    QCOMPARE(threads.size(), 617);
    QVERIFY(threads.contains(QStringLiteral("t0")) && threads.contains(QStringLiteral("t616")));

    QCOMPARE(rig.transport->requests.size(), 5);
    const QString list = Rig::gmailBase
                         + "messages?q=from%3A%28news%40example.com%29+%7Bin%3Ainbox+is%3Aunread%7D&maxResults=500"
                           "&fields=messages%28id%2CthreadId%29%2CnextPageToken";
    QCOMPARE(rig.url(0), list);
    // Later pages repeat the whole query and add the token; a token is used together with the
    // query it came from.
    QCOMPARE(rig.url(1), list + "&pageToken=p2");
    QCOMPARE(rig.url(2), list + "&pageToken=p3");
    QCOMPARE(rig.sent(0).headers, kPlain);
    for (int i : {3, 4}) {
        QCOMPARE(rig.sent(i).method, QByteArray("POST"));
        QCOMPARE(rig.url(i), Rig::gmailBase + "messages/batchModify");
        QCOMPARE(rig.json(i).value(u"removeLabelIds").toArray(), QJsonArray({"INBOX", "UNREAD"}));
    }
    // The ends of both batches are checked, so a message lost or doubled at the border of 1000
    // would show: the first starts at m0 and the last ends at m1233.
    const QJsonArray first = rig.json(3).value(u"ids").toArray();
    const QJsonArray second = rig.json(4).value(u"ids").toArray();
    QCOMPARE(first.size(), 1000);
    QCOMPARE(second.size(), 234);
    QCOMPARE(first.first().toString(), QStringLiteral("m0"));
    QCOMPARE(second.last().toString(), QStringLiteral("m1233"));
    QVERIFY(rig.sent(3).body.startsWith(R"({"ids":["m0","m1",)"));
}

void TestGmailWrite::applyFilterStopsNear5000()
{
    Rig rig;
    int pages = 0;
    rig.transport->handler = [&](const HttpRequest& r) -> std::optional<ScriptedReply> {
        // Every page promises another one, so only the client's own limit can end the listing. The
        // running page number times 700 keeps the ids distinct: page 0 starts at m0, page 7 at
        // m4900.
        if (r.method == "GET")
            return ScriptedReply::json(200, messagesPage(pages++ * 700, 700, QStringLiteral("more")));
        return ScriptedReply::json(204, "");
    };
    MailFilter filter;
    filter.from = QStringLiteral("news@example.com");
    filter.archive = true;
    waitTask(rig.gmail->applyFilter(Rig::me, filter));
    // 8 pages of 700 cross 5000; the whole crossing page is still applied.
    QCOMPARE(pages, 8);
    // Seven pages give 4900 messages, still below the limit, so an eighth is read and the total
    // becomes 5600. That makes five batches of 1000 and one of 600: 8 reads and 6 changes, with
    // the last batch at index 13.
    QCOMPARE(rig.transport->requests.size(), 8 + 6);
    QCOMPARE(rig.json(13).value(u"ids").toArray().size(), 600);
    QCOMPARE(rig.json(13).value(u"removeLabelIds").toArray(), QJsonArray({"INBOX"}));
}

void TestGmailWrite::applyFilterStopsAtFailedBatch()
{
    Rig rig;
    // 1500 messages need two batches, so there is a second one left to skip when the first is
    // refused.
    rig.transport->enqueue(ScriptedReply::json(200, messagesPage(0, 1500, QString())));
    rig.transport->on("POST", Rig::gmailBase, ScriptedReply::json(400, R"({"error":{"code":400,"message":"Nope"}})"), true);
    MailFilter filter;
    filter.from = QStringLiteral("news@example.com");
    filter.markRead = true;
    const auto e = expectFailure<GmailServiceException>(rig.gmail->applyFilter(Rig::me, filter));
    QCOMPARE(e.message(), QStringLiteral("Could not apply the filter: Nope"));
    // The list and the first batch. A third request would mean that the client went on after the
    // refusal.
    QCOMPARE(rig.transport->requests.size(), 2);
}

void TestGmailWrite::createLabel()
{
    Rig rig;
    // The answer carries no name, so the folder's name has to come from the request. The type
    // "user" is what makes it a non-system folder.
    rig.transport->enqueue(ScriptedReply::json(200, R"({"id":"Label_9","type":"user"})"));
    const MailFolder folder = waitTask(rig.gmail->createLabel(Rig::me, QStringLiteral("Trips")));
    QCOMPARE(folder.id, QStringLiteral("Label_9"));
    QCOMPARE(folder.name, QStringLiteral("Trips"));
    QVERIFY(!folder.system);
    QCOMPARE(rig.url(0), Rig::gmailBase + "labels");
    QCOMPARE(rig.sent(0).headers, kJson);
    // "name" comes first, which is not alphabetical, so this body too is compared in a fixed key
    // order.
    QCOMPARE(rig.sent(0).body, QByteArray(R"({"name":"Trips","labelListVisibility":"labelShow","messageListVisibility":"show"})"));
}

void TestGmailWrite::createLabelConflict_data()
{
    QTest::addColumn<QByteArray>("labels");
    QTest::addColumn<QString>("found");  // empty: the 409 is reported
    // The system label comes first and has the same name apart from case. The search has to pass
    // over it and go on to the user label, because a system label is no answer to creating one.
    const QByteArray withUserLabel = R"({"labels":[{"id":"TRIPS","name":"TRIPS","type":"system"},)"
                                      R"({"id":"Label_3","name":"trips","type":"user"}]})";
    QTest::newRow("user label in other letters") << withUserLabel << QStringLiteral("Label_3");
    QTest::newRow("only a system label") << QByteArray(R"({"labels":[{"id":"TRIPS","name":"Trips","type":"system"}]})")
                                         << QString();
}

void TestGmailWrite::createLabelConflict()
{
    QFETCH(QByteArray, labels);
    QFETCH(QString, found);
    Rig rig;
    // A 409 does not end the operation: the client reads the label list and looks for a user label
    // with that name, ignoring case.
    rig.transport->enqueue(ScriptedReply::json(409, R"({"error":{"code":409,"message":"Label name exists or conflicts"}})"));
    rig.transport->enqueue(ScriptedReply::json(200, labels));
    auto task = rig.gmail->createLabel(Rig::me, QStringLiteral("Trips"));
    if (found.isEmpty()) {
        const auto e = expectFailure<GmailServiceException>(std::move(task));
        // When the search finds nothing, the first answer is reported with its text and its 409,
        // not the outcome of the second request.
        QCOMPARE(e.message(), QStringLiteral("Could not create label: Label name exists or conflicts"));
        QCOMPARE(e.statusCode(), std::optional<int>(409));
    } else {
        const MailFolder folder = waitTask(std::move(task));
        QCOMPARE(folder.id, found);
        // The folder takes the spelling of the label that exists, "trips", not the "Trips" that
        // was asked for.
        QCOMPARE(folder.name, QStringLiteral("trips"));
        QVERIFY(!folder.system);
    }
    QCOMPARE(rig.transport->requests.size(), 2);
    QCOMPARE(rig.sent(1).method, QByteArray("GET"));
    QCOMPARE(rig.url(1), Rig::gmailBase + "labels");
}

// ------------------------------------------------------------------- drafts

void TestGmailWrite::draftRequests()
{
    Rig rig;
    ComposeDraft draft;
    draft.to = QStringLiteral("jane@example.com");
    draft.subject = QStringLiteral("Lunch");
    draft.body = QStringLiteral("Noon?");
    // Encoded once and compared with three uploads. This holds because the clock is not advanced
    // in this test and the draft's addresses and texts stay the same.
    const QString raw = EmailMessageEncoder::encodeDraft(draft, Rig::me, std::nullopt, rig.clock);

    rig.transport->enqueue(ScriptedReply::json(200, R"({"id":"r1","message":{"id":"m1"}})"));
    // The result is the id of the draft, r1, and not the id of the message inside it, m1.
    QCOMPARE(waitTask(rig.gmail->createDraft(Rig::me, draft)), QStringLiteral("r1"));
    QCOMPARE(rig.sent(0).method, QByteArray("POST"));
    QCOMPARE(rig.url(0), Rig::uploadBase + "drafts?uploadType=multipart");
    QCOMPARE(rig.sent(0).headers, kUpload);
    QCOMPARE(rig.sent(0).body, uploadBody("{}", raw));

    // The thread goes into the metadata alone. The MIME text does not change with it, which is why
    // raw still fits below.
    draft.threadId = QStringLiteral("t9");
    rig.transport->enqueue(ScriptedReply::json(200, R"({"id":"r1"})"));
    waitTask(rig.gmail->updateDraft(Rig::me, QStringLiteral("r1"), draft));
    QCOMPARE(rig.sent(1).method, QByteArray("PUT"));
    QCOMPARE(rig.url(1), Rig::uploadBase + "drafts/r1?uploadType=multipart");
    QCOMPARE(rig.sent(1).headers, kUpload);
    // An update names the draft in the body as well as in the URL, and repeats the thread id
    // beside it.
    QCOMPARE(rig.sent(1).body, uploadBody(R"({"id":"r1","message":{"threadId":"t9"}})", raw));

    rig.transport->enqueue(ScriptedReply::json(200, R"({"id":"r2"})"));
    // No receipts object is attached to this rig, so the extra flag changes nothing in the upload.
    QCOMPARE(waitTask(rig.gmail->createDraft(Rig::me, draft, true)), QStringLiteral("r2"));
    QCOMPARE(rig.sent(2).body, uploadBody(R"({"message":{"threadId":"t9"}})", raw));

    rig.transport->enqueue(ScriptedReply::json(200, R"({"id":"m5","labelIds":["SENT"]})"));
    waitTask(rig.gmail->sendDraft(Rig::me, QStringLiteral("r2")));
    QCOMPARE(rig.sent(3).method, QByteArray("POST"));
    // Sending refers to the stored draft by its id, so it uses the plain URI with a small JSON
    // body instead of a second upload of the message.
    QCOMPARE(rig.url(3), Rig::gmailBase + "drafts/send");
    QCOMPARE(rig.sent(3).headers, kJson);
    QCOMPARE(rig.sent(3).body, QByteArray(R"({"id":"r2"})"));

    rig.transport->enqueue(ScriptedReply::json(204, ""));
    waitTask(rig.gmail->deleteDraft(Rig::me, QStringLiteral("r1")));
    QCOMPARE(rig.sent(4).method, QByteArray("DELETE"));
    QCOMPARE(rig.url(4), Rig::gmailBase + "drafts/r1");
    QCOMPARE(rig.sent(4).headers, kPlain);
    QVERIFY(rig.sent(4).body.isEmpty());
}

void TestGmailWrite::draftWithoutId_data()
{
    QTest::addColumn<QByteArray>("answer");
    // The id of the inner message must not stand in for the missing draft id: later updates and
    // deletions address the draft by its own id.
    QTest::newRow("no id") << QByteArray(R"({"message":{"id":"m1"}})");
    QTest::newRow("empty id") << QByteArray(R"({"id":""})");
    // Only text counts as an id; a JSON number is treated like a missing one.
    QTest::newRow("number") << QByteArray(R"({"id":7})");
    QTest::newRow("not JSON") << QByteArray("ok");
}

void TestGmailWrite::draftWithoutId()
{
    QFETCH(QByteArray, answer);
    Rig rig;
    rig.transport->enqueue(ScriptedReply::json(200, answer));
    const auto e = expectFailure<GmailServiceException>(rig.gmail->createDraft(Rig::me, ComposeDraft()));
    QCOMPARE(e.message(), QStringLiteral("Gmail did not return a draft ID."));
    // The server answered 200, so there is no failing status to report, and the exception leaves
    // it unset.
    QVERIFY(!e.statusCode());
}

void TestGmailWrite::deleteDraftAnswers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("deleted") << 204 << QString();
    // A draft that is already gone is what the caller wanted, so a 404 ends without an error.
    QTest::newRow("already gone") << 404 << QString();
    QTest::newRow("server error") << 500 << QStringLiteral("Could not discard draft (500).");
}

void TestGmailWrite::deleteDraftAnswers()
{
    QFETCH(int, status);
    QFETCH(QString, message);
    Rig rig;
    // A DELETE that meets a server fault is retried four times first.
    for (int i = 0; i < (status >= 500 ? 5 : 1); ++i)
        rig.transport->enqueue(ScriptedReply::json(status, ""));
    auto task = rig.gmail->deleteDraft(Rig::me, QStringLiteral("r1"));
    // One step per retry, because a retry's wait can begin only after the try before it has
    // failed; a single jump would come before the later waits exist. For the rows that end after
    // one request the steps have no effect on the outcome.
    for (int seconds : {2, 3, 5, 9})
        rig.clock.advance(std::chrono::seconds(seconds));
    if (message.isEmpty()) {
        waitTask(std::move(task));
    } else {
        const auto e = expectFailure<GmailServiceException>(std::move(task));
        QCOMPARE(e.message(), message);
        QCOMPARE(e.statusCode(), std::optional<int>(status));
    }
}

void TestGmailWrite::sendDraftAlreadySent()
{
    Rig rig;
    rig.transport->enqueue(ScriptedReply::json(404, R"({"error":{"code":404,"message":"Requested entity was not found."}})"));
    // Unlike in a deletion, a 404 is an error here: nothing was sent by this call. The status lets
    // the caller tell a missing draft from other failures.
    const auto e = expectFailure<GmailServiceException>(rig.gmail->sendDraft(Rig::me, QStringLiteral("r1")));
    QCOMPARE(e.statusCode(), std::optional<int>(404));
    QCOMPARE(e.message(), QStringLiteral("Could not send scheduled email: Requested entity was not found."));
}

void TestGmailWrite::draftNamedByMessageIdIsFound()
{
    Rig rig;
    ComposeDraft draft;
    draft.to = QStringLiteral("jane@example.com");
    draft.subject = QStringLiteral("Lunch");
    draft.body = QStringLiteral("Noon?");
    // The same message without an id, used to show that giving one adds a single line and alters
    // nothing after it.
    const QString plain = mimeOf(EmailMessageEncoder::encodeDraft(draft, Rig::me, std::nullopt, rig.clock));

    // The Message-ID goes first; the rest of the message is unchanged.
    rig.transport->enqueue(ScriptedReply::json(200, R"({"id":"r1"})"));
    waitTask(rig.gmail->createDraft(Rig::me, draft, true, QStringLiteral("<abc@example.com>")));
    QCOMPARE(rig.mime(0), QStringLiteral("Message-ID: <abc@example.com>\r\n") + plain);

    rig.transport->enqueue(ScriptedReply::json(200, R"({"id":"r2"})"));
    waitTask(rig.gmail->createReplyDraft(Rig::me, threadWith(QStringLiteral("S"), std::nullopt, std::nullopt),
                                         QStringLiteral("Hi"), std::nullopt, QStringLiteral("<def@example.com>")));
    const QString reply = rig.mime(1);
    QCOMPARE(headerLinesOf(reply).first(), QStringLiteral("Message-ID: <def@example.com>"));
    // Counted over the whole text, so an id added at the top may not be joined by a second one
    // further down.
    QCOMPARE(reply.count(QStringLiteral("Message-ID:")), 1);

    rig.transport->enqueue(ScriptedReply::json(
        200, R"({"drafts":[{"id":"r7","message":{"id":"m7","threadId":"t7"}}],"resultSizeEstimate":1})"));
    // As in createDraft, the draft's own id is wanted, r7, although the message id m7 is in the
    // same answer.
    QCOMPARE(waitTask(rig.gmail->findDraft(Rig::me, QStringLiteral("<abc@example.com>"))),
             std::optional<QString>(QStringLiteral("r7")));
    QCOMPARE(rig.sent(2).method, QByteArray("GET"));
    QCOMPARE(rig.url(2), Rig::gmailBase + "drafts?q=rfc822msgid%3Aabc%40example.com&maxResults=10");
    QCOMPARE(rig.sent(2).headers, kPlain);

    rig.transport->enqueue(ScriptedReply::json(200, R"({"resultSizeEstimate":0})"));
    // An answer without a "drafts" key means that no such draft exists and gives an empty
    // optional. The failing search below throws instead, so a caller cannot mistake an outage for
    // an absent draft and create a second one.
    QCOMPARE(waitTask(rig.gmail->findDraft(Rig::me, QStringLiteral("<abc@example.com>"))), std::optional<QString>());
    // Still failing after the four retries of a read.
    for (int i = 0; i < 5; ++i)
        rig.transport->enqueue(ScriptedReply::json(500, "{}"));
    auto finding = rig.gmail->findDraft(Rig::me, QStringLiteral("<a@b>"));
    // The waits belong to the four retries of this read; the fifth failure is the one reported.
    for (int seconds : {2, 3, 5, 9})
        rig.clock.advance(std::chrono::seconds(seconds));
    const auto e = expectFailure<GmailServiceException>(std::move(finding));
    QCOMPARE(e.message(), QStringLiteral("Could not find draft (500)."));
    QVERIFY(rig.transport->unexpected.isEmpty());
}

void TestGmailWrite::draftIdForMessage_data()
{
    QTest::addColumn<QString>("threadId");
    QTest::addColumn<QString>("messageId");
    QTest::addColumn<QString>("found");  // empty: none
    QTest::addColumn<int>("pages");
    // An exact message id ends the search at once, so the second page is not requested. The other
    // rows need both pages.
    QTest::newRow("exact message on the first page") << "t1" << "m1" << "d1" << 1;
    QTest::newRow("exact message among two of the thread") << "t1" << "m3" << "d3" << 2;
    // d1 and d3 both belong to t1. With two candidates and no exact match the client gives no id
    // rather than picking one.
    QTest::newRow("two drafts of the thread, no exact match") << "t1" << "mX" << QString() << 2;
    // Falling back to the thread is allowed when it has a single draft. The entry for m9 is in t2
    // as well but has no draft id, so it does not count and d2 stays the only candidate. Both
    // pages must be read before this is known.
    QTest::newRow("the thread's only draft") << "t2" << "mX" << "d2" << 2;
    QTest::newRow("no draft of the thread") << "t7" << "mX" << QString() << 2;
}

void TestGmailWrite::draftIdForMessage()
{
    QFETCH(QString, threadId);
    QFETCH(QString, messageId);
    QFETCH(QString, found);
    QFETCH(int, pages);
    Rig rig;
    rig.transport->enqueue(ScriptedReply::json(
        200, R"({"drafts":[{"id":"d1","message":{"id":"m1","threadId":"t1"}},)"
             R"({"id":"d2","message":{"id":"m2","threadId":"t2"}},{"message":{"id":"m9","threadId":"t2"}}],)"
             R"("nextPageToken":"p2"})"));
    // An empty token ends the paging just like a missing one; otherwise a third request would
    // follow.
    rig.transport->enqueue(ScriptedReply::json(200, R"({"drafts":[{"id":"d3","message":{"id":"m3","threadId":"t1"}}],"nextPageToken":""})"));
    const std::optional<QString> id = waitTask(rig.gmail->draftIdForMessage(Rig::me, threadId, messageId));
    QCOMPARE(id, found.isEmpty() ? std::nullopt : std::optional(found));
    QCOMPARE(rig.transport->requests.size(), pages);
    QCOMPARE(rig.url(0), Rig::gmailBase + "drafts?maxResults=100");
    QCOMPARE(rig.sent(0).headers, kPlain);
    if (pages == 2)
        QCOMPARE(rig.url(1), Rig::gmailBase + "drafts?maxResults=100&pageToken=p2");
}

void TestGmailWrite::replyDraft_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<std::optional<QString>>("references");
    QTest::addColumn<std::optional<QString>>("lastMessageId");
    QTest::addColumn<QString>("sentSubject");
    QTest::addColumn<QStringList>("replyHeaders");
    // "Re: " is put in front unless the subject already starts with it in some mix of cases. "RE:
    // Plans" and "re:plans" are kept exactly as they are.
    const std::optional<QString> none;
    QTest::newRow("first reply") << "Plans" << none << std::optional<QString>("<b@x.com>") << "Re: Plans"
                                 << QStringList{"In-Reply-To: <b@x.com>", "References: <b@x.com>"};
    QTest::newRow("reply in a chain") << "RE: Plans" << std::optional<QString>("<a@x.com>")
                                      << std::optional<QString>("<b@x.com>") << "RE: Plans"
                                      << QStringList{"In-Reply-To: <b@x.com>", "References: <a@x.com> <b@x.com>"};
    // A chain of blanks counts as no chain, so the header starts directly with the answered
    // message.
    QTest::newRow("blank references") << "re:plans" << std::optional<QString>("  ") << std::optional<QString>("<b@x.com>")
                                      << "re:plans"
                                      << QStringList{"In-Reply-To: <b@x.com>", "References: <b@x.com>"};
    // Without a message id both reply headers are left out instead of being written empty.
    QTest::newRow("no ids") << "Plans" << none << none << "Re: Plans" << QStringList();
}

void TestGmailWrite::replyDraft()
{
    QFETCH(QString, subject);
    QFETCH(std::optional<QString>, references);
    QFETCH(std::optional<QString>, lastMessageId);
    QFETCH(QString, sentSubject);
    QFETCH(QStringList, replyHeaders);
    Rig rig;
    rig.transport->enqueue(ScriptedReply::json(200, R"({"id":"r7"})"));
    const QString id = waitTask(rig.gmail->createReplyDraft(Rig::me, threadWith(subject, references, lastMessageId),
                                                            QStringLiteral("Sounds good.\nSee you"), std::nullopt));
    QCOMPARE(id, QStringLiteral("r7"));
    QCOMPARE(rig.url(0), Rig::uploadBase + "drafts?uploadType=multipart");
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE(rig.metadata(0), (QJsonObject{{"message", QJsonObject{{"threadId", "t1"}}}}));
    const QString mime = rig.mime(0);
    // The whole header block is compared in order, so an added, missing or moved line fails. The
    // reply headers stand between MIME-Version and the content headers.
    QStringList expected{"From: me@example.com", "To: jane@example.com", subjectLine(sentSubject), "MIME-Version: 1.0"};
    expected += replyHeaders;
    expected << "Content-Type: text/plain; charset=UTF-8" << "Content-Transfer-Encoding: 8bit";
    QCOMPARE(headerLinesOf(mime), expected);
    // The single line feed typed by the user has to leave as CR LF, the line end mail uses.
    QVERIFY(mime.endsWith(QStringLiteral("\r\n\r\nSounds good.\r\nSee you")));
}

void TestGmailWrite::replyHeadersStayOneLine()
{
    Rig rig;
    rig.transport->enqueue(ScriptedReply::json(200, R"({"id":"r7"})"));
    // Subject, references, message id and recipient each contain a line break followed by text
    // that looks like a header. The subject's ends up inside base64; the others have to be folded
    // into a blank.
    auto thread = threadWith(QStringLiteral("Plans\r\nBcc: a@evil.example"), QStringLiteral("<a@x.com>\r\nBcc: b@evil.example"),
                             QStringLiteral("<b@x.com>\nX-Injected: yes"));
    thread->senderEmail = QStringLiteral("jane@example.com\r\nCc: c@evil.example");
    waitTask(rig.gmail->createReplyDraft(Rig::me, thread, QStringLiteral("Hi"), std::nullopt));
    const QString mime = rig.mime(0);
    const QStringList headers = headerLinesOf(mime);
    // The positions follow the fixed order of the headers: From is 0, To 1, Subject 2,
    // MIME-Version 3, In-Reply-To 4 and References 5. A CR LF pair becomes one blank, not two, and
    // the text after it stays in the value of its own header.
    QCOMPARE(headers.value(1), QStringLiteral("To: jane@example.com Cc: c@evil.example"));
    QCOMPARE(headers.value(4), QStringLiteral("In-Reply-To: <b@x.com> X-Injected: yes"));
    QCOMPARE(headers.value(5), QStringLiteral("References: <a@x.com> Bcc: b@evil.example <b@x.com> X-Injected: yes"));
    for (const QString& line : headers)
        QVERIFY2(!line.startsWith(u"Bcc") && !line.startsWith(u"Cc") && !line.startsWith(u"X-Injected"), qPrintable(line));
}

void TestGmailWrite::receipts()
{
    Rig rig;
    QTemporaryDir dir;
    NoRecords records;
    // Receipts get their own transport, so a request of theirs could not shift the indexes of the
    // Gmail requests read below.
    auto quiet = std::make_shared<ScriptedHttpTransport>(&rig.clock);
    int draws = 0;
    // The byte source fills a whole draw with one value and counts up: the first draw is all a0,
    // the second all a1. An id thus shows which draw it came from.
    ReadReceipts receipts(QUrl(QStringLiteral("https://api.example.com/")), records, quiet, AppPaths::under(dir.path()),
                          rig.clock, [&](int n) { return QByteArray(n, char(0xa0 + draws++)); });
    receipts.setEnabled(QStringLiteral("ME@example.com"), true);
    rig.gmail->readReceipts = &receipts;
    rig.transport->handler = [](const HttpRequest&) { return std::optional(ScriptedReply::json(200, R"({"id":"r1"})")); };

    ComposeDraft draft;
    draft.to = QStringLiteral("jane@example.com");
    draft.body = QStringLiteral("Hi");
    waitTask(rig.gmail->createDraft(Rig::me, draft));  // autosave: never a receipt
    waitTask(rig.gmail->createDraft(Rig::me, draft, true));
    // An id given with the draft is used as it is. No new one is drawn, which the a1 in the fifth
    // upload confirms.
    waitTask(rig.gmail->createDraft(Rig::me, draft.withReceiptId(QStringLiteral("c0ffee")), true));
    // An update of a stored draft writes no receipt header, even though this draft carries an id.
    waitTask(rig.gmail->updateDraft(Rig::me, QStringLiteral("r1"), draft.withReceiptId(QStringLiteral("c0ffee"))));
    waitTask(rig.gmail->createReplyDraft(Rig::me, threadWith(QStringLiteral("S"), std::nullopt, std::nullopt),
                                         QStringLiteral("Hi"), std::nullopt));
    waitTask(rig.gmail->createReplyDraft(Rig::me, threadWith(QStringLiteral("S"), std::nullopt, std::nullopt),
                                         QStringLiteral("Hi"), QStringLiteral("beef")));
    // Waits until the receipts' state has been stored before the uploads are examined.
    waitTask(receipts.saved());

    auto receiptOf = [&](int i) {
        const QString mime = rig.mime(i);
        for (const QString& line : headerLinesOf(mime)) {
            // The prefix with its colon and blank is 21 characters long, so mid(21) leaves just
            // the id.
            if (line.startsWith(u"X-Mirl-Mail-Receipt: "))
                return line.mid(21);
        }
        return QString();
    };
    // An id is 16 drawn bytes written in hex, 32 characters in all.
    const QString fresh = QStringLiteral("a0").repeated(16);
    QCOMPARE(receiptOf(0), QString());
    QCOMPARE(receiptOf(1), fresh);
    QCOMPARE(receiptOf(2), QStringLiteral("c0ffee"));
    QCOMPARE(receiptOf(3), QString());
    // This is the second draw although four uploads came before it: the autosave, the draft with a
    // given id and the update did not use one up.
    QCOMPARE(receiptOf(4), QStringLiteral("a1").repeated(16));
    QCOMPARE(receiptOf(5), QStringLiteral("beef"));
    const QString mime = rig.mime(1);
    // The id also has to appear in the address of the image inside the message, as the header
    // alone would not report an opening.
    QVERIFY(mime.contains(QStringLiteral("<img src=\"https://api.example.com/r/") + fresh + QStringLiteral(".gif\"")));

    // Receipts off for the account: no id is made, a given one still travels.
    receipts.setEnabled(Rig::me, false);
    waitTask(receipts.saved());
    waitTask(rig.gmail->createDraft(Rig::me, draft, true));
    QCOMPARE(receiptOf(6), QString());
    // Without a receipts object even a given id leaves no header. Clearing the pointer also means
    // that the service no longer refers to the local object, which is destroyed before the rig.
    rig.gmail->readReceipts = nullptr;
    waitTask(rig.gmail->createDraft(Rig::me, draft.withReceiptId(QStringLiteral("c0ffee")), true));
    QCOMPARE(receiptOf(7), QString());
}

void TestGmailWrite::reminder()
{
    Rig rig;
    ReminderRecord record;
    record.id = Rig::me + QStringLiteral(":t4");
    record.accountId = Rig::me;
    record.threadId = QStringLiteral("t4");
    record.subject = QStringLiteral("Offer");
    record.body = QStringLiteral("Follow up");
    record.dueAt = Timestamp::local(2026, 3, 5, 9, 0);
    record.lastMessageId = QStringLiteral("<c@x.com>");
    rig.transport->enqueue(ScriptedReply::json(200, R"({"id":"m9"})"));
    waitTask(rig.gmail->sendReminder(record));
    QCOMPARE(rig.sent(0).method, QByteArray("POST"));
    QCOMPARE(rig.url(0), Rig::uploadBase + "messages/send?uploadType=multipart");
    QCOMPARE(rig.sent(0).headers, kUpload);
    // The expected message comes from the same encoder as the one sent, so this line checks the
    // thread, the framing and that the record is passed on unchanged. The next check looks at the
    // encoded text itself.
    QCOMPARE(rig.sent(0).body, uploadBody(R"({"threadId":"t4"})", encodeReminderMessage(record)));
    QVERIFY(rig.mime(0).contains(QStringLiteral("\r\nIn-Reply-To: <c@x.com>\r\n")));
}

void TestGmailWrite::hasReceivedReplySince_data()
{
    QTest::addColumn<std::optional<QString>>("lastMessageId");
    QTest::addColumn<QStringList>("messages");  // "From|Message-ID" in thread order
    QTest::addColumn<bool>("replied");
    // The blanks around the id are deliberate: it has to be trimmed before it is looked up among
    // the thread's messages.
    const std::optional<QString> ref(QStringLiteral(" <b@x.com> "));
    QTest::newRow("reminded message is the last") << ref << QStringList{"Jane <jane@x.com>|<a@x.com>", "me@example.com|<b@x.com>"}
                                                  << false;
    QTest::newRow("only the user wrote after")
        << ref << QStringList{"jane@x.com|<b@x.com>", "Me <ME@Example.com>|<c@x.com>"} << false;
    QTest::newRow("someone wrote after") << ref
                                         << QStringList{"jane@x.com|<b@x.com>", "me@example.com|<c@x.com>", "Bob <bob@x.com>|<d@x.com>"}
                                         << true;
    // Position in the thread decides: Bob's message stands before the reminded one, so it does not
    // answer it.
    QTest::newRow("reply before the reminded message") << ref << QStringList{"bob@x.com|<a@x.com>", "me@example.com|<b@x.com>"}
                                                       << false;
    // If the reminded message cannot be found there is no "after", and the answer is no, even
    // though others wrote in the thread.
    QTest::newRow("reference not in the thread") << ref << QStringList{"jane@x.com|<a@x.com>", "bob@x.com|<c@x.com>"} << false;
    // A message without a From header cannot be credited to someone else, so it does not count as
    // a reply.
    QTest::newRow("sender without address after") << ref << QStringList{"me@example.com|<b@x.com>", "|<c@x.com>"} << false;
}

void TestGmailWrite::hasReceivedReplySince()
{
    QFETCH(std::optional<QString>, lastMessageId);
    QFETCH(QStringList, messages);
    QFETCH(bool, replied);
    Rig rig;
    QJsonArray list;
    for (const QString& m : messages) {
        const QStringList parts = m.split(u'|');
        QJsonArray headers;
        // An empty first half leaves the From header out altogether instead of sending an empty
        // value.
        if (!parts[0].isEmpty())
            headers.append(QJsonObject{{"name", "From"}, {"value", parts[0]}});
        headers.append(QJsonObject{{"name", "Message-ID"}, {"value", parts[1]}});
        list.append(QJsonObject{{"id", "x"}, {"payload", QJsonObject{{"headers", headers}}}});
    }
    rig.transport->enqueue(
        ScriptedReply::json(200, QJsonDocument(QJsonObject{{"id", "t1"}, {"messages", list}}).toJson(QJsonDocument::Compact)));
    ReminderRecord record;
    record.accountId = Rig::me;
    record.threadId = QStringLiteral("t1");
    record.lastMessageId = lastMessageId;
    QCOMPARE(waitTask(rig.gmail->hasReceivedReplySince(record)), replied);
    // Only these headers are requested, not the bodies. The message id is asked for in three
    // spellings, because mail programs differ in how they write its name.
    QCOMPARE(rig.url(0), Rig::gmailBase + "threads/t1?format=metadata&metadataHeaders=From&metadataHeaders=Message-ID"
                                            "&metadataHeaders=Message-Id&metadataHeaders=Message-id");
    QCOMPARE(rig.sent(0).headers, kPlain);

    // Without an id, or with a blank one, the answer is no and nothing is requested. The total
    // below therefore stays at the one request made before the loop.
    for (const std::optional<QString>& none : {std::optional<QString>(), std::optional<QString>(QStringLiteral("  "))}) {
        record.lastMessageId = none;
        QVERIFY(!waitTask(rig.gmail->hasReceivedReplySince(record)));
    }
    QCOMPARE(rig.transport->requests.size(), 1);
}

void TestGmailWrite::unsubscribeEmail_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");
    QTest::newRow("bare address") << "mailto:list@example.com" << QString() << "list@example.com" << "unsubscribe"
                                  << "unsubscribe";
    // The scheme is accepted in capitals and blanks around the address are dropped. In the query a
    // plus sign stands for a blank, and %0A becomes a CR LF in the body.
    QTest::newRow("subject and body") << "MAILTO: list@example.com ?subject=Remove+me&body=Please%20stop%0Anow"
                                      << QString() << "list@example.com" << "Remove me" << "Please stop\r\nnow";
    // Subject and body that decode to blanks count as missing, so both fall back to "unsubscribe".
    QTest::newRow("blank subject") << "mailto:list@example.com?subject=%20%20&body=%20" << QString()
                                   << "list@example.com" << "unsubscribe" << "unsubscribe";
    QTest::newRow("web link") << "https://example.com/unsubscribe" << "The unsubscribe email is invalid." << QString()
                              << QString() << QString();
    // One recipient is allowed: a list separated by commas is refused as a whole instead of being
    // cut to its first address.
    QTest::newRow("two addresses") << "mailto:a@example.com,b@example.com" << "The unsubscribe recipient is invalid."
                                   << QString() << QString() << QString();
    QTest::newRow("no address") << "mailto:?subject=x" << "The unsubscribe recipient is invalid." << QString()
                                << QString() << QString();
    // The address is checked after decoding. At that point %0D%0A is a real line break, so the
    // text behind it cannot become a header.
    QTest::newRow("encoded line break") << "mailto:list@example.com%0D%0ABcc:x@y.com"
                                        << "The unsubscribe recipient is invalid." << QString() << QString() << QString();
}

void TestGmailWrite::unsubscribeEmail()
{
    QFETCH(QString, link);
    QFETCH(QString, error);
    QFETCH(QString, to);
    QFETCH(QString, subject);
    QFETCH(QString, body);
    Rig rig;
    rig.transport->enqueue(ScriptedReply::json(200, R"({"id":"m1"})"));
    auto task = rig.gmail->sendUnsubscribeEmail(Rig::me, link);
    if (!error.isEmpty()) {
        const auto e = expectFailure<GmailServiceException>(std::move(task));
        QCOMPARE(e.message(), error);
        QVERIFY(!e.statusCode());
        // The queued reply stays unused: a bad link is refused before a session is validated or a
        // request is made.
        QVERIFY(rig.transport->requests.isEmpty());
        QCOMPARE(rig.sessions.validations, 0);
        return;
    }
    waitTask(std::move(task));
    QCOMPARE(rig.url(0), Rig::uploadBase + "messages/send?uploadType=multipart");
    // Empty metadata: the message starts a conversation of its own and is not tied to the mail
    // that held the link.
    QCOMPARE(rig.metadata(0), QJsonObject());
    const QString mime = rig.mime(0);
    QCOMPARE(headerLinesOf(mime),
             (QStringList{"From: me@example.com", "To: " + to, subjectLine(subject), "MIME-Version: 1.0",
                          "Content-Type: text/plain; charset=UTF-8", "Content-Transfer-Encoding: 8bit"}));
    QVERIFY(mime.endsWith(QStringLiteral("\r\n\r\n") + body));
}

void TestGmailWrite::inviteReply()
{
    Rig rig;
    MailInvite invite;
    invite.uid = QStringLiteral("ev1@calendar.example");
    invite.title = QStringLiteral("Review");
    invite.start = Timestamp::local(2026, 3, 4, 10, 0);
    invite.end = Timestamp::local(2026, 3, 4, 11, 0);
    invite.organizerEmail = QStringLiteral("boss@example.com");
    invite.attendees = {QStringLiteral("me@example.com")};
    auto message = std::make_shared<MailMessage>(QStringLiteral("Boss"), QStringLiteral("boss@example.com"), QString(),
                                                 QString(), QString());
    message->invite = invite;
    auto thread = threadWith(QStringLiteral("Invitation: Review"), QStringLiteral("<r@x.com>"), QStringLiteral("<i@x.com>"));
    rig.transport->enqueue(ScriptedReply::json(200, R"({"id":"m1"})"));
    waitTask(rig.gmail->sendInviteReply(Rig::me, thread, message, QStringLiteral("TENTATIVE"), QStringLiteral("Me Myself")));
    QCOMPARE(rig.url(0), Rig::uploadBase + "messages/send?uploadType=multipart");
    // Rebuilt with the same encoder and the same unmoved clock, so equality shows that the service
    // passes the thread's ids, the name and the TENTATIVE answer on correctly.
    const QString raw = EmailMessageEncoder::encodeInviteReply(Rig::me, QStringLiteral("<i@x.com>"), invite,
                                                               QStringLiteral("Me Myself"), rig.clock.now(),
                                                               QStringLiteral("TENTATIVE"), QStringLiteral("<r@x.com>"));
    QCOMPARE(rig.sent(0).body, uploadBody(R"({"threadId":"t1"})", raw));
    QVERIFY(headerLinesOf(mimeOf(raw)).contains(QStringLiteral("To: boss@example.com")));
}

void TestGmailWrite::inviteReplyWithoutOrganizer_data()
{
    QTest::addColumn<bool>("hasInvite");
    QTest::addColumn<QString>("organizer");
    QTest::newRow("no invitation") << false << QString();
    QTest::newRow("no organizer") << true << QString();
    // An organizer without an at sign is treated like none, so no mail is addressed to it.
    QTest::newRow("malformed organizer") << true << QStringLiteral("boss at example.com");
}

void TestGmailWrite::inviteReplyWithoutOrganizer()
{
    QFETCH(bool, hasInvite);
    QFETCH(QString, organizer);
    Rig rig;
    auto message = std::make_shared<MailMessage>(QStringLiteral("Boss"), QStringLiteral("boss@example.com"), QString(),
                                                 QString(), QString());
    if (hasInvite) {
        MailInvite invite;
        invite.uid = QStringLiteral("ev1");
        invite.organizerEmail = organizer;
        message->invite = invite;
    }
    const auto e = expectFailure<GmailServiceException>(rig.gmail->sendInviteReply(
        Rig::me, threadWith(QStringLiteral("x"), std::nullopt, std::nullopt), message, QStringLiteral("ACCEPTED"), QString()));
    QCOMPARE(e.message(), QStringLiteral("This invitation has no organizer to answer."));
    QVERIFY(rig.transport->requests.isEmpty());
}

void TestGmailWrite::watchInbox_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<qint64>("expiresMs");  // -1: a week from now
    QTest::addColumn<QString>("historyId");
    // The expiry is in milliseconds since the epoch and is accepted as text or as a number. The
    // history id may also come either way and is always returned as text.
    QTest::newRow("text expiration") << QByteArray(R"({"historyId":"4321","expiration":"1772550000000"})")
                                     << qint64(1772550000000) << "4321";
    QTest::newRow("number expiration") << QByteArray(R"({"historyId":99,"expiration":1772550000000})")
                                       << qint64(1772550000000) << "99";
    QTest::newRow("no expiration") << QByteArray(R"({"historyId":"12"})") << qint64(-1) << "12";
    // An expiry that cannot be read is handled like a missing one and does not make the call fail,
    // because the watch itself was set up.
    QTest::newRow("unreadable expiration") << QByteArray(R"({"historyId":"12","expiration":"soon"})") << qint64(-1)
                                           << "12";
}

void TestGmailWrite::watchInbox()
{
    QFETCH(QByteArray, answer);
    QFETCH(qint64, expiresMs);
    QFETCH(QString, historyId);
    Rig rig;
    rig.transport->enqueue(ScriptedReply::json(200, answer));
    const GmailService::InboxWatch watch =
        waitTask(rig.gmail->watchInbox(Rig::me, QStringLiteral("projects/mirl/topics/gmail")));
    QCOMPARE(rig.url(0), Rig::gmailBase + "watch");
    // Compared as bytes, so the key order counts: "topicName" comes first, then the labels, then
    // their behaviour.
    QCOMPARE(rig.sent(0).body,
             QByteArray(R"({"topicName":"projects/mirl/topics/gmail","labelIds":["INBOX"],"labelFilterBehavior":"INCLUDE"})"));
    // 604800 seconds are 7 * 24 * 3600, a week counted from the rig's clock.
    const Timestamp expected = expiresMs < 0 ? rig.clock.now().addSecs(604800) : Timestamp::fromMillis(expiresMs);
    // Compares the moment in time alone; whether the result is in local time is checked separately
    // on the next line.
    QCOMPARE(watch.expiresAt.microsSinceEpoch(), expected.microsSinceEpoch());
    QVERIFY(!watch.expiresAt.isUtc());
    QCOMPARE(watch.historyId, historyId);
}

// ---------------------------------------------------- contacts, attachments

void TestGmailWrite::contacts()
{
    Rig rig;
    const QString connections = Rig::peopleBase
                                + "people/me/connections?personFields=names%2CemailAddresses%2Cphotos&pageSize=1000"
                                  "&sortOrder=LAST_MODIFIED_DESCENDING";
    const QString other = Rig::peopleBase + "otherContacts?readMask=names%2CemailAddresses%2Cphotos&pageSize=1000";
    // Jane has two addresses, which become two contacts with the same name and photo. Bob's empty
    // address and the entry without a value are skipped. The token " n2 " has to be trimmed before
    // it goes into the next URL.
    rig.transport->enqueue(ScriptedReply::json(200, R"({"connections":[
        {"names":[{"displayName":"Jane Doe"}],"emailAddresses":[{"value":" Jane@Example.com "},{"value":"jd@work.example"}],
         "photos":[{"url":"https://p/default","default":true},{"url":"https://p/jane"}]},
        {"names":[{"displayName":"Bob"}],"emailAddresses":[{"value":"bob@example.com"},{"value":""},{}],
         "photos":[{"url":"https://p/bob-initials","default":true}]}],
        "nextPageToken":" n2 "})"));
    // This page gives back the token that led to it. The client must stop there, or it would
    // request the same page over and over. Jane's address turns up again in lower case, and her
    // first name and photo are kept.
    rig.transport->enqueue(ScriptedReply::json(200, R"({"connections":[
        {"names":[{"displayName":"J."}],"emailAddresses":[{"value":"jane@example.com"}],"photos":[{"url":"https://p/j2"}]},
        {"emailAddresses":[{"value":"nameless@example.com"}]}],
        "nextPageToken":"n2"})"));
    rig.transport->enqueue(ScriptedReply::json(200, R"({"otherContacts":[
        {"emailAddresses":[{"value":"BOB@example.com"}],"photos":[{"url":"https://p/bob"}]},
        {"names":[{"displayName":"Carl"}],"emailAddresses":[{"value":"carl@example.com"}]}]})"));
    const QList<MailContact> list = waitTask(rig.gmail->loadContacts(Rig::me));

    QCOMPARE(rig.transport->requests.size(), 3);
    QCOMPARE(rig.url(0), connections);
    QCOMPARE(rig.url(1), connections + "&pageToken=n2");
    QCOMPARE(rig.url(2), other);
    QCOMPARE(rig.sent(0).headers, kPlain);

    // Jane's two addresses, Bob, the nameless entry and Carl, in the order in which they were
    // first seen.
    QCOMPARE(list.size(), 5);
    auto is = [](const MailContact& c, const QString& name, const QString& email, std::optional<QString> photo) {
        return c.name == name && c.email == email && c.photoUrl == photo;
    };
    QVERIFY(is(list[0], "Jane Doe", "Jane@Example.com", QStringLiteral("https://p/jane")));
    QVERIFY(is(list[1], "Jane Doe", "jd@work.example", QStringLiteral("https://p/jane")));
    // The default picture is no photo; another list's real one fills it in.
    QVERIFY(is(list[2], "Bob", "bob@example.com", QStringLiteral("https://p/bob")));
    // An address without a name is kept, with an empty name instead of the address repeated.
    QVERIFY(is(list[3], "", "nameless@example.com", std::nullopt));
    QVERIFY(is(list[4], "Carl", "carl@example.com", std::nullopt));

    // Without the other-contacts permission the own contacts still come.
    rig.transport->enqueue(ScriptedReply::json(200, R"({"connections":[{"emailAddresses":[{"value":"a@example.com"}]}]})"));
    rig.transport->enqueue(ScriptedReply::json(403, R"({"error":{"code":403,"message":"Request had insufficient authentication scopes."}})"));
    const QList<MailContact> own = waitTask(rig.gmail->loadContacts(Rig::me));
    QCOMPARE(own.size(), 1);
    QCOMPARE(own[0].email, QStringLiteral("a@example.com"));
}

void TestGmailWrite::contactsOtherFailure()
{
    Rig rig;
    rig.transport->enqueue(ScriptedReply::json(200, R"({"connections":[{"emailAddresses":[{"value":"a@example.com"}]}]})"));
    // The first try and its four retries. The own contacts have arrived by then, but a server
    // fault on the second list still fails the whole call, unlike the missing permission in the
    // test above.
    for (int i = 0; i < 5; ++i)
        rig.transport->enqueue(ScriptedReply::json(500, ""));
    auto loading = rig.gmail->loadContacts(Rig::me);
    for (int seconds : {2, 3, 5, 9})
        rig.clock.advance(std::chrono::seconds(seconds));
    const auto e = expectFailure<GmailServiceException>(std::move(loading));
    QCOMPARE(e.message(), QStringLiteral("Could not load Google contacts (500)."));

    // Here the refusal meets the first list. It is reported with its status instead of being
    // passed off as an empty address book.
    rig.transport->enqueue(ScriptedReply::json(403, ""));
    const auto refused = expectFailure<GmailServiceException>(rig.gmail->loadContacts(Rig::me));
    QCOMPARE(refused.statusCode(), std::optional<int>(403));
}

void TestGmailWrite::attachmentEmbedded()
{
    Rig rig;
    // Content carried in the attachment itself needs no account, so an empty session store must
    // not matter.
    rig.sessions.stored.clear();  // works without any session
    MailAttachment a;
    a.messageId = QStringLiteral("sent");
    a.filename = QStringLiteral("note.txt");
    a.mimeType = QStringLiteral("text/plain");
    // The bytes of "hi" and four marks, in base64url without padding.
    a.embeddedData = QStringLiteral("aGk_Pz4-");
    const DownloadedAttachment d = waitTask(rig.gmail->downloadAttachment(Rig::me, a));
    QCOMPARE(d.filename, QStringLiteral("note.txt"));
    QCOMPARE(d.mimeType, QStringLiteral("text/plain"));
    QCOMPARE(d.bytes, QByteArray("hi?" "?>>"));
    QVERIFY(rig.transport->requests.isEmpty());

    a.embeddedData = QStringLiteral("not*base64");
    // The asterisks are outside the alphabet. They must raise a format error instead of being
    // skipped, which would return wrong bytes.
    expectFailure<FormatException>(rig.gmail->downloadAttachment(Rig::me, a));
}

void TestGmailWrite::attachmentDownloaded()
{
    Rig rig;
    // Seven characters without padding decode to the five bytes "%PDF-", so the decoder has to
    // accept a length that is no multiple of four.
    rig.transport->enqueue(ScriptedReply::json(200, R"({"size":5,"data":"JVBERi0"})"));
    MailAttachment a;
    // The slash has to be escaped as %2F in the URL, or it would read as another path segment.
    a.id = QStringLiteral("ANGj/1");
    a.messageId = QStringLiteral("m1");
    a.filename = QStringLiteral("report.pdf");
    a.mimeType = QStringLiteral("application/pdf");
    // Empty embedded data does not count as content, so the attachment is fetched from the server.
    a.embeddedData = QString();
    const DownloadedAttachment d = waitTask(rig.gmail->downloadAttachment(Rig::me, a));
    QCOMPARE(d.bytes, QByteArray("%PDF-"));
    QCOMPARE(d.filename, QStringLiteral("report.pdf"));
    QCOMPARE(rig.url(0), Rig::gmailBase + "messages/m1/attachments/ANGj%2F1");
    QCOMPARE(rig.sent(0).headers, kPlain);
}

void TestGmailWrite::attachmentEmpty_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("message");
    // A successful answer without bytes is still an error, so the user does not end up with an
    // empty file. The message names the attachment.
    QTest::newRow("no data") << 200 << QByteArray(R"({"size":0})") << "report.pdf was empty.";
    QTest::newRow("empty data") << 200 << QByteArray(R"({"data":""})") << "report.pdf was empty.";
    QTest::newRow("gone") << 404 << QByteArray(R"({"error":{"code":404,"message":"Not Found"}})")
                          << "Could not download report.pdf: Not Found";
}

void TestGmailWrite::attachmentEmpty()
{
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(QString, message);
    Rig rig;
    rig.transport->enqueue(ScriptedReply::json(status, answer));
    MailAttachment a;
    a.id = QStringLiteral("a1");
    a.messageId = QStringLiteral("m1");
    a.filename = QStringLiteral("report.pdf");
    const auto e = expectFailure<GmailServiceException>(rig.gmail->downloadAttachment(Rig::me, a));
    QCOMPARE(e.message(), message);
    // The two empty answers came with status 200 and leave the status unset; the refusal keeps its
    // 404.
    QCOMPARE(e.statusCode(), status == 200 ? std::nullopt : std::optional<int>(status));
}

// Sets up a core application without a GUI, so the tests run without a display.
QTEST_GUILESS_MAIN(TestGmailWrite)
