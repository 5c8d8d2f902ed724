/*
 * Runs the real Gmail client against an in-process fake Google server and checks what the mailbox
 * holds afterwards, along with the answers the client gives. A test builds its own FakeRig, seeds
 * mail, labels or contacts on the server side, calls the client through rig.gmail, then reads the
 * fake's mailbox, drafts, filters or request log. Client calls are coroutine tasks: waitTask()
 * runs one to its end, and expectFailure() turns an expected exception into a value to inspect.
 * Pointers into the fake's state have to be fetched again, or the ids copied out first, around a
 * call that replaces or removes the entry.
 */
#include "tst_gmail_write.h"

#include "gmail_write_rig.h"
#include "test_async.h"

#include "fake_gmail.h"
#include "fake_gmail_write.h"
#include "fake_google_fixture.h"
#include "fake_google_server.h"
#include "fake_oauth.h"
#include "fake_people.h"

#include "compose/compose_attachments.h"
#include "models/mail_filter.h"
#include "models/reminder_record.h"
#include "platform/google_endpoints.h"

#include <QJsonArray>
#include <QTest>

namespace {

const QString me = QStringLiteral("me@example.com");

// Takes the part after the common prefix, such as "gmail.settings.basic". The tests pass the
// result to removeAll(), which silently removes nothing if the spelling matches no entry, so a
// typo here leaves the client with full rights.
QString scope(const char* name) { return QStringLiteral("https://www.googleapis.com/auth/") + QString::fromLatin1(name); }

// The real client over the network transport, talking to the in-process fake.
struct FakeRig : FakeGoogleFixture
{
    // Declared before gmail, so it is built first and destroyed last; the service is constructed
    // from it.
    RigSessions sessions;
    std::unique_ptr<GmailService> gmail;
    // Read anew at each token request, so a test can take a scope away or give it back between two
    // client calls on the same rig.
    QStringList scopes = FakeOAuth::allScopes();

    FakeRig()
    {
        server.addAccount(me, QStringLiteral("Me"));
        sessions.add(me);
        // The lambda captures this, so the rig has to stay where it was built. Each call grants a
        // token for the scopes of that moment.
        sessions.tokenFor = [this](const QString& email) { return server.oauth().grant(email, scopes).accessToken; };
        gmail = std::make_unique<GmailService>(sessions, client());
    }

    FakeGmail::Mailbox& box() { return server.gmail().mailbox(me); }
    // The id must name a message in the mailbox, since the lookup result is dereferenced
    // unchecked. Where a message may be gone, ask box().message() and test the pointer, as
    // fakeDraftLifecycle() does.
    FakeGmail::Message& message(const QString& id) { return *box().message(id); }

    // A received message; gives its message id.
    QString receive(const QString& from, const QString& subject, const QString& extraHeaders = QString(),
                    const QString& threadId = QString())
    {
        // extraHeaders lands in the middle of the header block, so each header in it must bring
        // its own closing CRLF. Without that, the Content-Type line would run on from the last
        // extra header.
        const QString text = QStringLiteral("From: ") + from + QStringLiteral("\r\nTo: me@example.com\r\nSubject: ")
                             + subject + QStringLiteral("\r\nDate: Mon, 2 Mar 2026 09:00:00 +0100\r\n") + extraHeaders
                             + QStringLiteral("Content-Type: text/plain; charset=UTF-8\r\n\r\nHello\r\n");
        FakeGmail::NewMessage options;
        // Left empty, this starts a new thread; fakeApplyFilter() relies on both forms to build
        // threads of two messages.
        options.threadId = threadId;
        return server.gmail().addMessage(me, text.toUtf8(), options);
    }
};

// Runs the task and gives back a copy of the exception it threw, so status and text can be
// compared afterwards. An exception of another type passes through and fails the test with its own
// message.
template<typename E, typename T>
E expectFailure(QCoro::Task<T> task)
{
    try {
        waitTask(std::move(task));
    } catch (const E& e) {
        return e;
    }
    // Stands outside the try block, so the handler above cannot swallow it even if E were a base
    // class of runtime_error.
    throw std::runtime_error("the operation did not fail as expected");
}

// Header names are matched without regard to case, and the first match wins. An absent header and
// an empty one both give an empty string, so a comparison with a non-empty value also proves the
// header is there.
QString headerOf(const FakeGmail::Part& part, const QString& name)
{
    for (const auto& [key, value] : part.headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Searches depth first, the part itself before its children, and gives null if no part has that
// file name. The pointer leads into the message's own part tree and is good only while that
// message stays unchanged.
const FakeGmail::Part* partNamed(const FakeGmail::Part& part, const QString& filename)
{
    if (part.filename == filename)
        return &part;
    for (const FakeGmail::Part& child : part.parts) {
        if (const FakeGmail::Part* found = partNamed(child, filename))
            return found;
    }
    return nullptr;
}

}  // namespace

// Takes one draft through create, replace, send and a second send, then discards another. The
// steps build on each other: the late ones expect the draft to be gone from the server because it
// was sent.
void TestGmailWrite::fakeDraftLifecycle()
{
    FakeRig rig;
    ComposeDraft draft;
    draft.to = QStringLiteral("jane@example.com");
    draft.subject = QStringLiteral("Lunch");
    draft.body = QStringLiteral("Noon?");
    const QString id = waitTask(rig.gmail->createDraft(me, draft));
    const FakeGmailWrite::Draft* saved = rig.server.gmailWrite().draft(me, id);
    QVERIFY(saved);
    QCOMPARE(rig.message(saved->messageId).labelIds, QStringList{"DRAFT"});

    // Replacing keeps the draft id and swaps its message.
    draft.subject = QStringLiteral("Lunch at noon");
    waitTask(rig.gmail->updateDraft(me, id, draft));
    // Looked up again because the update gave the draft another message; the earlier pointer is
    // not relied on past that call.
    saved = rig.server.gmailWrite().draft(me, id);
    const FakeGmail::Message& replaced = rig.message(saved->messageId);
    QCOMPARE(headerOf(replaced.payload, QStringLiteral("Subject")), QStringLiteral("Lunch at noon"));
    // Still one draft, so the update replaced the old one and did not add a second beside it.
    QCOMPARE(rig.server.gmailWrite().drafts(me).size(), size_t(1));

    const std::optional<QString> found =
        waitTask(rig.gmail->draftIdForMessage(me, replaced.threadId, replaced.id));
    QCOMPARE(found, std::optional(id));

    // Copied before sending, because sending removes the draft that saved points to. The message
    // itself lives on under the same id, with SENT in place of DRAFT.
    const QString messageId = saved->messageId;
    waitTask(rig.gmail->sendDraft(me, id));
    QCOMPARE(rig.message(messageId).labelIds, QStringList{"SENT"});
    // Sent once already: Gmail no longer knows the draft, which callers count as sent.
    const auto again = expectFailure<GmailServiceException>(rig.gmail->sendDraft(me, id));
    QCOMPARE(again.statusCode(), std::optional<int>(404));
    // The draft no longer exists at this point. An exception would fail the test, so this line
    // also shows that deleting a missing draft counts as done.
    waitTask(rig.gmail->deleteDraft(me, id));
    QVERIFY(rig.server.gmailWrite().drafts(me).empty());

    // Discarding a draft removes its message.
    const QString other = waitTask(rig.gmail->createDraft(me, draft));
    // The message id has to be read while the draft still exists; after the deletion nothing leads
    // from the draft to its message.
    const QString otherMessage = rig.server.gmailWrite().draft(me, other)->messageId;
    waitTask(rig.gmail->deleteDraft(me, other));
    QVERIFY(rig.server.gmailWrite().drafts(me).empty());
    QVERIFY(!rig.box().message(otherMessage));
    QVERIFY(rig.server.unmatchedRequests().isEmpty());
}

// The three drafts have the same recipient, subject and body, so only the Message-ID can tell them
// apart. The last one is given no Message-ID, and being the newest it would expose a lookup that
// merely took the latest draft.
void TestGmailWrite::fakeDraftFoundByMessageId()
{
    FakeRig rig;
    ComposeDraft draft;
    draft.to = QStringLiteral("jane@example.com");
    draft.subject = QStringLiteral("Lunch");
    draft.body = QStringLiteral("Noon?");
    const QString first = waitTask(rig.gmail->createDraft(me, draft, true, QStringLiteral("<one@example.com>")));
    const QString second = waitTask(rig.gmail->createDraft(me, draft, true, QStringLiteral("<two@example.com>")));
    waitTask(rig.gmail->createDraft(me, draft));
    QVERIFY(first != second);
    const FakeGmail::Message& saved = rig.message(rig.server.gmailWrite().draft(me, second)->messageId);
    QCOMPARE(headerOf(saved.payload, QStringLiteral("Message-ID")), QStringLiteral("<two@example.com>"));

    QCOMPARE(waitTask(rig.gmail->findDraft(me, QStringLiteral("<two@example.com>"))), std::optional(second));
    QCOMPARE(waitTask(rig.gmail->findDraft(me, QStringLiteral("<one@example.com>"))), std::optional(first));
    // An unknown Message-ID gives an empty optional, not an exception.
    QCOMPARE(waitTask(rig.gmail->findDraft(me, QStringLiteral("<none@example.com>"))), std::optional<QString>());
    // A sent draft is no draft any more.
    waitTask(rig.gmail->sendDraft(me, second));
    QCOMPARE(waitTask(rig.gmail->findDraft(me, QStringLiteral("<two@example.com>"))), std::optional<QString>());
    QVERIFY(rig.server.unmatchedRequests().isEmpty());
}

// The received mail has one ancestor, root, and is itself orig. A reply must name orig in
// In-Reply-To and carry the whole chain in References, oldest first: "root" plus "orig" gives
// "root orig".
void TestGmailWrite::fakeReplyDraftJoinsThread()
{
    FakeRig rig;
    const QString received = rig.receive(QStringLiteral("Jane <jane@example.com>"), QStringLiteral("Plans"),
                                         QStringLiteral("Message-ID: <orig@example.com>\r\nReferences: <root@example.com>\r\n"));
    const QString threadId = rig.message(received).threadId;
    auto thread = std::make_shared<MailThread>(threadId, QStringLiteral("Jane"), QStringLiteral("jane@example.com"),
                                               QStringLiteral("Plans"), QString(), QString(), QString());
    // The client builds the reply headers from these two fields of the thread, so they repeat what
    // the received mail says about itself.
    thread->references = QStringLiteral("<root@example.com>");
    thread->lastMessageId = QStringLiteral("<orig@example.com>");

    const QString draftId = waitTask(rig.gmail->createReplyDraft(me, thread, QStringLiteral("Sounds good"), std::nullopt));
    const FakeGmail::Message& reply = rig.message(rig.server.gmailWrite().draft(me, draftId)->messageId);
    QCOMPARE(reply.threadId, threadId);
    QCOMPARE(headerOf(reply.payload, QStringLiteral("To")), QStringLiteral("jane@example.com"));
    QCOMPARE(headerOf(reply.payload, QStringLiteral("In-Reply-To")), QStringLiteral("<orig@example.com>"));
    QCOMPARE(headerOf(reply.payload, QStringLiteral("References")),
             QStringLiteral("<root@example.com> <orig@example.com>"));

    waitTask(rig.gmail->sendDraft(me, draftId));
    // The received mail and the sent reply. The reply is the last entry, and its only label is
    // SENT.
    QCOMPARE(rig.box().thread(threadId)->messageIds.size(), 2);
    QCOMPARE(rig.message(rig.box().thread(threadId)->messageIds.last()).labelIds, QStringList{"SENT"});
}

void TestGmailWrite::fakeBlockTwiceMakesOneFilter()
{
    FakeRig rig;
    const QString first = rig.receive(QStringLiteral("Spam <spam@example.com>"), QStringLiteral("Win"));
    const QString second = rig.receive(QStringLiteral("spam@example.com"), QStringLiteral("Win again"));
    waitTask(rig.gmail->blockSenderAndReportSpam(me, rig.message(first).threadId, QStringLiteral("Spam@Example.com")));
    waitTask(rig.gmail->blockSenderAndReportSpam(me, rig.message(second).threadId, QStringLiteral("spam@example.com ")));

    const auto& filters = rig.server.gmailWrite().filters(me);
    QCOMPARE(filters.size(), size_t(1));
    QCOMPARE(filters[0].criteria, (QJsonObject{{"from", "spam@example.com"}}));
    QCOMPARE(filters[0].action, (QJsonObject{{"addLabelIds", QJsonArray{"TRASH"}}, {"removeLabelIds", QJsonArray{"INBOX"}}}));
    // The second thread is moved to spam too: finding the filter already there skips only its
    // creation, not the change to the thread.
    for (const QString& id : {first, second}) {
        QVERIFY(rig.message(id).labelIds.contains(QStringLiteral("SPAM")));
        QVERIFY(!rig.message(id).labelIds.contains(QStringLiteral("INBOX")));
    }
    // Each block reads the filters first, which makes two listings. The second finds a match, so
    // only one create request goes out.
    QCOMPARE(rig.server.requestCount(QStringLiteral("gmail.users.settings.filters.list")), 2);
    QCOMPARE(rig.server.requestCount(QStringLiteral("gmail.users.settings.filters.create")), 1);
}

// The filters are read before the thread is touched, so a refused read must leave everything as it
// was: the mail in the inbox, no filter made and no modify request sent.
void TestGmailWrite::fakeBlockReadRefused()
{
    FakeRig rig;
    const QString id = rig.receive(QStringLiteral("spam@example.com"), QStringLiteral("Win"));
    rig.server.failNext(QStringLiteral("gmail.users.settings.filters.list"), FakeFault::forbidden());
    const auto e = expectFailure<GmailServiceException>(
        rig.gmail->blockSenderAndReportSpam(me, rig.message(id).threadId, QStringLiteral("spam@example.com")));
    QCOMPARE(e.message(), QStringLiteral("Reconnect this Google account once to enable sender blocking."));
    QCOMPARE(e.statusCode(), std::optional<int>(403));
    QVERIFY(rig.message(id).labelIds.contains(QStringLiteral("INBOX")));
    QVERIFY(rig.server.gmailWrite().filters(me).empty());
    QCOMPARE(rig.server.requestCount(QStringLiteral("gmail.users.threads.modify")), 0);
}

// The same filter is created three times: without the settings scope, with it, and once more as a
// duplicate.
void TestGmailWrite::fakeFilterScopeAndDuplicate()
{
    FakeRig rig;
    MailFilter filter;
    filter.from = QStringLiteral("news@example.com");
    filter.archive = true;

    // Takes effect with the next call, as the rig grants a token from the current scope list.
    rig.scopes.removeAll(scope("gmail.settings.basic"));
    const auto e = expectFailure<MailFilterPermissionException>(rig.gmail->createFilter(me, filter));
    QCOMPARE(e.email(), me);
    QVERIFY(rig.server.gmailWrite().filters(me).empty());

    rig.scopes = FakeOAuth::allScopes();
    waitTask(rig.gmail->createFilter(me, filter));
    waitTask(rig.gmail->createFilter(me, filter));  // "Filter already exists" counts as done
    QCOMPARE(rig.server.gmailWrite().filters(me).size(), size_t(1));
    const auto creates = rig.server.requestsTo(QStringLiteral("gmail.users.settings.filters.create"));
    // The log keeps refused requests too. Entry 0 is the one without the scope, entry 1 made the
    // filter, and entry 2 was answered with 400, which the client took as success.
    QCOMPARE(creates.size(), 3);
    QCOMPARE(creates[0].status, 403);
    QCOMPARE(creates[2].status, 400);
}

// Applies an archiving filter to 1234 messages in 617 threads. The listing arrives in pages of
// 500, 500 and 234, while the changes go out in batches of 1000 and 234, so the ids must be
// gathered across page borders.
void TestGmailWrite::fakeApplyFilter()
{
    FakeRig rig;
    QStringList threadIds;
    for (int i = 0; i < 1234; ++i) {
        // Even rounds start a thread and odd rounds join the latest one. Round 0 is even, so
        // last() is never asked of an empty list.
        const QString thread = i % 2 == 0 ? QString() : threadIds.last();
        const QString id = rig.receive(QStringLiteral("News <news@example.com>"), QStringLiteral("Issue %1").arg(i / 2),
                                       QString(), thread);
        if (i % 2 == 0)
            threadIds.append(rig.message(id).threadId);
    }
    const QString personal = rig.receive(QStringLiteral("jane@example.com"), QStringLiteral("Hi"));

    // The listing answers the newsletter's messages in scripted pages of
    // 500, as Gmail pages them.
    QJsonArray matches;
    for (const auto& [id, message] : rig.box().messages) {
        // The scripted pages stand in for the search, so the mail that does not match has to be
        // left out by hand.
        if (id != personal)
            matches.append(QJsonObject{{"id", id}, {"threadId", message.threadId}});
    }
    for (int start : {0, 500, 1000}) {
        QJsonArray messages;
        // The last page is cut at the number of matches: from 1000 it runs to 1234, not to 1500.
        for (int i = start; i < std::min<int>(start + 500, int(matches.size())); ++i)
            messages.append(matches.at(i));
        QJsonObject page{{"messages", messages}};
        // Only a page with more behind it names a next one: 500 and 1000 are below 1234 and become
        // tokens, 1500 is not. A token on the last page would make the client ask for a fourth.
        if (start + 500 < matches.size())
            page.insert("nextPageToken", QString::number(start + 500));
        // Answers queued for the same method are used up in order, one per request. Here the
        // queued answer is an ordinary page, not a failure.
        rig.server.failNext(QStringLiteral("gmail.users.messages.list"), FakeFault::withResponse(FakeResponse::json(page)));
    }
    MailFilter filter;
    filter.from = QStringLiteral("news@example.com");
    filter.archive = true;
    const QSet<QString> changed = waitTask(rig.gmail->applyFilter(me, filter), std::chrono::seconds(60));
    // Compared as sets of thread ids, so a thread counts once although two of its messages
    // changed.
    QCOMPARE(changed, QSet<QString>(threadIds.cbegin(), threadIds.cend()));

    const auto listings = rig.server.requestsTo(QStringLiteral("gmail.users.messages.list"));
    QCOMPARE(listings.size(), 3);
    QVERIFY(listings[0].request.url.query(QUrl::FullyEncoded).startsWith(u"q=from%3A%28news%40example.com%29+in%3Ainbox&"));
    QCOMPARE(listings[2].request.queryValue(QStringLiteral("pageToken")), QStringLiteral("1000"));
    const auto batches = rig.server.requestsTo(QStringLiteral("gmail.users.messages.batchModify"));
    QCOMPARE(batches.size(), 2);
    QCOMPARE(batches[0].request.jsonBody().value(u"ids").toArray().size(), 1000);
    QCOMPARE(batches[1].request.jsonBody().value(u"ids").toArray().size(), 234);
    // Exactly one message may still be in the inbox, the personal one. This checks both that the
    // whole newsletter was archived and that nothing beyond the listing was touched.
    for (const auto& [id, message] : rig.box().messages)
        QCOMPARE(message.labelIds.contains(QStringLiteral("INBOX")), id == personal);
}

// A name that differs only in case counts as taken. The client then gives back the existing label
// with its own spelling, "Receipts" and not the requested "receipts".
void TestGmailWrite::fakeLabelConflict()
{
    FakeRig rig;
    const QString existing = rig.server.gmail().addLabel(me, QStringLiteral("Receipts")).id;
    const MailFolder found = waitTask(rig.gmail->createLabel(me, QStringLiteral("receipts")));
    QCOMPARE(found.id, existing);
    QCOMPARE(found.name, QStringLiteral("Receipts"));

    const MailFolder made = waitTask(rig.gmail->createLabel(me, QStringLiteral("Trips")));
    QVERIFY(!made.system);
    QCOMPARE(made.name, QStringLiteral("Trips"));
    const FakeGmail::Label* label = rig.box().label(made.id);
    QVERIFY(label);
    QCOMPARE(label->labelListVisibility, QStringLiteral("labelShow"));
    QCOMPARE(label->messageListVisibility, QStringLiteral("show"));

    // A system label's name is taken but is no user label to give back.
    const auto e = expectFailure<GmailServiceException>(rig.gmail->createLabel(me, QStringLiteral("inbox")));
    QCOMPARE(e.message(), QStringLiteral("Could not create label: Label name exists or conflicts"));
    QCOMPARE(e.statusCode(), std::optional<int>(409));
}

void TestGmailWrite::fakeThreadGone()
{
    FakeRig rig;
    const QString id = rig.receive(QStringLiteral("jane@example.com"), QStringLiteral("Hi"));
    waitTask(rig.gmail->markRead(me, rig.message(id).threadId));
    // The whole list is compared, so marking as read must leave INBOX alone and must not add a
    // label.
    QCOMPARE(rig.message(id).labelIds, QStringList{"INBOX"});
    const auto e = expectFailure<GmailServiceException>(rig.gmail->archive(me, QStringLiteral("18c0000000000000")));
    QCOMPARE(e.statusCode(), std::optional<int>(404));
    // The client puts its own words in front and appends the server's error text.
    QCOMPARE(e.message(), QStringLiteral("Could not update email: Requested entity was not found."));
}

// Own contacts make 1103 entries, one per address: two for Jane, one for Bob and 1100 numbered
// people. The other contacts add only Carl, because the BOB and jane addresses are known already
// when case is ignored.
void TestGmailWrite::fakeContacts()
{
    FakeRig rig;
    auto& own = rig.server.people().connections(me);
    // The flag beside a photo marks it as one to skip: Jane gets her second photo, and Bob, whose
    // only photo is flagged, gets none from this list.
    own.push_back({QStringLiteral("Jane Doe"),
                   {QStringLiteral("Jane@Example.com"), QStringLiteral("jd@work.example")},
                   {{QStringLiteral("https://p/initials"), true}, {QStringLiteral("https://p/jane"), false}}});
    own.push_back({QStringLiteral("Bob"), {QStringLiteral("bob@example.com")}, {{QStringLiteral("https://p/b"), true}}});
    for (int i = 0; i < 1100; ++i)
        own.push_back({QStringLiteral("Person %1").arg(i), {QStringLiteral("p%1@example.com").arg(i)}, {}});
    auto& other = rig.server.people().otherContacts(me);
    other.push_back({QString(), {QStringLiteral("BOB@example.com")}, {{QStringLiteral("https://p/bob"), false}}});
    other.push_back({QStringLiteral("Carl"), {QStringLiteral("carl@example.com"), QStringLiteral("jane@example.com")}, {}});

    // Without this scope the other contacts are refused, and the load must still succeed with the
    // own ones.
    rig.scopes.removeAll(scope("contacts.other.readonly"));
    const QList<MailContact> ownOnly = waitTask(rig.gmail->loadContacts(me));
    QCOMPARE(ownOnly.size(), 1103);
    QCOMPARE(ownOnly[2].photoUrl, std::nullopt);

    rig.scopes = FakeOAuth::allScopes();
    const QList<MailContact> all = waitTask(rig.gmail->loadContacts(me));
    QCOMPARE(all.size(), 1104);
    QCOMPARE(all[0].email, QStringLiteral("Jane@Example.com"));
    QCOMPARE(all[0].photoUrl, std::optional<QString>(QStringLiteral("https://p/jane")));
    QCOMPARE(all[1].name, QStringLiteral("Jane Doe"));
    // Bob's entry had no usable photo, so the duplicate from the other contacts fills it in. The
    // duplicate has no name, and it does not become an entry of its own.
    QCOMPARE(all[2].photoUrl, std::optional<QString>(QStringLiteral("https://p/bob")));
    // Three addresses come before the numbered people, so number 1099 sits at index 1102, and Carl
    // follows after all own contacts.
    QCOMPARE(all[1102].email, QStringLiteral("p1099@example.com"));
    QCOMPARE(all[1103].name, QStringLiteral("Carl"));
    // Two loads of two pages each, as 1102 people do not fit on one page. The other contacts are
    // asked for once per load, and the refused request counts as well.
    QCOMPARE(rig.server.requestCount(QStringLiteral("people.connections.list")), 4);
    QCOMPARE(rig.server.requestCount(QStringLiteral("people.otherContacts.list")), 2);
}

void TestGmailWrite::fakeAttachment()
{
    FakeRig rig;
    // The repeated byte is not valid UTF-8, so a detour through text would damage it. In plain
    // base64 three of them become "5+fn", and the plus sign differs in the URL-safe alphabet Gmail
    // uses for attachment data, so decoding with the wrong alphabet shows too.
    const QByteArray pdf = QByteArray("%PDF-1.4\n") + QByteArray(300, '\xe7') + QByteArray("\n%%EOF");
    const QByteArray text = "From: jane@example.com\r\nTo: me@example.com\r\nSubject: Report\r\nMIME-Version: 1.0\r\n"
                            "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
                            "Content-Type: text/plain; charset=UTF-8\r\n\r\nAttached.\r\n--b1\r\n"
                            "Content-Type: application/pdf; name=\"report.pdf\"\r\n"
                            "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
                            "Content-Transfer-Encoding: base64\r\n\r\n"
                            + pdf.toBase64() + "\r\n--b1--\r\n";
    const QString id = rig.server.gmail().addMessage(me, text);
    const FakeGmail::Part* part = partNamed(rig.message(id).payload, QStringLiteral("report.pdf"));
    // The pointer is tested first, since a missing part would otherwise be dereferenced. The part
    // must have an attachment id because the download below is asked for by that id.
    QVERIFY(part && !part->attachmentId.isEmpty());

    MailAttachment attachment;
    attachment.id = part->attachmentId;
    attachment.messageId = id;
    attachment.filename = QStringLiteral("report.pdf");
    attachment.mimeType = QStringLiteral("application/pdf");
    const DownloadedAttachment d = waitTask(rig.gmail->downloadAttachment(me, attachment));
    QCOMPARE(d.bytes, pdf);
    QCOMPARE(d.filename, QStringLiteral("report.pdf"));
    QCOMPARE(d.mimeType, QStringLiteral("application/pdf"));
}

// Joining takes two things together: reply headers that name a message of the thread, and the
// thread's subject. Each row with false breaks just one of them.
void TestGmailWrite::fakeThreadsOnlyReplies_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("lastMessageId");
    QTest::addColumn<bool>("joins");
    QTest::newRow("reply to the thread") << "Offer" << "<offer@example.com>" << true;
    // Prefixes are taken off one after another, then case and outer spaces are ignored: "FWD:
    // re:OFFER " comes down to "offer".
    QTest::newRow("prefixes and case aside") << "FWD: re:OFFER " << "<offer@example.com>" << true;
    QTest::newRow("another subject") << "Reminder" << "<offer@example.com>" << false;
    // The subject must be equal once its prefixes are gone; merely containing the thread's subject
    // is not enough.
    QTest::newRow("prefix inside the subject") << "New Offer" << "<offer@example.com>" << false;
    QTest::newRow("no reply headers") << "Offer" << "" << false;
}

void TestGmailWrite::fakeThreadsOnlyReplies()
{
    QFETCH(QString, subject);
    QFETCH(QString, lastMessageId);
    QFETCH(bool, joins);
    FakeRig rig;
    const QString received = rig.receive(QStringLiteral("jane@example.com"), QStringLiteral("Offer"),
                                         QStringLiteral("Message-ID: <offer@example.com>\r\n"));
    const QString threadId = rig.message(received).threadId;

    // The reminder mail is sent with the threadId of the conversation.
    ReminderRecord record;
    record.id = me + u':' + threadId;
    record.accountId = me;
    record.threadId = threadId;
    record.subject = subject;
    record.body = QStringLiteral("Any news?");
    record.dueAt = Timestamp::local(2026, 3, 5, 9, 0);
    // The row with an empty id leaves the field unset, so the reminder goes out without reply
    // headers.
    if (!lastMessageId.isEmpty())
        record.lastMessageId = lastMessageId;
    waitTask(rig.gmail->sendReminder(record));

    // A reminder that does not join still arrives, in a thread of its own: the conversation keeps
    // one message and the mailbox then holds two threads.
    QCOMPARE(rig.box().thread(threadId)->messageIds.size(), joins ? 2 : 1);
    QCOMPARE(rig.box().threads.size(), size_t(joins ? 1 : 2));

    // Drafts follow the same rule.
    ComposeDraft draft;
    draft.to = QStringLiteral("jane@example.com");
    // Adds one more prefix to the row's subject, so the second row becomes "Re: FWD: re:OFFER "
    // and must still match.
    draft.subject = QStringLiteral("Re: ") + subject;
    draft.body = QStringLiteral("Hi");
    draft.threadId = threadId;
    if (!lastMessageId.isEmpty()) {
        draft.inReplyTo = lastMessageId;
        draft.references = lastMessageId;
    }
    const QString draftId = waitTask(rig.gmail->createDraft(me, draft));
    const QString draftThread = rig.message(rig.server.gmailWrite().draft(me, draftId)->messageId).threadId;
    QCOMPARE(draftThread == threadId, joins);
}

// Sends two mails that never were drafts: an unsubscribe request built from a mailto address, and
// a reminder that answers a received message.
void TestGmailWrite::fakeDirectSends()
{
    FakeRig rig;
    waitTask(rig.gmail->sendUnsubscribeEmail(me, QStringLiteral("mailto:list@example.com?subject=stop")));
    const QString received = rig.receive(QStringLiteral("jane@example.com"), QStringLiteral("Offer"),
                                         QStringLiteral("Message-ID: <offer@example.com>\r\n"));
    const QString threadId = rig.message(received).threadId;

    ReminderRecord record;
    record.id = me + u':' + threadId;
    record.accountId = me;
    record.threadId = threadId;
    record.subject = QStringLiteral("Offer");
    record.body = QStringLiteral("Any news?");
    record.dueAt = Timestamp::local(2026, 3, 5, 9, 0);
    record.lastMessageId = QStringLiteral("<offer@example.com>");
    waitTask(rig.gmail->sendReminder(record));

    // Gmail files the reminder into the thread only as a reply: it answers
    // the last message, and its subject is the thread's.
    QCOMPARE(rig.box().messages.size(), size_t(3));
    const FakeGmail::Thread* thread = rig.box().thread(threadId);
    QCOMPARE(thread->messageIds.size(), 2);
    const FakeGmail::Message& reminder = rig.message(thread->messageIds.last());
    QCOMPARE(headerOf(reminder.payload, QStringLiteral("X-Mirl-Mail-Reminder")), QStringLiteral("v1"));
    QCOMPARE(headerOf(reminder.payload, QStringLiteral("Subject")), QStringLiteral("Re: Offer"));
    QCOMPARE(headerOf(reminder.payload, QStringLiteral("In-Reply-To")), QStringLiteral("<offer@example.com>"));
    QCOMPARE(headerOf(reminder.payload, QStringLiteral("References")), QStringLiteral("<offer@example.com>"));
    bool unsubscribed = false;
    // The test holds no id for the unsubscribe mail, so it looks through the whole mailbox for one
    // addressed to the list.
    for (const auto& [id, message] : rig.box().messages)
        unsubscribed = unsubscribed || headerOf(message.payload, QStringLiteral("To")) == u"list@example.com";
    QVERIFY(unsubscribed);
}

void TestGmailWrite::fakeBigMailSent()
{
    // As much as the composer lets through: far more than Gmail takes as a
    // JSON body, so it must travel on the upload URI.
    FakeRig rig;
    // Left unfilled at first; the loop below writes every byte before anything reads it.
    QByteArray bytes(kAttachmentSizeLimit, Qt::Uninitialized);
    // The start value must not be zero, because shifting and xoring zero gives zero again and the
    // file would be all zero bytes. A fixed start gives the same bytes on each run.
    quint32 x = 2463534242u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    ComposeDraft draft;
    draft.to = QStringLiteral("jane@example.com");
    draft.subject = QStringLiteral("Scans");
    draft.body = QStringLiteral("All of them.");
    draft.attachments = {ComposeAttachment{QStringLiteral("scans.zip"), QStringLiteral("application/zip"), bytes, {}}};

    const QString id = waitTask(rig.gmail->createDraft(me, draft, true));
    // Read before sending, since the draft is gone afterwards and only the message remains.
    const QString messageId = rig.server.gmailWrite().draft(me, id)->messageId;
    waitTask(rig.gmail->sendDraft(me, id));

    const FakeGmail::Message& sent = rig.message(messageId);
    QCOMPARE(sent.labelIds, QStringList{"SENT"});
    const FakeGmail::Part* part = partNamed(sent.payload, QStringLiteral("scans.zip"));
    QVERIFY(part);
    // Checks that the full attachment survived the encoding, the upload and the fake's parsing
    // byte for byte.
    QVERIFY(part->data == bytes);
    // Held as a copy, so the entry does not depend on how long the returned list lives.
    const FakeLogEntry create = rig.server.requestsTo(QStringLiteral("gmail.users.drafts.create")).first();
    QCOMPARE(create.status, 200);
    QCOMPARE(create.request.path, QStringLiteral("/upload/gmail/v1/users/me/drafts"));
    QCOMPARE(create.request.queryValue(QStringLiteral("uploadType")), QStringLiteral("multipart"));
}
