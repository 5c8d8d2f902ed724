// The inbox's search on the real screen: chips, suggestions by key and
// click, the debounced remote search, recent searches and the drawing.

#include "search_fixtures.h"

#include "controller/mail_controller.h"
#include "inbox/desktop_empty_search.h"
#include "inbox/desktop_inbox_toolbar.h"
#include "inbox/desktop_mail_row_delegate.h"
#include "inbox/desktop_search_field.h"
#include "inbox/inbox_screen.h"
#include "inbox/inbox_thread_list_model.h"
#include "inbox/search/inbox_search.h"
#include "inbox/search/search_suggestion_list.h"
#include "manual_clock.h"
#include "storage/recent_search_store.h"
#include "test_async.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"
#include "tst_inbox_list/inbox_fixtures.h"
#include "tst_mail_controller/fake_mail_outbox.h"
#include "widgets/glyph_button.h"
#include "widgets/navigator.h"
#include "widgets/painted_text.h"
#include "widgets/search_token_chip.h"
#include "widgets/toast_host.h"

#include <QApplication>
#include <QListView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

// One inbox screen with its search installed, over fixture threads; Gmail's
// search pages come from a script.
struct SearchRig
{
    // The order of these members matters: store takes its path from dir, and window, declared
    // after the controller, store and pages, is destroyed before them, while its screen may still
    // refer to them.
    QTemporaryDir dir;
    ManualClock clock;
    FakeMailOutbox outbox;
    std::unique_ptr<MailController> controller;
    RecentSearchStore store{dir.path()};
    // Records each remote search in calls and leaves it unanswered until the test calls reply or
    // fail, so a test can look at the screen while a search is still running.
    ScriptedPages pages;
    // What loadContacts and loadStored hand out. A test fills these before its first slash(),
    // because the screen asks for them when the search field gets the focus.
    QList<MailContact> contacts;
    QList<MailThreadPtr> stored;
    // One account id for each call of loadStored, so a test can tell a fresh load from a reused
    // one.
    QStringList storedLoads;
    QWidget window;
    // Points into the widget tree once the constructor has passed it to the navigator; the rig
    // itself does not delete it.
    InboxScreen* screen = nullptr;

    // Builds the controller, window and screen in that order, then shows the window and leaves the
    // focus on the thread list. The default is twelve threads, t0 to t11, which is why "t1"
    // matches three of them.
    explicit SearchRig(QList<MailThreadPtr> threads = inboxfix::threads(QStringLiteral("t"), 12))
    {
        controller = std::make_unique<MailController>(
            QList<MailAccount>{inboxfix::account(QStringLiteral("ann@x.org"), std::move(threads))}, outbox, clock);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* navigator = new Navigator(&window);
        layout->addWidget(navigator);
        new ToastHost(&window, clock);
        InboxScreenInputs in;
        in.controller = controller.get();
        in.searchThreads = pages.callback();
        in.recentSearches = &store;
        // Both callbacks capture this, so the rig has to stay at one address for as long as the
        // screen lives.
        in.loadContacts = [this]() { return loadContacts(); };
        in.storedThreads = [this](QString accountId) { return loadStored(std::move(accountId)); };
        screen = new InboxScreen(in, clock);
        // A separate step from building the screen: without it search() and suggestionList() stay
        // null, as withoutEngineNothingFilters shows.
        screen->installSearch();
        navigator->resetTo(screen);
        window.resize(1280, 800);
        window.show();
        // Key and focus events need a window that is really up, so the rig waits for it before it
        // moves the focus.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        settle();
        screen->threadList()->setFocus();
    }

    // Takes a copy of contacts when it runs, so a later change to the member reaches the screen
    // only through another load.
    QCoro::Task<QList<MailContact>> loadContacts()
    {
        QList<MailContact> out = contacts;
        co_return out;
    }

    // Takes the id by value, so the coroutine's own frame owns it, and notes the call before it
    // answers.
    QCoro::Task<QList<MailThreadPtr>> loadStored(QString accountId)
    {
        storedLoads.append(accountId);
        QList<MailThreadPtr> out = stored;
        co_return out;
    }

    // Runs the event loop several times because handling one event can post another. It does not
    // move the manual clock, so work that waits for a pause stays pending until a test calls
    // clock.advance.
    void settle()
    {
        for (int i = 0; i < 6; ++i)
            QCoreApplication::processEvents();
    }

    DesktopSearchField* field() const { return screen->toolbar()->searchField(); }
    SearchSuggestionList* list() const { return screen->suggestionList(); }
    QStringList rows() const { return inboxfix::ids(screen->displayedThreads()); }

    // Sends the letters straight to the field, whether or not it has the focus, and settles once
    // after the last letter rather than after each.
    void type(const QString& text)
    {
        QTest::keyClicks(field(), text);
        settle();
    }
    // Sends the key to whatever widget has the focus at that moment, so some widget must have it.
    // The same call can act on the field or on the thread list, depending on what came before.
    void key(Qt::Key k)
    {
        QTest::keyClick(QApplication::focusWidget(), k);
        settle();
    }
    // Sends "/" to the thread list even when the focus is elsewhere; the screen answers by moving
    // the focus to the search field.
    void slash()
    {
        QTest::sendKeyEvent(QTest::Click, screen->threadList(), Qt::Key_Slash, QStringLiteral("/"), Qt::NoModifier);
        settle();
    }
    // The titles in the order the list holds them. Needs an installed search, since list() is null
    // without one.
    QStringList titles() const
    {
        QStringList out;
        for (const SearchSuggestion& s : list()->suggestions())
            out.append(s.title());
        return out;
    }
};

// Builds an answer page with one fixture thread per id, in the order given, to pass to
// pages.reply.
MailPage remote(const QStringList& ids)
{
    MailPage p;
    for (const QString& id : ids)
        p.threads.append(inboxfix::thread(id));
    return p;
}

}  // namespace

// Each test builds its own screen, so no search state passes from one to the next. The palette
// that render sets belongs to the whole application and is the exception.
class TstSearchScreen : public QObject
{
    Q_OBJECT

private slots:
    void withoutEngineNothingFilters();
    void focusOffersQuickFiltersAndRecents();
    void finishedWordBecomesChip();
    void localAtOnceRemoteAfterPause();
    void suggestionsByKeyboard();
    void halfValueEnterTakesFirstSuggestion();
    void suggestionByClickKeepsFocus();
    void removingChips();
    void submitRemembersAndFocusesList();
    void escapeClearsAndRecentIsOffered();
    void emptySearchView();
    void storedThreadsAndAccountSwitch();
    void render_data();
    void render();
};

// Builds the screen by hand because SearchRig always installs the search. The typed "is:unread "
// would become a chip with a search installed; here it stays plain text and the three threads
// remain.
void TstSearchScreen::withoutEngineNothingFilters()
{
    FakeMailOutbox outbox;
    ManualClock clock;
    MailController controller({inboxfix::account(QStringLiteral("a@x"), inboxfix::threads(QStringLiteral("t"), 3))},
                              outbox, clock);
    InboxScreenInputs in;
    in.controller = &controller;
    InboxScreen screen(in, clock);
    screen.resize(1000, 600);
    screen.show();
    screen.focusSearch();
    QTest::keyClicks(screen.toolbar()->searchField(), QStringLiteral("is:unread "));
    QCoreApplication::processEvents();
    QVERIFY(!screen.search());
    QVERIFY(!screen.suggestionList());
    QCOMPARE(screen.displayedThreads().size(), 3);
    QVERIFY(screen.searchTokens().isEmpty());
}

// Checks what an empty field offers, where the list is placed and that it goes away with the
// focus.
void TstSearchScreen::focusOffersQuickFiltersAndRecents()
{
    SearchRig rig;
    waitTask(rig.store.save({RecentSearch{QStringLiteral("budget"), {}}}));
    // The screen was built before the entry was saved, so the recents have to be read again. The
    // load is asynchronous, hence the retrying compare that follows.
    rig.screen->search()->loadRecentSearches();
    QTRY_COMPARE(rig.screen->search()->recentSearches().size(), 1);
    rig.slash();
    QVERIFY(rig.field()->hasFocus());
    QVERIFY(rig.list()->isVisible());
    QCOMPARE(rig.titles(), (QStringList{"budget", "Has attachment", "Unread", "Starred", "Last 7 days"}));
    QVERIFY(rig.list()->showsHint());
    // Under the toolbar, 20 px in and 4 px up, at most 460 px wide.
    const QPoint corner = rig.screen->toolbar()->mapTo(rig.screen, QPoint(0, rig.screen->toolbar()->height()));
    // The widget is larger than the visible card by kShadow on its left and top, so adding the
    // shadow to its corner gives the card's corner, which is what the offset describes.
    QCOMPARE(rig.list()->geometry().topLeft() + QPoint(SearchSuggestionList::kShadow, SearchSuggestionList::kShadow),
             corner + QPoint(20, -4));
    QCOMPARE(rig.list()->cardRect().width(), 460);
    QCOMPARE(rig.list()->rowKey(0), QStringLiteral("search-suggestion-budget"));
    // Leaving the field hides the list.
    rig.screen->threadList()->setFocus();
    rig.settle();
    QVERIFY(!rig.list()->isVisible());
}

// Follows words through the field. The blank after a word finishes it; if it passes the chip rule
// it moves into a chip, otherwise it stays as typed.
void TstSearchScreen::finishedWordBecomesChip()
{
    SearchRig rig;
    rig.slash();
    rig.type(QStringLiteral("hello is:unread "));
    // The chip is made at once; the field loses the word after the frame.
    QCOMPARE(rig.screen->searchTokens().size(), 1);
    QCOMPARE(rig.screen->searchTokens().first().label, QStringLiteral("is:unread"));
    // The blank before the removed word stays, so the next word typed does not run into "hello".
    QCOMPARE(rig.field()->text(), QStringLiteral("hello "));
    QCOMPARE(rig.screen->typedText(), QStringLiteral("hello "));
    // The full query puts the chips first, whatever the typing order, and drops the trailing blank
    // that typedText keeps.
    QCOMPARE(rig.screen->searchText(), QStringLiteral("is:unread hello"));
    QCOMPARE(rig.field()->chips().size(), 1);
    QVERIFY(rig.field()->chips().first()->isVisible());
    // The same chip again only drops the word.
    rig.type(QStringLiteral("IS:unread "));
    QCOMPARE(rig.screen->searchTokens().size(), 1);
    QCOMPARE(rig.field()->text(), QStringLiteral("hello "));
    // A from word takes the name of a known sender.
    rig.type(QStringLiteral("from:t3@x.org "));
    QCOMPARE(rig.screen->searchTokens().last().label, QStringLiteral("From: Sender t3"));
    QCOMPARE(rig.screen->searchTokens().last().kind, SearchTokenKind::from);
    // Unknown operators and phrases stay text.
    rig.type(QStringLiteral("xyz:1 subject:\"a b\" "));
    QCOMPARE(rig.screen->searchTokens().size(), 2);
    QCOMPARE(rig.field()->text(), QStringLiteral("hello xyz:1 subject:\"a b\" "));
}

// Local matches follow each edit, while the remote call needs three letters and a pause of 800 ms
// on the manual clock.
void TstSearchScreen::localAtOnceRemoteAfterPause()
{
    SearchRig rig;
    rig.slash();
    rig.type(QStringLiteral("t1"));
    // Two letters: local only, at once.
    QCOMPARE(rig.rows(), (QStringList{"t1", "t10", "t11"}));
    QCOMPARE(rig.screen->highlight(), QStringList{QStringLiteral("t1")});
    // A full second is longer than the pause, so it is the length of the text that holds the call
    // back here.
    rig.clock.advance(1s);
    rig.settle();
    QVERIFY(rig.pages.calls.isEmpty());
    rig.type(QStringLiteral("0"));
    QCOMPARE(rig.rows(), QStringList{QStringLiteral("t10")});
    // The pause is tested at its edge: 799 ms gives no call, and one more millisecond makes 800
    // and sends it.
    rig.clock.advance(799ms);
    rig.settle();
    QVERIFY(rig.pages.calls.isEmpty());
    rig.clock.advance(1ms);
    rig.settle();
    QCOMPARE(rig.pages.calls.size(), 1);
    QCOMPARE(rig.pages.calls.first().scope, QStringLiteral("ann@x.org"));
    QCOMPARE(rig.pages.calls.first().query, QStringLiteral("t10"));
    // The answer is still outstanding, yet the local row is already on screen.
    QVERIFY(rig.screen->search()->search().searching());
    rig.pages.reply(remote({"t10", "old-t10"}));
    // The page repeats t10, which is listed once, and the unknown old-t10 is added after the local
    // match.
    QTRY_COMPARE(rig.rows(), (QStringList{"t10", "old-t10"}));
    // The remote thread's account is known to the controller.
    QCOMPARE(rig.controller->accountOf(rig.screen->displayedThreads().last()).id, QStringLiteral("ann@x.org"));
    // Adding remote rows leaves the selection on the first row.
    QCOMPARE(rig.screen->selectedIndex(), 0);
}

// Walks the list by keys: first an operator that goes into the text, then one of its values that
// becomes a chip, and finally on into the results.
void TstSearchScreen::suggestionsByKeyboard()
{
    SearchRig rig;
    rig.slash();
    rig.type(QStringLiteral("fr"));
    QCOMPARE(rig.titles().first(), QStringLiteral("from:"));
    // An index of -1 means no row is highlighted. Up stays there instead of wrapping round to the
    // last row.
    QCOMPARE(rig.screen->suggestionIndex(), -1);
    rig.key(Qt::Key_Up);
    QCOMPARE(rig.screen->suggestionIndex(), -1);
    rig.key(Qt::Key_Down);
    QCOMPARE(rig.list()->highlighted(), 0);
    rig.key(Qt::Key_Return);
    // The operator goes in; the list stays open with values; nothing is searched yet.
    QCOMPARE(rig.field()->text(), QStringLiteral("from:"));
    QVERIFY(rig.screen->suggestionsOpen());
    QCOMPARE(rig.titles().first(), QStringLiteral("From: Sender t0"));
    QVERIFY(rig.pages.calls.isEmpty());
    // With no value typed after "from:" no row is highlighted in advance, so two presses go from
    // -1 to 0 to 1, which is Sender t1.
    rig.key(Qt::Key_Down);
    rig.key(Qt::Key_Down);
    QCOMPARE(rig.list()->highlighted(), 1);
    rig.key(Qt::Key_Tab);
    // Tab normally moves the focus on; with a highlighted row it takes the suggestion and the
    // field keeps the focus.
    QVERIFY(rig.field()->hasFocus());
    QCOMPARE(rig.screen->searchTokens().size(), 1);
    // The chip's query holds the address although its title shows the name. That is why t1 alone
    // matches further down, and not t10 or t11.
    QCOMPARE(rig.screen->searchTokens().first().query, QStringLiteral("from:t1@x.org"));
    QCOMPARE(rig.field()->text(), QString());
    QVERIFY(!rig.list()->isVisible());
    // A chip searches at once.
    QCOMPARE(rig.pages.calls.size(), 1);
    QCOMPARE(rig.pages.calls.first().query, QStringLiteral("from:t1@x.org"));
    QCOMPARE(rig.rows(), QStringList{QStringLiteral("t1")});
    // Down without a list walks into the results.
    rig.key(Qt::Key_Down);
    QVERIFY(rig.screen->threadList()->hasFocus());
}

// An operator with part of a value highlights the first row by itself, so Enter picks it without a
// Down first.
void TstSearchScreen::halfValueEnterTakesFirstSuggestion()
{
    SearchRig rig;
    rig.slash();
    rig.type(QStringLiteral("from:t1"));
    QCOMPARE(rig.screen->suggestionIndex(), 0);
    QCOMPARE(rig.list()->highlighted(), 0);
    const QString first = rig.titles().first();
    // Senders t1, t10 and t11 fit equally well, so only the shared start of the title is checked,
    // and the chip is then compared with the title that was really shown.
    QVERIFY2(first.startsWith(QStringLiteral("From: Sender t1")), qPrintable(first));
    rig.key(Qt::Key_Enter);
    QCOMPARE(rig.screen->searchTokens().size(), 1);
    QCOMPARE(rig.screen->searchTokens().first().label, first);
    QCOMPARE(rig.field()->text(), QString());
    // Up leaves no highlight: Enter then searches the text as typed.
    rig.type(QStringLiteral("from:t2"));
    QCOMPARE(rig.screen->suggestionIndex(), 0);
    rig.key(Qt::Key_Up);
    QCOMPARE(rig.screen->suggestionIndex(), -1);
    // A plain word highlights nothing.
    rig.type(QStringLiteral(" hello"));
    QCOMPARE(rig.screen->suggestionIndex(), -1);
}

// A click elsewhere could take the focus from the field, and losing the focus hides the list. Here
// the click has to pick the row and leave the focus where it was.
void TstSearchScreen::suggestionByClickKeepsFocus()
{
    SearchRig rig;
    rig.slash();
    rig.type(QStringLiteral("is:s"));
    QCOMPARE(rig.titles(), (QStringList{"is:starred", "is:snoozed"}));
    const QRect row = rig.list()->rowRect(0);
    QTest::mouseClick(rig.list(), Qt::LeftButton, Qt::NoModifier, row.center());
    rig.settle();
    QVERIFY(rig.field()->hasFocus());
    QCOMPARE(rig.screen->searchTokens().size(), 1);
    // The row inserts the finished word "is:starred " with its blank, which then turns into a chip
    // just as if it had been typed.
    QCOMPARE(rig.screen->searchTokens().first().query, QStringLiteral("is:starred"));
    QCOMPARE(rig.screen->searchTokens().first().kind, SearchTokenKind::filter);
    QCOMPARE(rig.field()->text(), QString());
    QCOMPARE(rig.pages.calls.size(), 1);
}

// Takes chips away by Backspace and by the cross; with the last one gone the search ends and the
// twelve threads return.
void TstSearchScreen::removingChips()
{
    SearchRig rig;
    rig.slash();
    rig.type(QStringLiteral("is:unread "));
    rig.type(QStringLiteral("has:attachment "));
    QCOMPARE(rig.field()->chips().size(), 2);
    QCOMPARE(rig.field()->text(), QString());
    // Backspace at the start takes the last chip and searches at once.
    rig.key(Qt::Key_Backspace);
    QCOMPARE(rig.screen->searchText(), QStringLiteral("is:unread"));
    // Earlier chips made calls of their own, so the last call is the one that belongs to the
    // removal.
    QCOMPARE(rig.pages.calls.last().query, QStringLiteral("is:unread"));
    // The chip's cross removes it.
    SearchTokenChip* chip = rig.field()->chips().first();
    // The chip is looked up before the click and not touched afterwards, as removing it from the
    // search may delete the widget.
    QTest::mouseClick(chip->removeButton(), Qt::LeftButton);
    rig.settle();
    QVERIFY(rig.screen->searchTokens().isEmpty());
    QVERIFY(!rig.screen->searchActive());
    QCOMPARE(rig.rows().size(), 12);
}

// Enter without a highlighted suggestion runs the search: it finishes the last word, skips the
// pause, stores the search and moves the focus to the results.
void TstSearchScreen::submitRemembersAndFocusesList()
{
    SearchRig rig;
    rig.slash();
    rig.type(QStringLiteral("t1 is:unread"));
    rig.key(Qt::Key_Return);
    // The last word became a chip; the search ran at once and was remembered.
    QCOMPARE(rig.screen->searchTokens().size(), 1);
    QCOMPARE(rig.field()->text(), QStringLiteral("t1 "));
    QCOMPARE(rig.pages.calls.size(), 1);
    // There is one call although the clock never moved and "t1" alone is too short for a remote
    // search.
    QCOMPARE(rig.pages.calls.first().query, QStringLiteral("is:unread t1"));
    QVERIFY(rig.screen->threadList()->hasFocus());
    QVERIFY(rig.screen->model()->selection().selectionShown());
    QCOMPARE(rig.screen->search()->recentSearches().size(), 1);
    // The label joins its parts with two blanks for display; the query uses a single one.
    QCOMPARE(rig.screen->search()->recentSearches().first().label(), QStringLiteral("is:unread  t1"));
    const QList<RecentSearch> stored = waitTask(rig.store.load());
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().query(), QStringLiteral("is:unread t1"));
    // Enter on an empty field only moves the focus.
    RecentSearchStore other(rig.dir.path());
    rig.screen->clearSearch();
    rig.slash();
    // The list offers the stored search here, but no row is highlighted, so Enter picks nothing.
    // Another store on the same folder then confirms that no second entry was written.
    rig.key(Qt::Key_Return);
    QVERIFY(rig.screen->threadList()->hasFocus());
    QCOMPARE(rig.pages.calls.size(), 1);
    QCOMPARE(waitTask(other.load()).size(), 1);
}

// Escape ends the search in one press and returns to the list, and the stored search can bring it
// all back.
void TstSearchScreen::escapeClearsAndRecentIsOffered()
{
    SearchRig rig;
    rig.slash();
    rig.type(QStringLiteral("t11"));
    rig.key(Qt::Key_Return);
    QCOMPARE(rig.pages.calls.size(), 1);
    rig.pages.reply(remote({"t11"}));
    // The answer has to arrive before the search is cleared, because the last check relies on it
    // being kept for reuse.
    QTRY_VERIFY(!rig.screen->search()->search().searching());
    rig.slash();
    rig.key(Qt::Key_Escape);
    QVERIFY(!rig.screen->searchActive());
    QVERIFY(rig.screen->threadList()->hasFocus());
    QCOMPARE(rig.rows().size(), 12);
    QVERIFY(rig.screen->search()->search().query().isEmpty());
    // Next time the recent search is offered first and restores the search.
    rig.slash();
    QCOMPARE(rig.titles().first(), QStringLiteral("t11"));
    // Nothing is highlighted when the list opens, so one Down reaches row 0, the recent search.
    rig.key(Qt::Key_Down);
    rig.key(Qt::Key_Return);
    QCOMPARE(rig.field()->text(), QStringLiteral("t11"));
    QCOMPARE(rig.screen->searchText(), QStringLiteral("t11"));
    // The manual clock has not moved since the first answer, so that answer is still fresh when
    // the same query runs again.
    QCOMPARE(rig.rows(), QStringList{QStringLiteral("t11")});
    // Served from the answer cache: no second call within 120 s.
    QCOMPARE(rig.pages.calls.size(), 1);
}

// A search without matches swaps the list for the empty view, and a failed remote call shows its
// message there.
void TstSearchScreen::emptySearchView()
{
    SearchRig rig;
    rig.slash();
    rig.type(QStringLiteral("nothing-like-this"));
    QCOMPARE(rig.screen->listAreaShown()->metaObject()->className(), "DesktopEmptySearch");
    // The class name was compared just above, and a failed compare leaves the test, so the cast is
    // reached only with the right type.
    auto* empty = static_cast<DesktopEmptySearch*>(rig.screen->listAreaShown());
    rig.clock.advance(800ms);
    rig.settle();
    rig.pages.fail(QStringLiteral("offline"));
    QTRY_VERIFY(!rig.screen->search()->search().searching());
    rig.settle();
    // Uses the pointer taken before the failure, so the view has to stay in place while the search
    // ends.
    QCOMPARE(empty->errorText()->text(), QStringLiteral("offline"));
}

// Threads and contacts from the loaders are fetched on focus, reused within one account and
// dropped with the account.
void TstSearchScreen::storedThreadsAndAccountSwitch()
{
    SearchRig rig;
    auto kept = inboxfix::thread(QStringLiteral("kept-on-disk"), 30);
    // The second thread repeats the id of a feed thread, which sets up the check that the feed's
    // copy is the one shown.
    rig.stored = {kept, inboxfix::thread(QStringLiteral("t1"))};
    rig.contacts = {{QStringLiteral("Zoe Park"), QStringLiteral("zoe@park.io"), std::nullopt}};
    rig.slash();
    QCOMPARE(rig.storedLoads, QStringList{QStringLiteral("ann@x.org")});
    // Threads kept on disk join the local matches; the feed's copy wins over a repeat.
    rig.type(QStringLiteral("ke"));
    QCOMPARE(rig.rows(), QStringList{QStringLiteral("kept-on-disk")});
    // Selecting the text first makes the next letters replace it instead of adding to it.
    rig.field()->selectAll();
    rig.type(QStringLiteral("t1"));
    QCOMPARE(rig.rows(), (QStringList{"t1", "t10", "t11"}));
    // Both copies have the id t1, so the pointers are compared to tell which object is on screen.
    QVERIFY(rig.screen->displayedThreads().first() != rig.stored.last());
    // Contacts are offered beside the senders of the list.
    rig.field()->selectAll();
    rig.type(QStringLiteral("zo"));
    QCOMPARE(rig.titles(), (QStringList{"From: Zoe Park", "To: Zoe Park"}));
    // Not loaded again within 30 s of the same scope.
    rig.screen->threadList()->setFocus();
    rig.slash();
    // The clock stood still between the two visits, so the second falls well within the time
    // limit.
    QCOMPARE(rig.storedLoads.size(), 1);
    // An account switch ends the search and forgets both.
    rig.controller->addOrReplaceAccount(inboxfix::account(QStringLiteral("bob@x.org"), {}), false);
    // The added account comes second, hence index 1. It has no threads, so nothing of the old
    // search can be taken for its content.
    waitTask(rig.screen->switchToAccount(1));
    rig.settle();
    QVERIFY(!rig.screen->searchActive());
    QVERIFY(rig.screen->search()->storedThreads().isEmpty());
    QVERIFY(rig.screen->search()->contacts().isEmpty());
    QVERIFY(rig.screen->search()->search().query().isEmpty());
}

void TstSearchScreen::render_data()
{
    QTest::addColumn<QString>("palette");
    QTest::newRow("dark") << QStringLiteral("mirl-dark");
    QTest::newRow("light") << QStringLiteral("mirl-light");
}

// Saves pictures of three stages of the search, once per palette. It is skipped unless the output
// folder is given, and a failed save fails the test.
void TstSearchScreen::render()
{
    const QString dir = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
    if (dir.isEmpty())
        QSKIP("set MIRL_WIDGET_RENDER_DIR to render the search");
    QFETCH(QString, palette);
    // Set before the rig is built, so that its widgets are created with the palette of this row.
    mailPalette().setValue(mailPaletteById(palette));
    qApp->setPalette(buildMailTheme().palette);
    auto thread = inboxfix::thread(QStringLiteral("inv"));
    thread->subject = QStringLiteral("Invoice 2291 for March");
    thread->snippet = QStringLiteral("Please find the invoice attached, due within 30 days");
    QList<MailThreadPtr> threads{thread};
    threads.append(inboxfix::threads(QStringLiteral("t"), 6));
    SearchRig rig(threads);
    // Set before the first slash(), so that "from:fr" at the end has a contact to offer.
    rig.contacts = {{QStringLiteral("Frank Ocean"), QStringLiteral("frank@ocean.io"), std::nullopt}};
    waitTask(rig.store.save({RecentSearch{QStringLiteral("invoice"), {}}}));
    rig.screen->search()->loadRecentSearches();
    QTRY_COMPARE(rig.screen->search()->recentSearches().size(), 1);
    rig.slash();
    rig.type(QStringLiteral("is:unread "));
    rig.type(QStringLiteral("inv"));
    QCOMPARE(rig.field()->text(), QStringLiteral("inv"));
    rig.key(Qt::Key_Down);
    QVERIFY(rig.list()->isVisible());
    // The palette is part of the file name, so the dark and light runs do not overwrite each
    // other.
    QVERIFY(rig.window.grab().save(dir + QStringLiteral("/search-suggestions-") + palette + QStringLiteral(".png")));
    // The list gone: the chip in the field and the words marked in the rows.
    rig.screen->threadList()->setFocus();
    rig.settle();
    QVERIFY(!rig.list()->isVisible());
    QVERIFY(rig.window.grab().save(dir + QStringLiteral("/search-chips-") + palette + QStringLiteral(".png")));
    rig.slash();
    // End puts the cursor behind "inv" and drops any selection, so the next text is added and not
    // typed over it.
    QTest::keyClick(rig.field(), Qt::Key_End);
    rig.type(QStringLiteral(" from:fr"));
    QVERIFY(rig.window.grab().save(dir + QStringLiteral("/search-values-") + palette + QStringLiteral(".png")));
    // The palette is shared by the whole application, so it is set back to dark for whatever runs
    // next.
    mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-dark")));
    qApp->setPalette(buildMailTheme().palette);
}

// Hands out the test object without a parent, so deleting it is up to the caller. The class itself
// is visible in this source alone.
QObject* newScreenTests()
{
    return new TstSearchScreen;
}

#include "tst_search_screen.moc"
