// The search of the whole program against the fake Google server.

#include "tst_shell/shell_rig.h"

#include "fake_gmail_samples.h"
#include "inbox/desktop_inbox_toolbar.h"
#include "inbox/desktop_search_field.h"
#include "inbox/search/inbox_search.h"
#include "inbox/search/search_suggestion_list.h"
#include "storage/recent_search_store.h"
#include "widgets/search_token_chip.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

const QString ann = QStringLiteral("ann@example.com");

// A message from `from` in the account; in the Inbox unless `archived`.
void deliver(ShellRig& rig, const QString& from, const QString& subject, int minute, bool archived = false)
{
    // The minute goes into both the Message-ID and the Date, so each message of a test needs its
    // own. It also sets the order: minute 2 becomes 08:02 and sorts as newer than minute 1 at
    // 08:01.
    const QString text = QStringLiteral("From: ") + from + QStringLiteral("\r\nTo: ") + ann
                         + QStringLiteral("\r\nSubject: ") + subject
                         + QStringLiteral("\r\nMessage-ID: <%1@example.com>\r\n").arg(minute)
                         + QStringLiteral("Date: Mon, 2 Mar 2026 08:%1:00 +0100\r\n"
                                          "Content-Type: text/plain; charset=UTF-8\r\n\r\nHello\r\n")
                               .arg(minute, 2, 10, QLatin1Char('0'));
    FakeGmail::NewMessage options;
    // Clearing the labels leaves the message in the mailbox but outside the Inbox, so only a
    // search can bring it up.
    if (archived)
        options.labelIds = {};
    rig.server->gmail().addMessage(ann, text.toUtf8(), options);
}

// One event may post another, so the queue is run several times. This doesn't wait for the server;
// checks that depend on an answer use the QTRY macros.
void settle()
{
    for (int i = 0; i < 6; ++i)
        QCoreApplication::processEvents();
}

// "/" in the thread list, which moves to the search field.
DesktopSearchField* slashIntoSearch(InboxScreen* inbox)
{
    inbox->threadList()->setFocus();
    QTest::sendKeyEvent(QTest::Click, inbox->threadList(), Qt::Key_Slash, QStringLiteral("/"), Qt::NoModifier);
    settle();
    return inbox->toolbar()->searchField();
}

}  // namespace

// Each test drives the real screen by key presses and reads back the shown subjects, while the
// count of list requests tells whether an answer came from local threads or from the server.
class TstSearchEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void searchFromSender();
    void datesFindTheirMail_data();
    void datesFindTheirMail();
};

// Follows one sender search through its stages: local match, Gmail's answer, chip, recent search.
// The stages build on each other, so their order matters.
void TstSearchEndToEnd::searchFromSender()
{
    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    deliver(rig, QStringLiteral("Bob Stone <bob@stone.io>"), QStringLiteral("Bob in the inbox"), 1);
    deliver(rig, QStringLiteral("Cara Diaz <cara@diaz.io>"), QStringLiteral("Cara writes"), 2);
    deliver(rig, QStringLiteral("Bob Stone <bob@stone.io>"), QStringLiteral("Bob long ago"), 0, true);
    rig.start();
    // Newest first: Cara at 08:02, then Bob at 08:01. The archived message of 08:00 must not be in
    // the list yet.
    QTRY_COMPARE_WITH_TIMEOUT(rig.shownSubjects(),
                              (QStringList{QStringLiteral("Cara writes"), QStringLiteral("Bob in the inbox")}), 10000);
    // The start makes list requests of its own. They have to be over before the count is taken
    // below, or a late one would look like a request of the search.
    QTRY_VERIFY_WITH_TIMEOUT(rig.server->requestCount(QStringLiteral("gmail.users.threads.list")) >= 2, 10000);
    QTRY_VERIFY(!rig.state().controller()->hasPendingUpdates());
    InboxScreen* inbox = rig.inbox();
    QVERIFY(inbox->search());
    const int listsBefore = rig.server->requestCount(QStringLiteral("gmail.users.threads.list"));

    // "/" then from: and the sender's name: the local match shows at once.
    DesktopSearchField* field = slashIntoSearch(inbox);
    QVERIFY(field->hasFocus());
    QTest::keyClicks(field, QStringLiteral("from:"));
    settle();
    QVERIFY(inbox->suggestionList()->isVisible());
    QTest::keyClicks(field, QStringLiteral("Bob"));
    settle();
    QCOMPARE(rig.shownSubjects(), QStringList{QStringLiteral("Bob in the inbox")});
    QCOMPARE(inbox->suggestionList()->suggestions().first().title(), QStringLiteral("From: Bob Stone"));
    // The clock has not moved, so the pause is still running and the match above can only come
    // from threads already loaded.
    QCOMPARE(rig.server->requestCount(QStringLiteral("gmail.users.threads.list")), listsBefore);

    // After the pause Gmail's answer shows, mail outside the Inbox too.
    rig.clock.advance(800ms);
    QTRY_COMPARE_WITH_TIMEOUT(rig.shownSubjects(),
                              (QStringList{QStringLiteral("Bob in the inbox"), QStringLiteral("Bob long ago")}), 10000);
    // Eight typed characters lead to one request, because the pause lets only the last text
    // through.
    QCOMPARE(rig.server->requestCount(QStringLiteral("gmail.users.threads.list")), listsBefore + 1);

    // A blank finishes the word: the chip is drawn in the field.
    QTest::keyClicks(field, QStringLiteral(" "));
    settle();
    // The finished word leaves the editable text and lives on as a chip, so the text is empty
    // although the search still stands.
    QTRY_COMPARE(field->text(), QString());
    QCOMPARE(field->chips().size(), 1);
    SearchTokenChip* chip = field->chips().first();
    QVERIFY(chip->isVisible());
    QCOMPARE(chip->shownLabel(), QStringLiteral("From: Bob"));
    QVERIFY(chip->geometry().left() > 0 && chip->geometry().right() < field->width());
    // Turning the word into a chip must not change what is found.
    QCOMPARE(rig.shownSubjects(), (QStringList{QStringLiteral("Bob in the inbox"), QStringLiteral("Bob long ago")}));

    // Enter keeps the search as a recent one; Esc clears it.
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    // Enter hands the focus back to the list, which is why the next slash is sent there.
    QVERIFY(inbox->threadList()->hasFocus());
    QTest::sendKeyEvent(QTest::Click, inbox->threadList(), Qt::Key_Slash, QStringLiteral("/"), Qt::NoModifier);
    settle();
    QTest::keyClick(field, Qt::Key_Escape);
    settle();
    QVERIFY(!inbox->searchActive());
    QVERIFY(field->chips().isEmpty());
    // Without a search the list is the Inbox again, so the archived message is gone and Cara is
    // back.
    QCOMPARE(rig.shownSubjects(), (QStringList{QStringLiteral("Cara writes"), QStringLiteral("Bob in the inbox")}));

    // Next time the recent search is offered first.
    QTest::sendKeyEvent(QTest::Click, inbox->threadList(), Qt::Key_Slash, QStringLiteral("/"), Qt::NoModifier);
    settle();
    QVERIFY(inbox->suggestionList()->isVisible());
    // The title tells the two kinds of suggestion apart: the kept search reads "From: Bob" as
    // typed, while the contact offered earlier read "From: Bob Stone".
    QCOMPARE(inbox->suggestionList()->suggestions().first().title(), QStringLiteral("From: Bob"));
    QVERIFY(inbox->suggestionList()->suggestions().first().recent);
    // And it was written to the settings file.
    RecentSearchStore store(rig.paths.applicationSupport);
    // A second store on the same folder reads what the program wrote. It is loaded anew at each
    // try, since the write may still be under way.
    QTRY_COMPARE(waitTask(store.load()).size(), 1);
}

void TstSearchEndToEnd::datesFindTheirMail_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<QStringList>("notFound");

    // The demo's mailbox from 07:30 UTC on: Gmail reads a day from its
    // midnight Pacific time (08:00 UTC), which falls after the first half hour.
    const QStringList early{QStringLiteral("Compiler notes for Thursday"), QStringLiteral("Paper draft and photo")};
    const QStringList late{QStringLiteral("Lunch on Friday?"), QStringLiteral("Spring sale")};
    // The two rows mirror each other: what one must find, the other must not, so a day boundary
    // that is off by hours fails at least one of them.
    QTest::newRow("before") << QStringLiteral("before:2026/3/2") << early << late;
    QTest::newRow("after") << QStringLiteral("after:2026/3/2") << late << early;
}

void TstSearchEndToEnd::datesFindTheirMail()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, found);
    QFETCH(QStringList, notFound);

    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    FakeGmailSamples(rig.server->gmail(), ann, QDateTime(QDate(2026, 3, 2), QTime(7, 30), Qt::UTC)).addAll();
    QVERIFY(rig.startAndSettle(10));
    // Taken after the start has settled, so that the next request counted is the one for the typed
    // date.
    const int listsBefore = rig.server->requestCount(QStringLiteral("gmail.users.threads.list"));
    DesktopSearchField* field = slashIntoSearch(rig.inbox());
    QVERIFY(field->hasFocus());
    QTest::keyClicks(field, typed);
    settle();
    rig.clock.advance(800ms);
    QTRY_COMPARE_WITH_TIMEOUT(rig.server->requestCount(QStringLiteral("gmail.users.threads.list")), listsBefore + 1, 10000);
    // The date operator reaches the server exactly as typed; nothing is rewritten on the way.
    QCOMPARE(rig.server->requestsTo(QStringLiteral("gmail.users.threads.list")).last().request.queryValue(QStringLiteral("q")),
             typed);
    // Reads the subjects anew at each call, so it can be polled until the answer is shown.
    // Subjects in neither list are ignored, which leaves the other sample mails free to appear.
    const auto shows = [&] {
        const QStringList shown = rig.shownSubjects();
        for (const QString& s : found)
            if (!shown.contains(s))
                return false;
        for (const QString& s : notFound)
            if (shown.contains(s))
                return false;
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(shows(), 10000);
}

QObject* newEndToEndTests()
{
    // The caller takes ownership; main() holds the object in a unique_ptr.
    return new TstSearchEndToEnd;
}

#include "tst_search_end_to_end.moc"
