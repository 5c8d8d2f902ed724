#pragma once

#include "inbox/inbox_screen_inputs.h"
#include "mail/triage_session.h"
#include "reader/thread_result.h"
#include "models/search_token.h"
#include "platform/app_lifecycle_state.h"
#include "platform/timestamp.h"
#include "widgets/mail_screen_seams.h"
#include "widgets/snack_bar.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class CalendarDaySidebar;
class Clock;
class ClockTimer;
class DesktopContextPane;
class DesktopEmptySearch;
class DesktopInboxToolbar;
class DesktopMailRowDelegate;
class DesktopRail;
class EmptyFolder;
class InboxListView;
class InboxSearch;
class InboxProgressLine;
class InboxThreadListModel;
class InboxZero;
class NavigatorRoute;
class PendingUpdatesPill;
class PhoneInbox;
class QAbstractItemView;
class QKeyEvent;
class QLineEdit;
class QListView;
class QStackedWidget;
class SearchSuggestionList;
class SearchSuggestionsAnchor;
struct SearchSuggestion;
class ToastHost;


// What the inbox hands the reader when it opens a thread.
struct ThreadOpenRequest
{
    MailThreadPtr thread;
    bool startReply = false;
    bool startReplyAll = false;
    // While a search is active: the current rows, so the reader can step through the results.
    std::function<QList<MailThreadPtr>()> threads;
    InboxScreenInputs inputs;
};

// The parts of the inbox that other screens bring: the reader, the rail's
// destinations and the warm-up of fonts and logos (the sheets and pickers
// shared with the reader are in mailScreenSeams()). An empty one is not
// offered: its key or button does nothing.
struct InboxScreenSeams
{
    // The reader page for a thread; the route's value is a ThreadResult as int.
    std::function<QWidget*(const ThreadOpenRequest& request)> buildReader;
    std::function<void()> openCompose;
    std::function<void()> showFolderPicker;
    // Closes the folder panel when it is not at rest closed; false when it was.
    std::function<bool()> closeOpenFolders;
    std::function<void()> showAccountSwitcher;
    std::function<void()> showCommandPalette;
    std::function<void()> showShortcutReference;
    std::function<void()> openTriage;
    std::function<void()> openCalendar;
    // The calendar screen with its calendar list open; the invitations to answer.
    std::function<void()> openCalendarList;
    std::function<void()> showInvitations;
    std::function<void()> newEvent;
    // A new event from a slot chosen on the calendar sidebar.
    std::function<void(Timestamp start)> newEventAt;
    std::function<void()> joinMeeting;
    // Loads the web fonts an HTML body uses; the sender logos of DMARC-passed addresses.
    std::function<void(const QString& html)> prefetchFonts;
    std::function<void(const QStringList& senderEmails)> prefetchLogos;
};

// The home screen: rail, toolbar, the thread list with its cursor and
// multi-selection, the side pane, the single-key commands, the actions on
// threads with their toasts, new mail taken in without moving what the user
// looks at, paging near the end, and the warm-up of the threads likely to be
// opened next. Created by the root state for one MailController and kept as
// long as that controller is the one in use.
class InboxScreen : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kRowHeight = 47;
    static constexpr int kMaxAnchors = 8;
    static constexpr double kPagingDistance = 420;
    static constexpr std::chrono::seconds kPagingBackOff{30};
    static constexpr std::chrono::milliseconds kPrefixTimeout{1200};
    static constexpr std::chrono::milliseconds kHoverDelay{60};
    static constexpr std::chrono::milliseconds kWarmDelay{40};
    static constexpr std::chrono::milliseconds kPrerenderDelay{180};
    static constexpr std::chrono::milliseconds kPrerenderRetry{60};
    static constexpr std::chrono::milliseconds kPrerenderMaxWait{480};
    static constexpr int kWarmRows = 60;

    InboxScreen(InboxScreenInputs inputs, Clock& clock, QWidget* parent = nullptr);
    ~InboxScreen() override;

    const InboxScreenInputs& inputs() const { return m_inputs; }
    InboxScreenSeams& seams() { return m_seams; }
    void setSeams(InboxScreenSeams seams);
    // The reader the inbox opens unless a test gives another.
    static QWidget* buildThreadScreen(const ThreadOpenRequest& request);
    // Makes the search field search (locally, on Gmail, with suggestions and
    // recent searches) through the screen's own inputs. Without it the field
    // only takes text and filters nothing.
    void installSearch();
    InboxSearch* search() const { return m_search; }

    // ---- parts, for the window and tests
    QListView* threadList() const;
    // The list the user sees: the phone's on a phone, else the desktop's.
    QAbstractItemView* listOnScreen() const;
    InboxThreadListModel* model() const { return m_model; }
    DesktopRail* rail() const { return m_rail; }
    DesktopInboxToolbar* toolbar() const { return m_toolbar; }
    DesktopContextPane* sidePane() const { return m_sidePane; }
    // The calendar day beside the list; null without a calendar.
    CalendarDaySidebar* calendarSidebar() const { return m_calendarSidebar; }
    bool calendarSidebarShown() const { return m_calendarSidebarShown; }
    PendingUpdatesPill* pill() const { return m_pill; }
    SearchSuggestionList* suggestionList() const { return m_suggestionList; }
    // The phone layout, shown in place of the desktop one on a phone; null on the desktop.
    PhoneInbox* phone() const { return m_phone; }
    // What the list area shows now: the list, the inbox-zero picture, the empty folder or the empty search.
    QWidget* listAreaShown() const;

    // Ends the triage session (its last checkpoint is written now); before
    // the stores it writes to go away.
    void dropTriageSession();

    // ---- state
    QList<MailThreadPtr> displayedThreads() const;
    MailThreadPtr selectedThread();
    QList<MailThreadPtr> checkedThreads() const;
    int selectedIndex() const;
    const std::optional<QString>& pendingPrefix() const { return m_pendingPrefix; }
    int newAbove() const { return m_newAbove; }
    bool loadingMore() const { return m_loadingMore; }
    bool searchActive() const;
    QString searchText() const;
    bool textInputActive() const;
    const QList<SearchToken>& searchTokens() const { return m_searchTokens; }
    const QString& typedText() const { return m_typedText; }
    // The search scope: "*" when searching every account, else the active account's id.
    QString searchAccount() const;
    // The words marked in rows while a search is active.
    QStringList highlight() const;
    // The suggestions listed now: none unless the list is open and the field has the focus.
    QList<SearchSuggestion> suggestions() const;
    bool suggestionsOpen() const { return m_suggestionsOpen; }
    int suggestionIndex() const { return m_suggestionIndex; }
    bool openingFolder() const { return m_openingFolder; }

    // Column widths and side pane for a width.
    static double sidePaneWidth(double width, bool calendarSidebar);

    // ---- commands (keys, toolbar, palette)
    bool handleDesktopKey(QKeyEvent* event, bool focusIsList);
    void moveSelection(int delta);
    void scrollDesktopSelectionIntoView();
    void toggleSelectedThread();
    void openSelectedThread();
    void replySelected(bool all = false);
    void unsupported(const QString& feature);
    bool goBack();
    void clearThreadSelection();
    void focusSearch();
    void clearSearch();
    void applySuggestion(const SearchSuggestion& suggestion);
    void removeSearchToken(const SearchToken& token);
    void toggleCalendarSidebar();

    // ---- triage
    static constexpr std::chrono::milliseconds kBackgroundTriageDelay{800};
    // The inbox's triage scan, made on first use with the screen's services;
    // none without Gmail. It goes with the screen, or when an account it
    // scans leaves the controller (a new one is then made).
    TriageSession* triageSession();
    TriageSession* currentTriageSession() const { return m_triageSession; }
    // The Inbox reads the scan makes; tests give their own before first use.
    void setTriageSource(TriageSession::Source source);
    // Counts the Inbox now and asks for a background scan 800 ms after the last call.
    void scheduleBackgroundTriage();
    // The Inbox count offered for triage in the toolbar, or none.
    std::optional<int> backlog() const;
    // Once the triage screen has closed: the keys go back to the list and the Inbox is counted again.
    void triageClosed();
    // Resumed asks for a background scan; anything else saves the scan's progress.
    void didChangeAppLifecycleState(AppLifecycleState state);

    // ---- palettes
    // The command palette's rows as the inbox offers them at this moment.
    QList<PaletteCommand> paletteCommands();
    QCoro::Task<> showCommandPalette();
    QCoro::Task<> showShortcutReference();

    QCoro::Task<> openThread(MailThreadPtr thread, bool startReply = false, bool startReplyAll = false);
    void showArchiveUndo();
    void undoArchive();
    void archiveSelected();
    void markSelectedUnread();
    QCoro::Task<> labelSelected();
    QCoro::Task<> filterSelected();
    void joinMeeting();
    QCoro::Task<> remindSelected();
    QCoro::Task<> scheduleSelectionReminder(QList<MailThreadPtr> threads);
    QCoro::Task<bool> scheduleThreadReminder(MailThreadPtr thread);
    QCoro::Task<> unsubscribeFromList(MailThreadPtr thread);
    QCoro::Task<> rowMenu(MailThreadPtr thread, int index, QPoint globalPosition);

    QCoro::Task<> openFolder(MailFolder folder, bool back = false, int restoreIndex = 0);
    QCoro::Task<> openFolderShortcut(QString letter);
    void switchAccountShortcut(int index);
    QCoro::Task<> switchToAccount(int index);
    // Turns the unified view on or off and resets the list for it.
    void setUnified(bool on);
    void clearFolderHistory() { m_folderHistory.clear(); }
    // The area under the toolbar that the list, its overlays and the folder panel share.
    QWidget* listArea() const { return m_listArea; }

    QCoro::Task<> refresh();
    void maybeLoadMore();
    void scrollUpToNewMail();

    // Snoozes in the background: archives at once, schedules one by one, brings back the failures.
    static void snoozeInBackground(QPointer<MailController> controller, QPointer<ToastHost> toasts,
                                   QList<MailThreadPtr> threads,
                                   std::function<QCoro::Task<>(MailThreadPtr)> schedule);

signals:
    // After every rebuild of the chrome (tests and benchmarks wait on it).
    void rebuilt();
    // Another account became active (the folder panel closes).
    void accountSwitched();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend class PhoneInbox;

    struct RowAnchor
    {
        QString threadId;
        double distance = 0;  // scroll offset minus the row's top
    };
    struct RowAnchors
    {
        QSet<QString> ids;
        QList<RowAnchor> anchors;
    };

    MailController& controller() const;
    const MailAccount& activeAccount() const;
    MailAccount accountFor(const MailThreadPtr& thread) const;
    ToastHost* toasts() const;
    void toast(const QString& text, std::chrono::milliseconds duration = std::chrono::seconds(4),
               bool clearFirst = false, std::optional<SnackBarAction> action = std::nullopt);

    void buildWidgets();
    void connectSignals();
    void installGlobalShortcuts();
    void installPaletteSeams();
    void scheduleRebuild();
    void rebuild();
    void updateSizes();
    void applyColors();
    void takeInNewMail();
    void keepRowsInPlace();
    // The top of a displayed row in the list, -1 when it is not known.
    double rowTop(int row) const;
    // The field that takes the search text: the toolbar's, or the phone search bar's.
    QLineEdit* searchEdit() const;
    void buildPhone();
    void clearNewAboveAtTop();
    void warmView();
    void prerenderWhenStill(QList<MailThreadPtr> rows, int cursor);
    void prerenderHovered(MailThreadPtr thread);
    void clickRow(int index);
    void toggleRow(int index);
    void surfaceActionError();
    void startPrefix();
    void clearPrefix();
    bool searchKey(QKeyEvent* event);
    void searchTextChanged(const QString& text);
    void submitSearch();
    void searchEscape();
    void applySearch();
    bool chipTerm(const QString& word);
    void runSearch(bool now = false);
    void rememberSearch();
    void searchChanged();
    void searchFocusChanged(bool gained);
    void setFieldText(const QString& text);
    void placeSuggestions();
    QCoro::Task<> loadMore();
    void followReader(const MailThreadPtr& thread);
    void markReadOnceShown(NavigatorRoute* route, MailThreadPtr thread);
    double scrollOffset() const;
    double scrollMaximum() const;
    void jumpTo(double offset);
    void triageAccountsChanged();

    InboxScreenInputs m_inputs;
    InboxScreenSeams m_seams;
    Clock& m_clock;

    InboxThreadListModel* m_model = nullptr;
    PhoneInbox* m_phone = nullptr;
    DesktopMailRowDelegate* m_delegate = nullptr;
    InboxListView* m_list = nullptr;
    DesktopRail* m_rail = nullptr;
    DesktopInboxToolbar* m_toolbar = nullptr;
    InboxProgressLine* m_progress = nullptr;
    QWidget* m_listArea = nullptr;
    QStackedWidget* m_listStack = nullptr;
    InboxZero* m_inboxZero = nullptr;
    EmptyFolder* m_emptyFolder = nullptr;
    DesktopEmptySearch* m_emptySearch = nullptr;
    PendingUpdatesPill* m_pill = nullptr;
    DesktopContextPane* m_sidePane = nullptr;
    QWidget* m_calendarBox = nullptr;
    CalendarDaySidebar* m_calendarSidebar = nullptr;

    std::optional<QString> m_pendingPrefix;
    std::unique_ptr<ClockTimer> m_prefixTimer;
    std::unique_ptr<ClockTimer> m_hoverTimer;
    std::unique_ptr<ClockTimer> m_warmTimer;
    std::unique_ptr<ClockTimer> m_prerenderTimer;
    std::optional<QString> m_warmedListKey;
    std::optional<QString> m_prerenderedKey;
    std::chrono::milliseconds m_prerenderWaited{0};
    std::optional<QString> m_hoveredThreadId;

    bool m_loadingMore = false;
    std::optional<Timestamp> m_loadMoreFailedAt;
    QList<MailThreadPtr> m_lastRows;
    bool m_takeInScheduled = false;
    std::optional<RowAnchors> m_rowAnchors;
    int m_newAbove = 0;
    // The accounts and folder `m_newAbove` counts rows of.
    QString m_newAboveList;
    bool m_rebuildScheduled = false;

    QList<SearchToken> m_searchTokens;
    QString m_typedText;
    InboxSearch* m_search = nullptr;
    SearchSuggestionList* m_suggestionList = nullptr;
    SearchSuggestionsAnchor* m_suggestionAnchor = nullptr;
    bool m_suggestionsOpen = false;
    int m_suggestionIndex = -1;
    quint64 m_searchRevision = 0;
    quint64 m_searchNotices = 0;
    bool m_calendarSidebarShown = true;
    bool m_openingFolder = false;
    QHash<QString, QList<QPair<QString, int>>> m_folderHistory;

    QPointer<TriageSession> m_triageSession;
    QStringList m_triageAccounts;  // the accounts when the session was made
    std::optional<TriageSession::Source> m_triageSource;
    std::unique_ptr<ClockTimer> m_backgroundTriageTimer;
    bool m_shownOnce = false;
};
