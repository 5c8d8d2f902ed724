// The query syntax, local matching and MailSearch's debounce, cache and paging.

#include "search_fixtures.h"

#include "controller/mail_controller.h"
#include "inbox/search/inbox_search.h"
#include "mail/mail_search.h"
#include "mail/parsed_search.h"
#include "manual_clock.h"
#include "test_async.h"
#include "tst_inbox_list/inbox_fixtures.h"
#include "tst_mail_controller/fake_mail_outbox.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// A thread in which the searchable facts sit in different places: Ann is the thread's sender, Bob
// appears as a sender only in the first message, and Dora only in the recipients of the second. A
// matching row therefore shows which field was looked at.
MailThreadPtr richThread()
{
    auto m1 = std::make_shared<MailMessage>(QStringLiteral("Bob Stone"), QStringLiteral("bob@stone.io"),
                                            QStringLiteral("to Ann, Carl"), QString(), QStringLiteral("Hi"));
    // An empty attachment will do, because has:attachment asks only whether there is one.
    m1->attachments.append(MailAttachment{});
    auto m2 = std::make_shared<MailMessage>(QStringLiteral("Ann Lee"), QStringLiteral("ann@lee.org"),
                                            QStringLiteral("to Bob, dora@x.org"), QString(), QStringLiteral("Re"));
    auto t = std::make_shared<MailThread>(QStringLiteral("rich"), QStringLiteral("Ann Lee"), QStringLiteral("ann@lee.org"),
                                          QStringLiteral("Quarterly Report Q3"), QStringLiteral("Numbers attached"),
                                          QStringLiteral("Summary line"), QString(), QList<MailMessagePtr>{m1, m2});
    t->unread = true;
    // The STARRED label is what is:starred looks for; the thread has no separate flag set for it
    // here.
    t->labelIds = OrderedStringSet{QStringLiteral("INBOX"), QStringLiteral("STARRED")};
    return t;
}

// Runs queued events a fixed number of times and then returns, whether or not something happened.
// That makes it fit for checks that nothing was asked as well.
void settle()
{
    for (int i = 0; i < 6; ++i)
        QCoreApplication::processEvents();
}

// Builds an answer with one thread per id. Leaving out the token marks the page as the last one.
MailPage page(const QStringList& ids, std::optional<QString> next = std::nullopt)
{
    MailPage p;
    for (const QString& id : ids)
        p.threads.append(inboxfix::thread(id));
    p.nextPageToken = std::move(next);
    return p;
}

}  // namespace

// Goes from the inside out: first the parsed query on its own, then MailSearch with a hand-moved
// clock and scripted pages, and at the end InboxSearch over two accounts. Each MailSearch test
// builds its own clock, pages and search, so no cache or pause carries over.
class TstSearchQuery : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void matches_data();
    void matches();
    void highlights();
    void asksGmail_data();
    void asksGmail();

    void shortQueryStaysLocal();
    void blankQueryNeverAsksGmail();
    void debounceThenRemote();
    void nowSkipsThePause();
    void staleAnswerDropped();
    void cacheLifetime();
    void scopeChangeEmptiesLastResults();
    void failureKeepsLocalMatching();
    void loadMoreAppendsNewOnly();
    void clearEndsSearch();
    void resultsFromOrder();
    void narrows_data();
    void narrows();
    void narrowingMatchesFreshSearch_data();
    void narrowingMatchesFreshSearch();
    void narrowingForgetsChangedThreads();

    void allAccountsMergeAndTokens();
    void allAccountsFailure();
    void badPageTokenFails();
    void peopleFollowTheMailbox();
};

// ------------------------------------------------------------------ parsing

void TstSearchQuery::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("free");
    QTest::addColumn<QStringList>("from");
    QTest::addColumn<QStringList>("recipients");
    QTest::addColumn<QStringList>("subject");
    QTest::addColumn<int>("unread");  // -1 none, 0 false, 1 true
    QTest::addColumn<bool>("starred");
    QTest::addColumn<bool>("attachment");

    const QStringList none;
    QTest::newRow("empty") << "" << none << none << none << none << -1 << false << false;
    QTest::newRow("free words lower-cased") << "Hello  World" << QStringList{"hello", "world"} << none << none
                                            << none << -1 << false << false;
    // Operator names and values are read in any case, and to:, cc: and bcc: all feed the one list
    // of recipients, in the order typed.
    QTest::newRow("operators") << "FROM:Bob to:ann cc:carl bcc:dora subject:Report"
                               << none << QStringList{"bob"} << QStringList{"ann", "carl", "dora"}
                               << QStringList{"report"} << -1 << false << false;
    // The negated sender leaves no trace in the from list. Kept as a plain term it would demand
    // Bob instead of excluding him.
    QTest::newRow("negation, is:unread, parentheses")
        << "-from:bob is:unread (invoice)" << QStringList{"invoice"} << none << none << none << 1 << false << false;
    QTest::newRow("quoted phrase") << "\"quarterly report\" x" << QStringList{"quarterly report", "x"} << none
                                   << none << none << -1 << false << false;
    // While a phrase is being typed its closing quote is still absent, so the open quote runs to
    // the end of the text.
    QTest::newRow("quote without its end") << "subject:\"big news" << none << none << none
                                           << QStringList{"big news"} << -1 << false << false;
    QTest::newRow("read after unread wins") << "is:unread is:read" << none << none << none << none << 0 << false
                                            << false;
    QTest::newRow("starred and attachment") << "is:starred has:attachment" << none << none << none << none << -1
                                            << true << true;
    QTest::newRow("or and and dropped") << "a OR b and c" << QStringList{"a", "b", "c"} << none << none << none
                                        << -1 << false << false;
    // These operators must not turn into free words: local matching would then look for the text
    // "label:work" in the mail and hide nearly everything.
    QTest::newRow("other operators only for Gmail") << "label:work newer_than:7d after:2026/3/1 in:sent" << none
                                                    << none << none << none << -1 << false << false;
    QTest::newRow("empty values ignored") << "from:() {}" << none << none << none << none << -1 << false << false;
    // The exclusion is dropped locally, not applied, so local matching may show more than Gmail's
    // answer.
    QTest::newRow("excluded free word") << "-spam ham" << QStringList{"ham"} << none << none << none << -1 << false
                                        << false;
}

void TstSearchQuery::parse()
{
    QFETCH(QString, text);
    const ParsedSearch p = ParsedSearch::parse(text);
    QTEST(p.freeTerms, "free");
    QTEST(p.fromTerms, "from");
    QTEST(p.recipientTerms, "recipients");
    QTEST(p.subjectTerms, "subject");
    QFETCH(int, unread);
    // Folds the three states of the optional into the int column: no value gives -1, false gives 0
    // and true gives 1.
    QCOMPARE(p.unread.has_value() ? int(*p.unread) : -1, unread);
    QTEST(p.starred, "starred");
    QTEST(p.hasAttachment, "attachment");
}

// Every row is held against the one thread of richThread().
void TstSearchQuery::matches_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("expected");
    QTest::newRow("empty matches") << "" << true;
    QTest::newRow("free in subject, any case") << "QUARTERLY" << true;
    QTest::newRow("free in summary") << "summary" << true;
    QTest::newRow("free missing") << "budget" << false;
    // Free terms are joined by "and": "report" is in the subject, but "budget" is nowhere, so the
    // thread is out.
    QTest::newRow("every free term must occur") << "report budget" << false;
    QTest::newRow("from thread sender") << "from:ann" << true;
    QTest::newRow("from a message's sender") << "from:stone.io" << true;
    QTest::newRow("from nobody") << "from:zed" << false;
    // Dora stands only in the second message's recipients, so looking at the first message alone
    // would fail here.
    QTest::newRow("to a recipient line") << "to:dora@x.org" << true;
    QTest::newRow("to nobody") << "to:zed" << false;
    QTest::newRow("subject") << "subject:q3" << true;
    // "Numbers attached" is in the thread but not in its subject; a free word would find it,
    // subject: must not.
    QTest::newRow("subject misses snippet words") << "subject:numbers" << false;
    QTest::newRow("unread") << "is:unread" << true;
    QTest::newRow("read") << "is:read" << false;
    QTest::newRow("starred") << "is:starred" << true;
    QTest::newRow("attachment") << "has:attachment" << true;
    // Ann is the sender, so an applied exclusion would give false. Locally it counts for nothing
    // and "report" alone decides.
    QTest::newRow("negated from ignored locally") << "-from:ann report" << true;
    // An operator that can't be judged here must let the thread through; otherwise the list would
    // be empty until Gmail answers.
    QTest::newRow("label left to Gmail") << "label:nothing-here" << true;
}

void TstSearchQuery::matches()
{
    QFETCH(QString, query);
    QFETCH(bool, expected);
    QCOMPARE(ParsedSearch::parse(query).matches(*richThread()), expected);
}

void TstSearchQuery::highlights()
{
    // Free and subject terms are marked, in that order, but senders are not. One-letter terms such
    // as "a" and "x" are left out, while "q3" with two letters stays.
    const ParsedSearch p = ParsedSearch::parse(QStringLiteral("a invoice subject:Q3 subject:x from:bob"));
    QCOMPARE(p.highlights(), (QStringList{"invoice", "q3"}));
    // Headers only: the thread's own sender still counts, recipients and attachments cannot.
    auto headers = inboxfix::thread(QStringLiteral("h"));
    // A thread without loaded messages must still be matched by what it carries itself.
    QVERIFY(ParsedSearch::parse(QStringLiteral("from:sender")).matches(*headers));
    QVERIFY(!ParsedSearch::parse(QStringLiteral("to:x")).matches(*headers));
    QVERIFY(!ParsedSearch::parse(QStringLiteral("has:attachment")).matches(*headers));
}

// Three characters are enough to ask, and a colon makes up for a shorter text: "ab" stays local,
// while "a:" with the same length asks.
void TstSearchQuery::asksGmail_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("asks");
    QTest::newRow("two characters") << "ab" << false;
    QTest::newRow("two with a colon") << "a:" << true;
    QTest::newRow("three") << "abc" << true;
    QTest::newRow("one") << "a" << false;
}

void TstSearchQuery::asksGmail()
{
    QFETCH(QString, query);
    QTEST(MailSearch::asksGmail(query), "asks");
}

// ------------------------------------------------------------------ MailSearch

void TstSearchQuery::shortQueryStaysLocal()
{
    ManualClock clock;
    ScriptedPages pages;
    MailSearch search(pages.callback(), clock);
    search.update(QStringLiteral("a@x"), QStringLiteral("ab"));
    // Neither flag may be set, since no answer is on its way and the user would otherwise see a
    // search that doesn't end.
    QVERIFY(!search.searching());
    QVERIFY(!search.pauseRunning());
    // Far beyond the pause of 800 ms, so a timer started by mistake would have fired by now.
    clock.advance(2s);
    settle();
    QVERIFY(pages.calls.isEmpty());
    // Local matching of the threads at hand.
    const QList<MailThreadPtr> local{inboxfix::thread(QStringLiteral("ab1")), inboxfix::thread(QStringLiteral("zz"))};
    QCOMPARE(inboxfix::ids(search.resultsFrom(local)), QStringList{QStringLiteral("ab1")});
}

// The last argument of update() demands an immediate search, and even that must not send a blank
// query. Blanks are trimmed, so the three calls all come down to the empty query.
void TstSearchQuery::blankQueryNeverAsksGmail()
{
    ManualClock clock;
    ScriptedPages pages;
    MailSearch search(pages.callback(), clock);
    search.update(QStringLiteral("a@x"), QStringLiteral("   "), true);
    search.update(QStringLiteral("a@x"), QString(), true);
    search.update(QStringLiteral("a@x"), QStringLiteral(" "), true);
    clock.advance(2s);
    settle();
    QVERIFY(pages.calls.isEmpty());
    QVERIFY(!search.searching());
    QVERIFY(!search.results());
}

void TstSearchQuery::debounceThenRemote()
{
    ManualClock clock;
    ScriptedPages pages;
    MailSearch search(pages.callback(), clock);
    QSignalSpy changed(&search, &MailSearch::changed);
    search.update(QStringLiteral("a@x"), QStringLiteral("inv"));
    search.update(QStringLiteral("a@x"), QStringLiteral("invo"));
    // The trailing blank is trimmed, as the query read back below shows. Only this last of the
    // three texts may reach Gmail.
    search.update(QStringLiteral("a@x"), QStringLiteral("invoice "));
    QVERIFY(search.searching());
    QCOMPARE(search.query(), QStringLiteral("invoice"));
    // Tests the edge of the pause: nothing is asked after 799 ms, and one more millisecond makes
    // the full 800.
    clock.advance(799ms);
    settle();
    QVERIFY(pages.calls.isEmpty());
    clock.advance(1ms);
    settle();
    QCOMPARE(pages.calls.size(), 1);
    QCOMPARE(pages.calls.first().query, QStringLiteral("invoice"));
    QCOMPARE(pages.calls.first().scope, QStringLiteral("a@x"));
    QVERIFY(!pages.calls.first().token);
    // Read before the answer arrives, to show that a first page raises the revision by exactly
    // one.
    const quint64 revision = search.revision();
    pages.reply(page({"r1", "r2"}, QStringLiteral("p2")));
    // The answer is taken up by a coroutine that resumes through the event loop, so it has to be
    // waited for.
    QTRY_VERIFY(!search.searching());
    QCOMPARE(search.revision(), revision + 1);
    QCOMPARE(inboxfix::ids(*search.results()), (QStringList{"r1", "r2"}));
    QCOMPARE(search.nextPageToken(), std::optional<QString>(QStringLiteral("p2")));
    // Remote results are the answer as they are.
    QCOMPARE(inboxfix::ids(search.resultsFrom({inboxfix::thread(QStringLiteral("invoice-local"))})),
             (QStringList{"r1", "r2"}));
    // Three updates and one answer give at least four signals. More are allowed, so the exact
    // number is no part of the contract.
    QVERIFY(changed.size() >= 4);
}

void TstSearchQuery::nowSkipsThePause()
{
    ManualClock clock;
    ScriptedPages pages;
    MailSearch search(pages.callback(), clock);
    search.update(QStringLiteral("a@x"), QStringLiteral("invoice"));
    QVERIFY(search.pauseRunning());
    // The same query with now: the pause ends and Gmail is asked at once.
    search.update(QStringLiteral("a@x"), QStringLiteral("invoice"), true);
    // Checked before any event is processed: the pause must end within the call itself, or its
    // timer could ask a second time.
    QVERIFY(!search.pauseRunning());
    settle();
    QCOMPARE(pages.calls.size(), 1);
    // A two-letter query with now still asks.
    search.update(QStringLiteral("a@x"), QStringLiteral("ab"), true);
    settle();
    // The length rule holds back only queries that are still being typed. An explicit request
    // overrides it, which makes this the second call.
    QCOMPARE(pages.calls.size(), 2);
    QCOMPARE(pages.calls.last().query, QStringLiteral("ab"));
}

// Answers can arrive after the query has moved on, and such an answer must change nothing.
void TstSearchQuery::staleAnswerDropped()
{
    ManualClock clock;
    ScriptedPages pages;
    MailSearch search(pages.callback(), clock);
    search.update(QStringLiteral("a@x"), QStringLiteral("first"), true);
    search.update(QStringLiteral("a@x"), QStringLiteral("second"), true);
    settle();
    QCOMPARE(pages.calls.size(), 2);
    // reply() serves the oldest waiting call, so this page belongs to "first", which is no longer
    // the query.
    pages.reply(page({"old"}));
    settle();
    QVERIFY(!search.results());
    // The old answer must not end the wait either, since the one for "second" is still to come.
    QVERIFY(search.searching());
    pages.reply(page({"new"}));
    QTRY_VERIFY(search.results());
    QCOMPARE(inboxfix::ids(*search.results()), QStringList{QStringLiteral("new")});
}

// An answer is served from the cache at an age of 119 s and fetched again at 120 s.
void TstSearchQuery::cacheLifetime()
{
    ManualClock clock;
    ScriptedPages pages;
    pages.immediate = page({"c1"});
    MailSearch search(pages.callback(), clock);
    search.update(QStringLiteral("a@x"), QStringLiteral("cached"), true);
    QTRY_VERIFY(search.results());
    search.update(QStringLiteral("a@x"), QStringLiteral("other"), true);
    QTRY_VERIFY(search.results());
    QCOMPARE(pages.calls.size(), 2);
    clock.advance(119s);
    search.update(QStringLiteral("a@x"), QStringLiteral("cached"));
    // Held straight after update(), with no events run: a cached answer needs neither pause nor
    // request.
    QVERIFY(!search.searching());
    QCOMPARE(inboxfix::ids(*search.results()), QStringList{QStringLiteral("c1")});
    QCOMPARE(pages.calls.size(), 2);
    // Moves to another query first, so that going back to "cached" is a real change of query. This
    // one is cached as well and asks nothing.
    search.update(QStringLiteral("a@x"), QStringLiteral("other"));
    clock.advance(1s);  // "cached" is now 120 s old
    search.update(QStringLiteral("a@x"), QStringLiteral("cached"), true);
    settle();
    // Two calls filled the cache, and the third fetches "cached" again because its entry has run
    // out.
    QCOMPARE(pages.calls.size(), 3);
}

void TstSearchQuery::scopeChangeEmptiesLastResults()
{
    ManualClock clock;
    ScriptedPages pages;
    pages.immediate = page({"one"});
    MailSearch search(pages.callback(), clock);
    search.update(QStringLiteral("a@x"), QStringLiteral("topic"), true);
    QTRY_VERIFY(search.results());
    QCOMPARE(search.lastResults().size(), 1);
    // From here on a call would wait instead of being answered, so results found below could only
    // be left over from the first scope.
    pages.immediate.reset();
    search.update(QStringLiteral("b@x"), QStringLiteral("topic"));
    // The last results belong to one scope. Kept across the change, they would show mail of one
    // account in the list of another.
    QVERIFY(search.lastResults().isEmpty());
    QVERIFY(!search.results());
    QVERIFY(search.searching());  // not served from the other scope's cache entry
}

// After a failed request the list must not go blank: the last good results and the local threads
// still answer, and the error stays readable.
void TstSearchQuery::failureKeepsLocalMatching()
{
    ManualClock clock;
    ScriptedPages pages;
    MailSearch search(pages.callback(), clock);
    pages.immediate = page({"topic-remote"});
    search.update(QStringLiteral("a@x"), QStringLiteral("topic"), true);
    QTRY_VERIFY(search.results());
    // The next call has to wait in the queue, because fail() takes its entry from there.
    pages.immediate.reset();
    // The new text still matches "topic-remote", so the earlier result can pass local matching
    // after the failure.
    search.update(QStringLiteral("a@x"), QStringLiteral("topic-"), true);
    settle();
    pages.fail(QStringLiteral("Gmail is down"));
    QTRY_VERIFY(!search.searching());
    QCOMPARE(search.error(), std::optional<QString>(QStringLiteral("Gmail is down")));
    QVERIFY(!search.results());
    // The last results of the scope still feed local matching.
    QCOMPARE(inboxfix::ids(search.resultsFrom({})), QStringList{QStringLiteral("topic-remote")});
    // Paging refuses while the error stands; asking again with now retries.
    waitTask(search.loadMore());
    // One call for "topic" and the failed one for "topic-"; loadMore() returned without a third.
    QCOMPARE(pages.calls.size(), 2);
    search.update(QStringLiteral("a@x"), QStringLiteral("topic-"), true);
    settle();
    QCOMPARE(pages.calls.size(), 3);
}

void TstSearchQuery::loadMoreAppendsNewOnly()
{
    ManualClock clock;
    ScriptedPages pages;
    MailSearch search(pages.callback(), clock);
    search.update(QStringLiteral("a@x"), QStringLiteral("paged"), true);
    settle();
    pages.reply(page({"p1", "p2"}, QStringLiteral("t2")));
    QTRY_VERIFY(search.results());
    const quint64 revision = search.revision();
    // The task is kept, not awaited, so the state can be checked while the page is still
    // outstanding.
    auto more = search.loadMore();
    QVERIFY(search.loadingMore());
    settle();
    QCOMPARE(pages.calls.last().token, std::optional<QString>(QStringLiteral("t2")));
    // The second page repeats p1 and p2 from the first and has p3 twice, so duplicates must be
    // removed against the list as well as within the page itself.
    pages.reply(page({"p2", "p3", "p3", "p1"}, std::nullopt));
    // A task can only be moved, and waiting for it ensures that the page has been merged before
    // the checks.
    waitTask(std::move(more));
    QCOMPARE(inboxfix::ids(*search.results()), (QStringList{"p1", "p2", "p3"}));
    QVERIFY(!search.nextPageToken());
    // Appending is not a new answer: the revision stays, in contrast to the first page of a query,
    // which raises it.
    QCOMPARE(search.revision(), revision);
    // The cache holds the whole list.
    search.update(QStringLiteral("a@x"), QStringLiteral("other"));
    search.update(QStringLiteral("a@x"), QStringLiteral("paged"));
    // Comes at once from the cache, so loadMore() must have stored the merged list there and not
    // just the first page.
    QCOMPARE(inboxfix::ids(*search.results()), (QStringList{"p1", "p2", "p3"}));
}

// Clearing drops the query and its pause but keeps the scope.
void TstSearchQuery::clearEndsSearch()
{
    ManualClock clock;
    ScriptedPages pages;
    MailSearch search(pages.callback(), clock);
    search.update(QStringLiteral("a@x"), QStringLiteral("pending"));
    search.clear();
    QVERIFY(!search.pauseRunning());
    QVERIFY(search.query().isEmpty());
    QVERIFY(!search.searching());
    QCOMPARE(search.scope(), QStringLiteral("a@x"));
    // Longer than the pause, so a timer that clear() had left running would ask now.
    clock.advance(1s);
    settle();
    QVERIFY(pages.calls.isEmpty());
}

void TstSearchQuery::resultsFromOrder()
{
    ManualClock clock;
    ScriptedPages pages;
    MailSearch search(pages.callback(), clock);
    // Without last results the local order stays.
    auto late = inboxfix::thread(QStringLiteral("x-late"), 0);
    // The second argument is the age in hours, so this thread is five hours older than the one
    // before.
    auto early = inboxfix::thread(QStringLiteral("x-early"), 5);
    search.update(QStringLiteral("a@x"), QStringLiteral("x-"));
    // The older thread is passed first and stays first: with nothing to merge, the order of the
    // caller is kept and not sorted.
    QCOMPARE(inboxfix::ids(search.resultsFrom({early, late})), (QStringList{"x-early", "x-late"}));

    // With last results: merged, local copies win, newest first, undated last.
    MailPage answer;
    // Has the id of the local thread but is another object, so the pointer check further down can
    // tell which copy was kept.
    auto remoteCopy = inboxfix::thread(QStringLiteral("x-late"), 0);
    auto undated = inboxfix::thread(QStringLiteral("x-undated"));
    undated->date.reset();
    auto middle = inboxfix::thread(QStringLiteral("x-middle"), 2);
    answer.threads = {undated, remoteCopy, middle};
    pages.immediate = answer;
    search.update(QStringLiteral("a@x"), QStringLiteral("x-"), true);
    QTRY_VERIFY(search.results());
    search.update(QStringLiteral("a@x"), QStringLiteral("x-l"));  // no answer yet: local plus last results
    const QList<MailThreadPtr> shown = search.resultsFrom({early, late});
    // Of the four merged threads only one contains "x-l", and it appears once although it came
    // from both sides.
    QCOMPARE(inboxfix::ids(shown), (QStringList{"x-late"}));
    // The local copy must win, because it is the object the rest of the program changes in place.
    QVERIFY(shown.first() == late);
    search.update(QStringLiteral("a@x"), QStringLiteral("x"));
    // One letter doesn't ask Gmail, so this is local matching over the merged list. By age that is
    // 0, 2 and 5 hours, with the undated thread at the end.
    QCOMPARE(inboxfix::ids(search.resultsFrom({early, late})),
             (QStringList{"x-late", "x-middle", "x-early", "x-undated"}));
}

// ------------------------------------------------------------------ narrowing

void TstSearchQuery::narrows_data()
{
    // One query narrows another if whatever matches it also matches the wider one. Only then may
    // the former results be filtered instead of all threads; a wrong "true" would lose mail, while
    // a wrong "false" merely costs time.
    QTest::addColumn<QString>("wider");
    QTest::addColumn<QString>("narrower");
    QTest::addColumn<bool>("expected");
    QTest::newRow("a letter more") << "rep" << "repo" << true;
    QTest::newRow("a space more") << "rep" << "rep " << true;
    QTest::newRow("another word") << "rep" << "rep q" << true;
    // The wider term may lie anywhere in a later one: each text with "q3" in it also has "q",
    // whatever other words were added.
    QTest::newRow("letter inside a later word") << "q" << "report q3" << true;
    QTest::newRow("from grows") << "from:an" << "from:ann" << true;
    QTest::newRow("flag kept") << "is:unread x" << "is:unread xy" << true;
    QTest::newRow("flag added") << "x" << "x is:unread" << true;
    // The open phrase grows from "big" to "big n", which still contains the old one.
    QTest::newRow("open quote grows") << "\"big" << "\"big n" << true;
    QTest::newRow("empty to anything") << "" << "a" << true;
    QTest::newRow("letter taken away") << "repo" << "rep" << false;
    // Typing on can also lift a condition. The lone minus counts as a term, but "-x" is an
    // exclusion that local matching ignores, so threads left out before may now match.
    QTest::newRow("minus then a word drops the term") << "rep -" << "rep -x" << false;
    // The letter "o" is a search term, but the complete "or" is a connecting word and is dropped,
    // so the longer text asks for less.
    QTest::newRow("o then or drops the term") << "o" << "or" << false;
    QTest::newRow("free word becomes an operator") << "from" << "from:a" << false;
    QTest::newRow("is: then an unknown value") << "is:" << "is:u" << false;
    // The flags contradict each other, so no read thread can be among the former results.
    QTest::newRow("unread to read") << "is:unread" << "is:read" << false;
    // A subject match would also be a free match, yet the answer is a cautious "false": terms are
    // compared within their own kind.
    QTest::newRow("free word to subject") << "q3" << "subject:q3" << false;
}

void TstSearchQuery::narrows()
{
    QFETCH(QString, wider);
    QFETCH(QString, narrower);
    // The newly typed query is the object and the former one the argument; swapped, the rows would
    // test the opposite.
    QTEST(ParsedSearch::parse(narrower).narrows(ParsedSearch::parse(wider)), "expected");
}

namespace {

// Threads with varied senders, subjects, flags and attachments, two of them doubled.
QList<MailThreadPtr> narrowingThreads()
{
    QList<MailThreadPtr> out;
    // The subjects contain the texts typed in the rows below, among them "or", "from", "re" and
    // "is:", so that the steps really gain and lose matches.
    const QStringList subjects{"Quarterly report Q3", "Report draft", "Lunch or dinner?", "Re: big news",
                               "From the desk of Ann", "Invoice 42", "is: unread notes", "Repo access"};
    // Subject, sender, unread and star repeat every 8, 3, 2 and 5 threads, which mixes them well.
    // Number 15, for instance, is "Repo access" from Ann, read and starred.
    for (int i = 0; i < 24; ++i) {
        auto t = inboxfix::thread(QStringLiteral("n%1").arg(i), i);
        t->subject = subjects.at(i % subjects.size());
        t->sender = i % 3 == 0 ? QStringLiteral("Ann Lee") : QStringLiteral("Bob Stone");
        t->senderEmail = i % 3 == 0 ? QStringLiteral("ann@lee.org") : QStringLiteral("bob@stone.io");
        t->unread = i % 2 == 0;
        if (i % 5 == 0)
            t->labelIds.insert(QStringLiteral("STARRED"));
        out.append(t);
    }
    out.append(richThread());
    // The same object a second time, as opposed to the copy below, which shares only its id.
    out.append(out.at(3));
    // The first n4 has the subject "From the desk of Ann". For many queries only one of the two
    // matches, so the result depends on how doubles are handled, and narrowing must handle them
    // just as a full search does.
    auto copy = inboxfix::thread(QStringLiteral("n4"), 4);
    copy->subject = QStringLiteral("Unrelated copy");
    out.append(copy);
    return out;
}

}  // namespace

// Typing on narrows the last results instead of searching every thread:
// each step must show exactly what a new search shows.
void TstSearchQuery::narrowingMatchesFreshSearch_data()
{
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<bool>("remoteFirst");  // the first query is answered by Gmail
    QTest::newRow("a word letter by letter") << QStringList{"r", "re", "rep", "repo", "repor", "report"} << false;
    QTest::newRow("two words") << QStringList{"r", "re", "re ", "re b", "re bi", "re big"} << false;
    // At "from:" the free word turns into an operator, so the results for "from" can't simply be
    // filtered further.
    QTest::newRow("operators") << QStringList{"f", "fr", "from", "from:", "from:a", "from:an", "from:ann"} << false;
    QTest::newRow("minus") << QStringList{"re", "re ", "re -", "re -b", "re -bo"} << false;
    QTest::newRow("or") << QStringList{"o", "or", "or ", "or d"} << false;
    QTest::newRow("flags") << QStringList{"is:", "is:u", "is:unread", "is:unread ", "is:unread r", "is:unread re"}
                           << false;
    // Taking letters away widens the search, and typing on afterwards must not build on the
    // results of a longer text.
    QTest::newRow("back and on") << QStringList{"rep", "re", "r", "re", "rep", "repo"} << false;
    QTest::newRow("with last results") << QStringList{"n", "n1", "n1 "} << true;
}

void TstSearchQuery::narrowingMatchesFreshSearch()
{
    QFETCH(QStringList, typed);
    QFETCH(bool, remoteFirst);
    const QList<MailThreadPtr> threads = narrowingThreads();
    ManualClock clock;
    ScriptedPages pages;
    MailSearch search(pages.callback(), clock);
    const QString scope = QStringLiteral("a@x");
    if (remoteFirst) {
        MailPage answer;
        answer.threads = {inboxfix::thread(QStringLiteral("n1"), 1), inboxfix::thread(QStringLiteral("n10"), 10),
                          inboxfix::thread(QStringLiteral("remote-n1"), 30)};
        pages.immediate = answer;
        search.update(scope, typed.first(), true);
        QTRY_VERIFY(search.results());
        pages.immediate.reset();
        // The first query has been dealt with above; the loop covers those that stay unanswered.
        typed.removeFirst();
    }
    for (const QString& query : std::as_const(typed)) {
        // The clock stands still in this test, so no pause ends and Gmail isn't asked. What is
        // compared is local matching alone.
        search.update(scope, query);
        const QStringList shown = inboxfix::ids(search.resultsFrom(threads));
        // The same search looking through everything again.
        search.threadsChanged();
        QCOMPARE(shown, inboxfix::ids(search.resultsFrom(threads)));
        // A new MailSearch has no last results and couldn't show "remote-n1", so this comparison
        // makes sense only when nothing came from Gmail.
        if (!remoteFirst) {
            MailSearch fresh(pages.callback(), clock);
            fresh.update(scope, query);
            QCOMPARE(shown, inboxfix::ids(fresh.resultsFrom(threads)));
        }
    }
}

void TstSearchQuery::narrowingForgetsChangedThreads()
{
    ManualClock clock;
    ScriptedPages pages;
    MailSearch search(pages.callback(), clock);
    auto a = inboxfix::thread(QStringLiteral("a"));
    auto b = inboxfix::thread(QStringLiteral("b"));
    a->subject = QStringLiteral("Budget");
    b->subject = QStringLiteral("Lunch");
    // The same list is passed twice on purpose, so that the change of its threads can't be noticed
    // from the list itself.
    const QList<MailThreadPtr> threads{a, b};
    search.update(QStringLiteral("a@x"), QStringLiteral("bu"));
    QCOMPARE(inboxfix::ids(search.resultsFrom(threads)), QStringList{"a"});
    // Changed in place: the same objects, so only the notice makes the search look again.
    b->subject = QStringLiteral("Budget lunch");
    search.threadsChanged();
    // "bud" narrows "bu", whose result was thread a alone. Without the notice only that one would
    // be looked through and b would be missed.
    search.update(QStringLiteral("a@x"), QStringLiteral("bud"));
    QCOMPARE(inboxfix::ids(search.resultsFrom(threads)), (QStringList{"a", "b"}));
    // A new list of threads is searched in full as well.
    auto c = inboxfix::thread(QStringLiteral("c"));
    c->subject = QStringLiteral("Budget");
    search.update(QStringLiteral("a@x"), QStringLiteral("budg"));
    // No notice was given this time; the different list alone must lead to a full search, or c
    // would be absent.
    QCOMPARE(inboxfix::ids(search.resultsFrom({a, b, c})), (QStringList{"a", "b", "c"}));
}

// ------------------------------------------------------------------ all accounts

namespace {

// Two empty accounts, a@x and b@x, with scripted answers per account. An account without an entry
// in answers fails, which is how the tests produce errors.
struct TwoAccounts
{
    ManualClock clock;
    FakeMailOutbox outbox;
    // Declared after the clock and the outbox it is given, so it is destroyed before them.
    std::unique_ptr<MailController> controller;
    QList<ScriptedPages::Call> calls;
    QHash<QString, std::function<MailPage(std::optional<QString>)>> answers;

    TwoAccounts()
    {
        controller = std::make_unique<MailController>(
            QList<MailAccount>{inboxfix::account(QStringLiteral("a@x"), {}), inboxfix::account(QStringLiteral("b@x"), {})},
            outbox, clock);
    }

    InboxScreenInputs inputs()
    {
        InboxScreenInputs in;
        in.controller = controller.get();
        // The lambda captures this, so the object must outlive any InboxSearch made from these
        // inputs.
        in.searchThreads = [this](QString id, QString query, std::optional<QString> token) {
            return answer(std::move(id), std::move(query), std::move(token));
        };
        return in;
    }

    QCoro::Task<MailPage> answer(QString id, QString query, std::optional<QString> token)
    {
        // Recorded before the check, so a failing call counts as asked too.
        calls.append({id, query, token});
        if (!answers.contains(id))
            throw AppException(QStringLiteral("failed for ") + id);
        MailPage p = answers.value(id)(token);
        co_return p;
    }
};

MailPage datedPage(const QStringList& ids, int hoursBack, std::optional<QString> next)
{
    MailPage p;
    // Each further id is one hour older: b1 and b2 starting from 0 are 0 and 1 hours back.
    for (const QString& id : ids)
        p.threads.append(inboxfix::thread(id, hoursBack++));
    p.nextPageToken = std::move(next);
    return p;
}

}  // namespace

// A search over all accounts asks each of them, merges the pages by date and packs their tokens
// into one.
void TstSearchQuery::allAccountsMergeAndTokens()
{
    TwoAccounts rig;
    // Names a different thread when given a token, so a wrong second request to this account would
    // show up as "a3".
    rig.answers[QStringLiteral("a@x")] = [](std::optional<QString> token) {
        return datedPage({token ? "a3" : "a1"}, 1, std::nullopt);
    };
    rig.answers[QStringLiteral("b@x")] = [](std::optional<QString> token) {
        return token ? datedPage({"b3"}, 0, std::nullopt) : datedPage({"b1", "b2"}, 0, QStringLiteral("B2"));
    };
    InboxSearch search(rig.inputs(), rig.clock);
    // The scope "*" stands for all accounts; an address stands for that one.
    const MailPage first = waitTask(search.searchPage(QStringLiteral("*"), QStringLiteral("q"), std::nullopt));
    QCOMPARE(rig.calls.size(), 2);
    QVERIFY(!rig.calls.at(0).token && !rig.calls.at(1).token);
    // b1 (0 h back) is newest; a1 and b2 are both 1 h back: the earlier account first.
    QCOMPARE(inboxfix::ids(first.threads), (QStringList{"b1", "a1", "b2"}));
    // The joint token is a JSON object from account to its own token. a@x has no further page and
    // is left out, so it won't be asked again.
    QCOMPARE(first.nextPageToken, std::optional<QString>(QStringLiteral(R"({"b@x":"B2"})")));
    // The controller started without threads, so it must have learned the owner of each found
    // thread from the search.
    QCOMPARE(rig.controller->accountOf(first.threads.at(0)).id, QStringLiteral("b@x"));
    QCOMPARE(rig.controller->accountOf(first.threads.at(1)).id, QStringLiteral("a@x"));

    const MailPage second = waitTask(search.searchPage(QStringLiteral("*"), QStringLiteral("q"), first.nextPageToken));
    // Two calls for the first page and one for the second: only b@x, named in the token, is asked,
    // and with its own token.
    QCOMPARE(rig.calls.size(), 3);
    QCOMPARE(rig.calls.last().scope, QStringLiteral("b@x"));
    QCOMPARE(rig.calls.last().token, std::optional<QString>(QStringLiteral("B2")));
    QCOMPARE(inboxfix::ids(second.threads), QStringList{QStringLiteral("b3")});
    QVERIFY(!second.nextPageToken);

    // One account: its own page, as it came.
    const MailPage single = waitTask(search.searchPage(QStringLiteral("a@x"), QStringLiteral("q"), std::nullopt));
    QCOMPARE(inboxfix::ids(single.threads), QStringList{QStringLiteral("a1")});
}

// One failing account must not hide what the others found, but an empty list must not hide the
// failure.
void TstSearchQuery::allAccountsFailure()
{
    TwoAccounts rig;
    // a@x gets no entry and therefore throws.
    rig.answers[QStringLiteral("b@x")] = [](std::optional<QString>) { return datedPage({"b1"}, 0, std::nullopt); };
    InboxSearch search(rig.inputs(), rig.clock);
    // One fails, the other has threads: the threads show.
    const MailPage partial = waitTask(search.searchPage(QStringLiteral("*"), QStringLiteral("q"), std::nullopt));
    QCOMPARE(inboxfix::ids(partial.threads), QStringList{QStringLiteral("b1")});
    // The other has none: the failure is raised.
    rig.answers[QStringLiteral("b@x")] = [](std::optional<QString>) { return MailPage{}; };
    QVERIFY_THROWS_EXCEPTION(AppException,
                             waitTask(search.searchPage(QStringLiteral("*"), QStringLiteral("q"), std::nullopt)));
}

void TstSearchQuery::badPageTokenFails()
{
    TwoAccounts rig;
    InboxSearch search(rig.inputs(), rig.clock);
    // Three ways to be wrong: no JSON at all, JSON that isn't an object, and an object whose token
    // is a number instead of text.
    for (const QString& token : {QStringLiteral("not json"), QStringLiteral("[1]"), QStringLiteral(R"({"a@x":3})")})
        QVERIFY_THROWS_EXCEPTION(AppException, waitTask(search.searchPage(QStringLiteral("*"), QStringLiteral("q"), token)));
    // The token is checked before any account is asked, so a bad one leaves no half-done requests.
    QVERIFY(rig.calls.isEmpty());
}

void TstSearchQuery::peopleFollowTheMailbox()
{
    TwoAccounts rig;
    rig.controller->addOrReplaceAccount(
        inboxfix::account(QStringLiteral("a@x"), {inboxfix::thread(QStringLiteral("a1"), 0), inboxfix::thread(QStringLiteral("a2"), 1)}),
        true);
    InboxSearch search(rig.inputs(), rig.clock);
    // Fetches people() anew at each call, so it sees the mailbox as it is then. Returning true
    // keeps the visit going to the end.
    const auto addresses = [&] {
        QStringList out;
        search.people()([&](const MailContact& person) {
            out.append(person.email);
            return true;
        });
        return out;
    };
    // Senders come in the order of the threads, newest first.
    QCOMPARE(addresses(), (QStringList{"a1@x.org", "a2@x.org"}));

    // New mail: its sender is offered at once; a second thread of a known sender adds nobody.
    rig.controller->prependThread(QStringLiteral("a@x"), inboxfix::thread(QStringLiteral("a3"), -1));
    MailThreadPtr again = inboxfix::thread(QStringLiteral("a4"), -2);
    // Differs from the known address only in case and surrounding blanks, so it must count as the
    // same person.
    again->senderEmail = QStringLiteral(" A1@X.org ");
    rig.controller->prependThread(QStringLiteral("a@x"), again);
    // The newer thread decides both place and spelling: the address moves to the front as last
    // written, and the older form is gone.
    QCOMPARE(addresses(), (QStringList{" A1@X.org ", "a3@x.org", "a2@x.org"}));

    // Another account shown: its senders replace the first one's.
    rig.controller->addOrReplaceAccount(inboxfix::account(QStringLiteral("b@x"), {inboxfix::thread(QStringLiteral("b1"), 0)}),
                                        true);
    // Only the shown account counts, so nobody from a@x may remain after the switch.
    QCOMPARE(addresses(), QStringList{QStringLiteral("b1@x.org")});
}

QObject* newQueryTests()
{
    // Passed to the caller, which has to delete it.
    return new TstSearchQuery;
}

#include "tst_search_query.moc"
