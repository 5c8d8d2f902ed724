/*
 * Keeps the mail list on screen in step with the controller, the search and the outgoing mail, for
 * a desktop and a phone layout that share one model. Changes as a rule schedule a rebuild, which
 * runs once on a later turn of the event loop, copies the current state into the widgets and emits
 * rebuilt. Mail requests run in coroutines that check a QPointer to the screen before they use it
 * again after a wait. Surfaces beyond the list are reached through seams, and an unset seam does
 * nothing. The controller must exist at construction, though it may go away later.
 */
#include "inbox/inbox_screen.h"

#include "calendar/calendar_controller.h"
#include "calendar/day_sidebar.h"
#include "calendar/invitations.h"
#include "controller/mail_controller.h"
#include "google/google_oauth_exception.h"
#include "inbox/desktop_inbox_toolbar.h"
#include "inbox/desktop_mail_row_delegate.h"
#include "inbox/desktop_panes.h"
#include "inbox/desktop_search_field.h"
#include "inbox/desktop_rail.h"
#include "inbox/inbox_list_view.h"
#include "inbox/inbox_thread_list_model.h"
#include "inbox/inbox_zero.h"
#include "inbox/phone/phone_inbox.h"
#include "inbox/phone/phone_search_bar.h"
#include "inbox/phone/phone_thread_list.h"
#include "platform/debug_log.h"
#include "platform/form_factor.h"
#include "inbox/search/inbox_search.h"
#include "inbox/search/search_suggestion_list.h"
#include "inbox/search/search_suggestions.h"
#include "reader/thread_screen.h"
#include "mail/mail_sync_engine.h"
#include "models/recent_search.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/snack_bar.h"
#include "widgets/toast_host.h"
#include "widgets/thin_scroll_bar.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

namespace {

// The side pane's frame around the calendar day: the pane colour and a thin line on its left.
class CalendarSidebarBox : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    // The pen is 0.8 wide and centred on 0.4, so the line covers 0 to 0.8 and is not cut off at
    // the edge. The layout's left margin of 1 keeps the calendar from covering it.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), MailColors::contextPane());
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(MailColors::line(), 0.8));
        p.drawLine(QPointF(0.4, 0), QPointF(0.4, height()));
    }
};

}  // namespace

// The order matters: the widgets must exist before their signals are connected and their colours
// set. The last step rebuilds directly instead of scheduling, so the screen has its content before
// it is first shown.
InboxScreen::InboxScreen(InboxScreenInputs inputs, Clock& clock, QWidget* parent)
    : QWidget(parent), m_inputs(std::move(inputs)), m_clock(clock)
{
    setObjectName(QStringLiteral("inboxScreen"));
    m_seams.buildReader = &InboxScreen::buildThreadScreen;
    installPaletteSeams();
    buildWidgets();
    connectSignals();
    installGlobalShortcuts();
    applyColors();
    updateSizes();
    rebuild();
}

// Cuts the ties to objects that may live on, the search and the controller, before the members
// they would call into are destroyed.
InboxScreen::~InboxScreen()
{
    // Timers first: none of their callbacks may reach a half-destroyed screen.
    m_prefixTimer.reset();
    m_hoverTimer.reset();
    m_warmTimer.reset();
    m_prerenderTimer.reset();
    dropTriageSession();
    if (m_search) {
        // No answer that arrives now may reach the half-destroyed screen.
        m_search->search().dispose();
        m_search->search().disconnect(this);
        m_search->disconnect(this);
    }
    if (m_inputs.controller)
        m_inputs.controller->disconnect(this);
}

QWidget* InboxScreen::buildThreadScreen(const ThreadOpenRequest& request)
{
    ThreadScreenConfig config;
    config.services = request.inputs;
    config.thread = request.thread;
    config.threads = request.threads;
    config.startReply = request.startReply;
    config.startReplyAll = request.startReplyAll;
    return new ThreadScreen(std::move(config));
}

// Replaces the whole set, so a caller that wants to keep the others starts from the present seams.
// The reader's default is put back when missing, and the palette's seams are installed again since
// the new set may lack them.
void InboxScreen::setSeams(InboxScreenSeams seams)
{
    m_seams = std::move(seams);
    if (!m_seams.buildReader)
        m_seams.buildReader = &InboxScreen::buildThreadScreen;
    installPaletteSeams();
    scheduleRebuild();
}

// Must not be called once the controller has gone; callers that can run late test
// m_inputs.controller first.
MailController& InboxScreen::controller() const
{
    return *m_inputs.controller;
}

const MailAccount& InboxScreen::activeAccount() const
{
    return controller().activeAccount();
}

// A null thread stands for no row under the cursor and gives the active account.
MailAccount InboxScreen::accountFor(const MailThreadPtr& thread) const
{
    return thread ? controller().accountOf(thread) : activeAccount();
}

QListView* InboxScreen::threadList() const
{
    return m_list;
}

QAbstractItemView* InboxScreen::listOnScreen() const
{
    if (m_phone)
        return m_phone->list();
    return m_list;
}

QWidget* InboxScreen::listAreaShown() const
{
    return m_listStack->currentWidget();
}

// ------------------------------------------------------------------ widgets

void InboxScreen::buildWidgets()
{
    // The model comes first because the list and both layouts read from it, and it takes the
    // controller by reference.
    m_model = new InboxThreadListModel(controller(), m_clock, this);
    if (MailSyncEngine* outgoing = m_inputs.outgoing) {
        // The model may ask for outgoing threads after the engine is gone, and then gets an empty
        // list.
        QPointer<MailSyncEngine> engine(outgoing);
        m_model->setOutgoingSource([engine](const QString& accountId) {
            return engine ? engine->outgoingThreads(accountId) : QList<MailThreadPtr>();
        });
    }

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_rail = new DesktopRail(this);
    row->addWidget(m_rail);

    auto* column = new QWidget(this);
    column->setObjectName(QStringLiteral("inboxMainColumn"));
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    m_toolbar = new DesktopInboxToolbar(column);
    columnLayout->addWidget(m_toolbar);

    m_listArea = new QWidget(column);
    m_listArea->setObjectName(QStringLiteral("inboxListArea"));
    auto* areaLayout = new QVBoxLayout(m_listArea);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    m_listStack = new QStackedWidget(m_listArea);
    areaLayout->addWidget(m_listStack);

    m_list = new InboxListView(m_listStack);
    m_list->setObjectName(QStringLiteral("desktop-thread-list"));
    m_list->setAccessibleName(QStringLiteral("Inbox shortcuts"));
    m_delegate = new DesktopMailRowDelegate(m_list);
    DesktopMailRowDelegate::setUpView(*m_list);
    m_list->setItemDelegate(m_delegate);
    m_list->setModel(m_model);
    m_list->setFocusPolicy(Qt::StrongFocus);
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    m_listStack->addWidget(m_list);

    m_inboxZero = new InboxZero(m_listStack, nullptr, &m_clock);
    m_listStack->addWidget(m_inboxZero);
    m_emptyFolder = new EmptyFolder(m_listStack);
    m_listStack->addWidget(m_emptyFolder);
    m_emptySearch = new DesktopEmptySearch(m_listStack);
    m_listStack->addWidget(m_emptySearch);

    // The line and the pill are in no layout: they float over the list, and updateSizes places and
    // raises them.
    m_progress = new InboxProgressLine(m_listArea);
    m_progress->hide();
    m_pill = new PendingUpdatesPill(m_listArea);
    m_pill->setCount(0);

    columnLayout->addWidget(m_listArea, 1);
    row->addWidget(column, 1);

    m_sidePane = new DesktopContextPane(this);
    row->addWidget(m_sidePane);
    // Whether there is a calendar is settled here once. Without one m_calendarBox stays null,
    // which the other methods test for.
    if (m_inputs.calendar) {
        m_calendarBox = new CalendarSidebarBox(this);
        auto* boxLayout = new QVBoxLayout(m_calendarBox);
        boxLayout->setContentsMargins(1, 0, 0, 0);
        QPointer<InboxScreen> self(this);
        m_calendarSidebar = new CalendarDaySidebar(
            m_inputs.calendar,
            [self](Timestamp start) {
                if (self && self->m_seams.newEventAt)
                    self->m_seams.newEventAt(start);
            },
            m_clock, m_calendarBox);
        boxLayout->addWidget(m_calendarSidebar);
        row->addWidget(m_calendarBox);
    }

    // Focus given to the screen goes on to the list, so its keys work at once; buildPhone points
    // this at its own list.
    setFocusProxy(m_list);
    if (isPhoneForm())
        buildPhone();
}

// Hides the desktop widgets and adds the phone's beside them in the same layout. The search bar is
// wired to the same slots as the desktop toolbar, so both layouts share the search code. It runs
// at the end of buildWidgets, as it needs the rail, the side pane and the model.
void InboxScreen::buildPhone()
{
    // The desktop parts stay made (the shared state reads some of them) but are never shown.
    for (QWidget* w : {static_cast<QWidget*>(m_rail), findChild<QWidget*>(QStringLiteral("inboxMainColumn")),
                       static_cast<QWidget*>(m_sidePane), m_calendarBox})
        if (w)
            w->hide();
    // The desktop list is never shown: its rows are brought up to date only when read.
    m_model->setRowInputsOnDemand(true);
    m_phone = new PhoneInbox(*this, m_clock, this);
    layout()->addWidget(m_phone);
    PhoneSearchBar* bar = m_phone->searchBar();
    bar->field()->setKeyHook([this](QKeyEvent* event) { return searchKey(event); });
    connect(bar, &PhoneSearchBar::removeTokenRequested, this, &InboxScreen::removeSearchToken);
    connect(bar, &PhoneSearchBar::textChanged, this, &InboxScreen::searchTextChanged);
    connect(bar, &PhoneSearchBar::submitted, this, &InboxScreen::submitSearch);
    connect(m_phone->list(), &PhoneThreadList::scrolled, this, [this] {
        maybeLoadMore();
        clearNewAboveAtTop();
    });
    setFocusProxy(m_phone->list());
}

QLineEdit* InboxScreen::searchEdit() const
{
    if (m_phone)
        return m_phone->searchBar()->field();
    return m_toolbar->searchField();
}

// Everything here ends in a scheduled rebuild, a seam or a slot of the screen. The lambdas read
// the seams when they run, not now, so functions set later through setSeams are found.
void InboxScreen::connectSignals()
{
    MailController* c = m_inputs.controller.data();
    // A running search is told of the changed threads before the rebuild is scheduled, so the
    // rebuild shows its new state.
    connect(c, &MailController::changed, this, [this] {
        surfaceActionError();
        if (m_search)
            m_search->search().threadsChanged();
        triageAccountsChanged();
        scheduleRebuild();
    });
    if (m_inputs.calendar)
        connect(m_inputs.calendar, &CalendarController::changed, this, [this] {
            // Only the count of invitations changes, so the rail's present inputs are reused and
            // no full rebuild is needed.
            DesktopRailInputs rail = m_rail->inputs();
            rail.invitationsWaiting = invitationsWaiting(m_inputs.calendar);
            m_rail->setInputs(rail);
        });
    if (m_inputs.outgoing)
        connect(m_inputs.outgoing, &MailSyncEngine::changed, this, [this] {
            // The engine is not the controller, so the model has to be told to read the outgoing
            // threads again.
            m_model->refresh();
            scheduleRebuild();
        });
    connect(m_model, &InboxThreadListModel::cursorChanged, this, &InboxScreen::scheduleRebuild);
    connect(m_model, &InboxThreadListModel::checkedChanged, this, &InboxScreen::scheduleRebuild);
    connect(m_model, &QAbstractItemModel::modelReset, this, &InboxScreen::scheduleRebuild);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &InboxScreen::scheduleRebuild);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &InboxScreen::scheduleRebuild);

    QScrollBar* bar = m_list->verticalScrollBar();
    // Scrolling to the bottom loads more rows, scrolling to the top ends the count of new ones.
    connect(bar, &QScrollBar::valueChanged, this, [this] {
        maybeLoadMore();
        clearNewAboveAtTop();
    });

    connect(m_delegate, &DesktopMailRowDelegate::openRequested, this,
            [this](const QModelIndex& index) { clickRow(index.row()); });
    connect(m_delegate, &DesktopMailRowDelegate::toggleRequested, this,
            [this](const QModelIndex& index) { toggleRow(index.row()); });
    connect(m_list, &QAbstractItemView::entered, this, [this](const QModelIndex& index) {
        const MailThreadPtr thread = m_model->threadAt(index.row());
        // Entering the same thread's row again must not restart the hover delay.
        if (!thread || m_hoveredThreadId == thread->id)
            return;
        m_hoveredThreadId = thread->id;
        prerenderHovered(thread);
    });
    // Forgetting the thread lets a return to the same row count as a new hover.
    connect(m_list, &InboxListView::left, this, [this] { m_hoveredThreadId.reset(); });

    connect(m_rail, &DesktopRail::mailboxesClicked, this, [this] {
        if (m_seams.showFolderPicker)
            m_seams.showFolderPicker();
    });
    connect(m_rail, &DesktopRail::searchClicked, this, &InboxScreen::focusSearch);
    connect(m_rail, &DesktopRail::composeClicked, this, [this] {
        if (m_seams.openCompose)
            m_seams.openCompose();
    });
    connect(m_rail, &DesktopRail::calendarClicked, this, [this] {
        if (m_inputs.calendar && m_seams.openCalendar)
            m_seams.openCalendar();
    });
    connect(m_rail, &DesktopRail::triageClicked, this, [this] {
        if (m_seams.openTriage)
            m_seams.openTriage();
    });
    connect(m_rail, &DesktopRail::commandPaletteClicked, this, [this] {
        if (m_seams.showCommandPalette)
            m_seams.showCommandPalette();
    });
    connect(m_rail, &DesktopRail::shortcutsClicked, this, [this] {
        if (m_seams.showShortcutReference)
            m_seams.showShortcutReference();
    });
    connect(m_rail, &DesktopRail::accountClicked, this, [this] {
        if (m_seams.showAccountSwitcher)
            m_seams.showAccountSwitcher();
    });

    connect(m_toolbar, &DesktopInboxToolbar::triageRequested, this, [this] {
        if (m_seams.openTriage)
            m_seams.openTriage();
    });
    connect(m_toolbar, &DesktopInboxToolbar::removeTokenRequested, this, &InboxScreen::removeSearchToken);
    connect(m_toolbar, &DesktopInboxToolbar::textChanged, this, &InboxScreen::searchTextChanged);
    connect(m_toolbar, &DesktopInboxToolbar::submitted, this, &InboxScreen::submitSearch);
    connect(m_toolbar, &DesktopInboxToolbar::escapePressed, this, &InboxScreen::searchEscape);
    connect(m_toolbar, &DesktopInboxToolbar::clearSearchRequested, this, &InboxScreen::clearSearch);
    connect(m_toolbar, &DesktopInboxToolbar::archiveRequested, this, &InboxScreen::archiveSelected);
    connect(m_toolbar, &DesktopInboxToolbar::remindRequested, this,
            [this] { fireAndForget(remindSelected(), QStringLiteral("Snooze failed")); });
    connect(m_toolbar, &DesktopInboxToolbar::clearSelectionRequested, this, &InboxScreen::clearThreadSelection);

    m_toolbar->searchField()->setKeyHook([this](QKeyEvent* event) { return searchKey(event); });
    connect(m_pill, &PendingUpdatesPill::clicked, this, &InboxScreen::scrollUpToNewMail);
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, &InboxScreen::applyColors);
}

// The shortcuts work while the focus is on the screen or a widget inside it, so another window's
// keys are not taken.
void InboxScreen::installGlobalShortcuts()
{
    const auto bind = [this](QKeyCombination keys, std::function<void()> action) {
        auto* shortcut = new QShortcut(QKeySequence(keys), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, std::move(action));
    };
    // Both modifiers are bound, so the same letters work with Control and with the Meta key.
    for (Qt::KeyboardModifier mod : {Qt::ControlModifier, Qt::MetaModifier}) {
        bind(QKeyCombination(mod, Qt::Key_K), [this] {
            if (m_seams.showCommandPalette)
                m_seams.showCommandPalette();
        });
        bind(QKeyCombination(mod, Qt::Key_R), [this] { fireAndForget(refresh(), QStringLiteral("Refresh failed")); });
        bind(QKeyCombination(mod, Qt::Key_J), [this] { joinMeeting(); });
    }
    bind(QKeyCombination(Qt::ControlModifier, Qt::Key_1), [this] { switchAccountShortcut(0); });
    bind(QKeyCombination(Qt::ControlModifier, Qt::Key_2), [this] { switchAccountShortcut(1); });
    // The digit keys have consecutive codes: i = 0 is Alt+1 for the first account, i = 8 is Alt+9
    // for the ninth. An index without an account is dropped in switchAccountShortcut.
    for (int i = 0; i < 9; ++i)
        bind(QKeyCombination(Qt::AltModifier, Qt::Key(Qt::Key_1 + i)), [this, i] { switchAccountShortcut(i); });
}

// Runs at construction and on each change of the mail palette. Widgets keep a copy of their
// palette, so the colours have to be set again.
void InboxScreen::applyColors()
{
    QPalette palette = m_list->palette();
    palette.setColor(QPalette::Base, MailColors::background());
    palette.setColor(QPalette::Window, MailColors::background());
    palette.setColor(QPalette::Text, MailColors::text());
    palette.setColor(QPalette::Highlight, MailColors::rowSelected());
    palette.setColor(QPalette::HighlightedText, MailColors::text());
    m_list->setPalette(palette);
    styleThinScrollBar(m_list->verticalScrollBar());
    QPalette own = this->palette();
    own.setColor(QPalette::Window, MailColors::background());
    setPalette(own);
    setAutoFillBackground(true);
    update();
}

double InboxScreen::sidePaneWidth(double width, bool calendarSidebar)
{
    return DesktopMailRowDelegate::sidePaneWidth(width, calendarSidebar);
}

// Sets the widths that depend on the window and places the floating widgets. The phone layout
// returns at once, as the desktop parts are hidden there. It is called from rebuild too, because
// the pill's size changes with its count.
void InboxScreen::updateSizes()
{
    if (m_phone)
        return;
    const bool sidebar = m_inputs.calendar && m_calendarSidebarShown;
    const double w = width();
    m_sidePane->setFixedWidth(int(std::lround(sidePaneWidth(w, sidebar))));
    if (m_calendarBox) {
        // The calendar takes the side pane's place at the same width, and exactly one of the two
        // is visible.
        m_calendarBox->setFixedWidth(m_sidePane->width());
        m_calendarBox->setVisible(sidebar);
        m_sidePane->setVisible(!sidebar);
    }
    m_delegate->setColumnWidths(DesktopMailRowDelegate::columnWidths(w, sidebar));
    const QRect area = m_listArea->rect();
    m_progress->setGeometry(0, 0, area.width(), 2);
    // The pill sits 10 px below the list's top; its widget has room around it for the shadow.
    const QSize pill = m_pill->sizeHint();
    // The widget is moved up by the room above the pill, so the pill itself and not its shadow
    // starts 10 pixels down.
    m_pill->setGeometry((area.width() - pill.width()) / 2, 10 - PendingUpdatesPill::kShadowRoom.top(), pill.width(),
                        pill.height());
    m_progress->raise();
    m_pill->raise();
}

void InboxScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateSizes();
}

void InboxScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateSizes();
    // Takes the focus for the list unless the user is typing somewhere, so that showing the screen
    // does not interrupt an input.
    QWidget* list = m_phone ? static_cast<QWidget*>(m_phone->list()) : m_list;
    if (!list->hasFocus() && !textInputActive())
        list->setFocus(Qt::OtherFocusReason);
    // The screen may be hidden and shown many times; the background scan is started for the first
    // time only.
    if (!m_shownOnce) {
        m_shownOnce = true;
        // After the first frame: the triage scan never delays the inbox appearing.
        QPointer<InboxScreen> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->scheduleBackgroundTriage();
        });
    }
}

// ------------------------------------------------------------------ feed and rebuild

QList<MailThreadPtr> InboxScreen::displayedThreads() const
{
    return m_model->threads();
}

MailThreadPtr InboxScreen::selectedThread()
{
    return m_model->selectedThread();
}

QList<MailThreadPtr> InboxScreen::checkedThreads() const
{
    return m_model->checkedThreads();
}

int InboxScreen::selectedIndex() const
{
    return m_model->cursor();
}

// Joins the chips and the typed text into one query. searchActive rests on it, so a lone chip is
// already a search.
QString InboxScreen::searchText() const
{
    return searchQueryFor(m_searchTokens, m_typedText);
}

bool InboxScreen::searchActive() const
{
    return !searchText().isEmpty();
}

// Many signals can arrive in one turn of the event loop; the flag folds them into a single
// rebuild, which clears it when it starts.
void InboxScreen::scheduleRebuild()
{
    if (m_rebuildScheduled)
        return;
    m_rebuildScheduled = true;
    QTimer::singleShot(0, this, &InboxScreen::rebuild);
}

// Copies the state into the widgets in one pass and changes little of its own: it pulls a cursor
// beyond the end back to the last row, resets the count of new rows when the list is another one,
// and schedules new mail to be taken in.
void InboxScreen::rebuild()
{
    // Cleared first, so a change that comes up during the rebuild can schedule the next one.
    m_rebuildScheduled = false;
    if (!m_inputs.controller)
        return;
    MailController& c = controller();
    const MailAccount& account = activeAccount();
    const QList<MailThreadPtr>& rows = m_model->threads();
    if (m_model->cursor() >= rows.size() && !rows.isEmpty())
        m_model->setCursor(int(rows.size()) - 1);
    // takeInNewMail compares against these rows, the ones last put on screen, to tell which are
    // new.
    m_lastRows = rows;
    // New rows of one folder are not new in the next one.
    const QString shownList = (c.showsUnified() ? QStringLiteral("*") : account.id) + u'/' + account.selectedFolderId;
    if (shownList != m_newAboveList) {
        m_newAboveList = shownList;
        m_newAbove = 0;
    }
    // New mail waits while a search is shown. The flag keeps several rebuilds from scheduling it
    // more than once.
    if (!searchActive() && !m_takeInScheduled && c.hasPendingUpdates()) {
        m_takeInScheduled = true;
        QTimer::singleShot(0, this, &InboxScreen::takeInNewMail);
    }

    // The phone layout draws everything from the rows itself, so the desktop widgets below are not
    // touched.
    if (m_phone) {
        m_phone->rebuild(rows);
        placeSuggestions();
        QPointer<InboxScreen> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && self->isVisible())
                self->warmView();
        });
        emit rebuilt();
        return;
    }

    DesktopRailInputs rail;
    rail.account = account;
    rail.hasCalendar = m_inputs.calendar != nullptr;
    rail.triageReady = m_triageSession && m_triageSession->ready();
    rail.invitationsWaiting = invitationsWaiting(m_inputs.calendar);
    m_rail->setInputs(rail);

    DesktopInboxToolbarInputs bar;
    if (!searchActive())
        bar.backlog = backlog();
    const MailFolder folder = account.selectedFolder();
    bar.folderName = folder.name;
    bar.accountText = c.showsUnified() ? QStringLiteral("All accounts") : account.id;
    bar.checkedCount = int(m_model->checkedThreads().size());
    bar.pendingPrefix = m_pendingPrefix;
    bar.searchActive = searchActive();
    bar.tokens = m_searchTokens;
    m_toolbar->setInputs(bar);

    const bool searching = m_search && searchActive() && m_search->search().searching();
    m_progress->setVisible(m_openingFolder || searching);

    QWidget* shown = m_list;
    // With no rows one of three empty states takes the list's place: a search that found nothing
    // comes first, then the Inbox, then any other folder.
    if (rows.isEmpty()) {
        if (searchActive()) {
            m_emptySearch->setInputs(RecentSearch{m_typedText, m_searchTokens}.label(), searching,
                                     m_search ? m_search->search().error() : std::nullopt);
            shown = m_emptySearch;
        } else if (account.selectedFolderId == QLatin1String("INBOX")) {
            shown = m_inboxZero;
        } else {
            m_emptyFolder->setFolderName(folder.name);
            shown = m_emptyFolder;
        }
    }
    if (m_listStack->currentWidget() != shown) {
        const bool listHadFocus = m_list->hasFocus();
        m_listStack->setCurrentWidget(shown);
        // The list keeps the keyboard even while an empty state stands in its place.
        if (listHadFocus && shown != m_list)
            m_list->setFocus(Qt::OtherFocusReason);
    }

    // Search results have no new rows above them, so the pill is hidden by a count of 0.
    m_pill->setCount(searchActive() ? 0 : m_newAbove);
    updateSizes();
    placeSuggestions();

    // cursorRow may be negative when no row is under the cursor; the side pane then gets a null
    // thread with the active account.
    const int cursor = m_model->cursorRow();
    const MailThreadPtr paneThread = cursor >= 0 ? rows.at(cursor) : MailThreadPtr();
    m_sidePane->setInputs(paneThread, accountFor(paneThread));

    QPointer<InboxScreen> self(this);
    // Warming up waits for a later turn of the event loop, so it does not hold up this rebuild.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->warmView();
    });
    emit rebuilt();
}

// ------------------------------------------------------------------ new mail

double InboxScreen::scrollOffset() const
{
    if (m_phone)
        return m_phone->list()->scrollOffset();
    return m_list->verticalScrollBar()->value();
}

double InboxScreen::scrollMaximum() const
{
    if (m_phone)
        return m_phone->list()->scrollMaximum();
    return m_list->verticalScrollBar()->maximum();
}

// The scroll bar counts in whole pixels, so the offset is rounded and then held within the bar's
// range.
void InboxScreen::jumpTo(double offset)
{
    if (m_phone) {
        m_phone->list()->jumpTo(offset);
        return;
    }
    QScrollBar* bar = m_list->verticalScrollBar();
    bar->setValue(std::clamp(int(std::lround(offset)), bar->minimum(), bar->maximum()));
}

// Lets waiting mail into the list without moving what the user is reading. It first notes which
// rows are on screen and how far each is scrolled, then has the controller apply the updates, then
// puts the cursor back on its thread by id and the scroll position back by the noted rows.
void InboxScreen::takeInNewMail()
{
    m_takeInScheduled = false;
    // Things may have changed since the rebuild that scheduled this, so the conditions are tested
    // again. A later rebuild schedules it anew.
    if (!m_inputs.controller || searchActive() || !controller().hasPendingUpdates())
        return;
    QString cursorId;
    const int cursor = m_model->cursor();
    // The phone layout follows no cursor row.
    if (!m_phone && cursor >= 0 && cursor < m_lastRows.size())
        cursorId = m_lastRows.at(cursor)->id;

    std::optional<RowAnchors> anchors;
    // Pending layout is done first, or the offset could belong to an older set of rows.
    m_list->layoutNow();
    const double offset = scrollOffset();
    // With an empty list or a negative offset there is no row to hold on to, and the new rows
    // simply appear.
    if (!m_lastRows.isEmpty() && offset >= 0) {
        RowAnchors captured;
        for (const MailThreadPtr& row : std::as_const(m_lastRows))
            captured.ids.insert(row->id);
        // Threads archived here that Gmail goes on listing (All Mail keeps
        // archived mail) come back; they are not new.
        for (const MailAccount& account : controller().viewAccounts()) {
            for (const MailThreadPtr& t : account.threads) {
                if (t->archived)
                    captured.ids.insert(t->id);
            }
        }
        // Rows differ in height on the phone, so their tops are asked for one by one; the walk
        // stops at kMaxAnchors. The desktop can work them out from kRowHeight.
        if (m_phone) {
            m_phone->forEachRowTop([&](int row, double top, double height) {
                if (row < m_lastRows.size() && top + height > offset)
                    captured.anchors.append({m_lastRows.at(row)->id, offset - top});
                return captured.anchors.size() < kMaxAnchors;
            });
        } else {
            for (qsizetype i = 0; i < m_lastRows.size() && captured.anchors.size() < kMaxAnchors; ++i) {
                const double top = double(i) * kRowHeight;
                // The first row whose lower edge is below the offset is the topmost one in sight.
                // Several are kept, because the update may remove some of them.
                if (top + kRowHeight > offset)
                    captured.anchors.append({m_lastRows.at(i)->id, offset - top});
            }
        }
        anchors = std::move(captured);
    }
    // When nothing was applied the anchors are dropped with this frame, and an earlier set is left
    // as it was.
    if (!controller().applyPendingUpdates())
        return;
    m_rowAnchors = std::move(anchors);
    if (!cursorId.isEmpty()) {
        const int row = m_model->rowOf(cursorId);
        // The thread may have moved down under new rows or be gone; in the latter case the cursor
        // stays at its number.
        if (row >= 0)
            m_model->setCursor(row);
    }
    // Before anything is painted: the rows on screen stay where they were (the
    // phone layout does it once its new rows are measured).
    if (m_phone)
        rebuild();
    else
        keepRowsInPlace();
    scheduleRebuild();
}

// Finds the first noted row that is still in the list and scrolls so that it stands where it
// stood. With an offset of 130 and that row's top at 100, the distance is 30; if new rows push its
// top to 220, the wanted offset is 250. The rows above it that were unknown before are added to
// the pill's count.
void InboxScreen::keepRowsInPlace()
{
    if (!m_rowAnchors)
        return;
    // Moved out and cleared first, so each set is used once, even if the scrolling below leads
    // back here.
    const RowAnchors anchors = std::move(*m_rowAnchors);
    m_rowAnchors.reset();
    const QList<MailThreadPtr>& rows = m_model->threads();
    for (const RowAnchor& anchor : anchors.anchors) {
        int newRows = 0;
        int found = -1;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows.at(i)->id == anchor.threadId) {
                found = int(i);
                break;
            }
            // Only ids that were not known before count as new; a known row that moved up does
            // not.
            if (!anchors.ids.contains(rows.at(i)->id))
                ++newRows;
        }
        // This row has left the list, so the next noted one is tried.
        if (found < 0)
            continue;
        m_list->layoutNow();
        const double top = rowTop(found);
        // A negative top means the row has no position to scroll to.
        if (top < 0)
            return;
        const double wanted = top + anchor.distance;
        m_newAbove += newRows;
        if (std::abs(wanted - scrollOffset()) > 0.0)
            jumpTo(wanted);
        return;
    }
}

double InboxScreen::rowTop(int row) const
{
    return m_phone ? m_phone->rowTop(row) : double(row) * kRowHeight;
}

void InboxScreen::clearNewAboveAtTop()
{
    // Half a pixel of tolerance, as the phone's offset is not a whole number. The test of the
    // count avoids a rebuild for each scroll step at the top.
    if (m_newAbove != 0 && scrollOffset() <= 0.5) {
        m_newAbove = 0;
        scheduleRebuild();
    }
}

// The count is cleared before the animation starts, so the pill goes at the click and not on
// arrival.
void InboxScreen::scrollUpToNewMail()
{
    m_newAbove = 0;
    scheduleRebuild();
    if (scrollOffset() > 0) {
        if (m_phone)
            m_phone->list()->animateToTop(std::chrono::milliseconds(260));
        else
            m_list->animateToTop(260);
    }
}

// ------------------------------------------------------------------ paging

void InboxScreen::maybeLoadMore()
{
    if (m_inputs.controller && searchActive() && m_search) {
        if (std::max(0.0, scrollMaximum() - scrollOffset()) <= kPagingDistance)
            fireAndForget(m_search->search().loadMore(), QStringLiteral("Loading more results failed"));
        return;
    }
    if (!m_inputs.controller || searchActive() || m_loadingMore)
        return;
    const double left = std::max(0.0, scrollMaximum() - scrollOffset());
    if (left > kPagingDistance || !activeAccount().hasMore() || !m_inputs.loadMore)
        return;
    // After a failure the next attempts are held back for kPagingBackOff, or each further scroll
    // step at the end would ask again and show another toast.
    if (m_loadMoreFailedAt
        && m_clock.now().microsSinceEpoch() - m_loadMoreFailedAt->microsSinceEpoch()
               < std::chrono::duration_cast<std::chrono::microseconds>(kPagingBackOff).count())
        return;
    fireAndForget(loadMore(), QStringLiteral("Loading more mail failed"));
}

// Sets the flag before the first wait, which is what stops maybeLoadMore from starting a second
// load. The flag, the model's loading row and the spinner are switched on together and off
// together, after success and failure alike.
QCoro::Task<> InboxScreen::loadMore()
{
    QPointer<InboxScreen> self(this);
    m_loadingMore = true;
    m_model->setLoadingMore(true);
    m_list->setSpinning(true);
    scheduleRebuild();
    // The error is carried out of the catch block as text, since the screen may be used only after
    // the check that it still exists.
    std::optional<QString> failure;
    try {
        auto load = m_inputs.loadMore();
        co_await load;
    } catch (...) {
        failure = currentExceptionText();
    }
    if (!self)
        co_return;
    if (failure) {
        m_loadMoreFailedAt = m_clock.now();
        toast(QStringLiteral("Could not load more mail: ") + *failure);
    } else {
        m_loadMoreFailedAt.reset();
    }
    m_loadingMore = false;
    m_model->setLoadingMore(false);
    m_list->setSpinning(false);
    scheduleRebuild();
}

QCoro::Task<> InboxScreen::refresh()
{
    QPointer<InboxScreen> self(this);
    if (!m_inputs.controller || !m_inputs.refreshActiveAccount)
        co_return;
    // Mail that has already arrived is shown at once, without waiting for the request.
    controller().applyPendingUpdates();
    std::optional<QString> failure;
    bool expired = false;
    bool oauth = false;
    try {
        auto run = m_inputs.refreshActiveAccount();
        co_await run;
    } catch (const GoogleOAuthException& e) {
        // Sign-in errors are told apart from the rest: their own message is shown as it is, and an
        // expired sign-in adds a button. Other failures get the prefix.
        failure = e.message();
        oauth = true;
        expired = e.isExpired();
    } catch (...) {
        failure = currentExceptionText();
    }
    if (!self || !failure)
        co_return;
    if (!oauth) {
        toast(QStringLiteral("Refresh failed: ") + *failure);
        co_return;
    }
    std::optional<SnackBarAction> action;
    if (expired) {
        // Copied into the button's action, which may be clicked when the screen is gone.
        auto signIn = m_inputs.signIn;
        action = SnackBarAction{QStringLiteral("Sign in"), [signIn] {
                                    if (signIn)
                                        fireAndForget(signIn(), QStringLiteral("Sign-in failed"));
                                }};
    }
    toast(*failure, 4s, false, action);
}

// ------------------------------------------------------------------ warm-up

void InboxScreen::warmView()
{
    const QList<MailThreadPtr> rows = m_model->threads();
    if (rows.isEmpty() || !m_inputs.controller)
        return;
    // The version, the number of rows and the first thread's id stand for the list, so a rebuild
    // that changed none of them does not start the fetch again.
    const QString listKey = QString::number(controller().structureVersion()) + QLatin1Char('|')
        + QString::number(rows.size()) + QLatin1Char('|') + rows.first()->id;
    if (listKey != m_warmedListKey) {
        m_warmedListKey = listKey;
        const QList<MailThreadPtr> first = rows.mid(0, kWarmRows);
        QPointer<InboxScreen> self(this);
        m_warmTimer = m_clock.startTimer(kWarmDelay, [self, first] {
            if (!self)
                return;
            QStringList senders;
            for (const MailThreadPtr& thread : first) {
                const auto& messages = thread->messages;
                // Looks at the last two messages of a thread at most: with five messages these are
                // 4 and 3, with one only 0.
                for (qsizetype i = messages.size() - 1; i >= 0 && i >= messages.size() - 2; --i) {
                    const MailMessagePtr& m = messages.at(i);
                    if (m->hasHtmlBody() && self->m_seams.prefetchFonts)
                        self->m_seams.prefetchFonts(*m->htmlBody());
                }
                // Logos are asked for only where the message passed DMARC, so an unproven sender
                // address does not bring one up.
                for (const MailMessagePtr& m : messages)
                    if (m->dmarcPass)
                        senders.append(m->senderEmail);
            }
            if (self->m_seams.prefetchLogos && !senders.isEmpty())
                self->m_seams.prefetchLogos(senders);
        });
    }
    const int cursor = std::clamp(m_model->cursor(), 0, int(rows.size()) - 1);
    const MailThreadPtr& row = rows.at(cursor);
    // The account is part of the key, as the unified view mixes threads of several accounts.
    const QString key = controller().accountOf(row).id + QLatin1Char('|') + row->id;
    if (key == m_prerenderedKey)
        return;
    // A move of the cursor starts the delay again, so running through the list with the keys does
    // not render each row passed.
    m_prerenderTimer.reset();
    m_prerenderWaited = 0ms;
    QPointer<InboxScreen> self(this);
    m_prerenderTimer = m_clock.startTimer(kPrerenderDelay, [self, rows, cursor] {
        if (self)
            self->prerenderWhenStill(rows, cursor);
    });
}

// Puts the work off while the list scrolls or the progress line shows, looking again every
// kPrerenderRetry. The waits are added up, and from kPrerenderMaxWait on it goes ahead in spite of
// the motion.
void InboxScreen::prerenderWhenStill(QList<MailThreadPtr> rows, int cursor)
{
    if (!m_inputs.controller || cursor >= rows.size())
        return;
    const bool animating = m_list->isAnimating() || m_progress->isVisible();
    if (animating && m_prerenderWaited < kPrerenderMaxWait) {
        m_prerenderWaited += kPrerenderRetry;
        QPointer<InboxScreen> self(this);
        m_prerenderTimer = m_clock.startTimer(kPrerenderRetry, [self, rows, cursor] {
            if (self)
                self->prerenderWhenStill(rows, cursor);
        });
        return;
    }
    const MailThreadPtr& row = rows.at(cursor);
    // Noted only when the work really starts, so a wait that was cut short does not count as done.
    m_prerenderedKey = controller().accountOf(row).id + QLatin1Char('|') + row->id;
    // The thread under the cursor comes first, then the next and the previous one; at the ends of
    // the list a neighbour is missing and is skipped.
    for (int i : {cursor, cursor + 1, cursor - 1}) {
        if (i < 0 || i >= rows.size())
            continue;
        if (m_inputs.prefetchThread)
            m_inputs.prefetchThread(rows.at(i));
        if (m_inputs.prerenderThread)
            m_inputs.prerenderThread(rows.at(i));
    }
}

// The new timer takes the old one's place, so a mouse passing over many rows renders only where it
// rests for kHoverDelay.
void InboxScreen::prerenderHovered(MailThreadPtr thread)
{
    QPointer<InboxScreen> self(this);
    m_hoverTimer = m_clock.startTimer(kHoverDelay, [self, thread] {
        if (self && self->m_inputs.prerenderThread)
            self->m_inputs.prerenderThread(thread);
    });
}

// ------------------------------------------------------------------ rows

void InboxScreen::clickRow(int index)
{
    const MailThreadPtr thread = m_model->threadAt(index);
    if (!thread)
        return;
    m_model->setCursor(index);
    m_model->setSelectionShown(true);
    m_list->setFocus(Qt::MouseFocusReason);
    fireAndForget(openThread(thread), QStringLiteral("Opening the thread failed"));
}

void InboxScreen::toggleRow(int index)
{
    const MailThreadPtr thread = m_model->threadAt(index);
    // Mail that is still going out cannot be checked, so the actions on checked threads do not
    // meet it.
    if (!thread || InboxSelection::isOutgoing(*thread))
        return;
    m_model->setCursor(index);
    m_model->toggleChecked(index);
    m_model->setSelectionShown(true);
    m_list->setFocus(Qt::MouseFocusReason);
}

void InboxScreen::surfaceActionError()
{
    // A local problem is told in its own words; a change Gmail refused, as a failed sync.
    QStringList texts;
    if (const std::optional<QString> notice = controller().takeNotice())
        texts.append(*notice);
    if (const std::optional<QString> error = controller().takeActionError())
        texts.append(QStringLiteral("Gmail sync failed: ") + *error);
    if (texts.isEmpty())
        return;
    QPointer<InboxScreen> self(this);
    // Shown on a later turn of the event loop, outside the controller's changed signal that led
    // here.
    QTimer::singleShot(0, this, [self, texts] {
        for (const QString& text : texts) {
            if (self)
                self->toast(text);
        }
    });
}

// ------------------------------------------------------------------ folders and accounts

QCoro::Task<> InboxScreen::openFolder(MailFolder folder, bool back, int restoreIndex)
{
    QPointer<InboxScreen> self(this);
    // Done before the comparison below, so choosing the folder that is already open still leads
    // out of a search.
    if (searchActive())
        clearSearch();
    const MailAccount& account = activeAccount();
    const QString current = account.selectedFolderId;
    if (folder.id == current)
        co_return;
    // The entry is made before the folder has opened. Should that fail, it names the folder still
    // open, and goBack passes over such entries.
    if (!back)
        m_folderHistory[account.id].append({current, m_model->cursor()});
    m_openingFolder = true;
    scheduleRebuild();
    std::optional<QString> failure;
    try {
        if (m_inputs.selectFolder) {
            auto select = m_inputs.selectFolder(folder);
            co_await select;
        }
    } catch (...) {
        failure = currentExceptionText();
    }
    if (!self)
        co_return;
    if (!failure) {
        m_model->setCursor(restoreIndex);
        m_model->setSelectionShown(back);
        m_model->clearChecked();
        m_list->layoutNow();
        jumpTo(0);
        if (back && restoreIndex > 0) {
            // The rows of the restored folder need a turn of the event loop before the selection
            // can be scrolled to.
            QTimer::singleShot(0, this, [self] {
                if (self)
                    self->scrollDesktopSelectionIntoView();
            });
        }
    } else {
        toast(QStringLiteral("Could not open ") + folder.name + QStringLiteral(": ") + *failure);
    }
    m_openingFolder = false;
    scheduleRebuild();
}

// The first four branches need no folder of the account. The rest go through a list of names in
// order of preference and take the first folder whose id or name matches without regard to case.
QCoro::Task<> InboxScreen::openFolderShortcut(QString letter)
{
    if (textInputActive())
        co_return;
    if (letter == QLatin1String("L")) {
        if (m_seams.showFolderPicker)
            m_seams.showFolderPicker();
        co_return;
    }
    if (letter == QLatin1String("C")) {
        if (m_inputs.calendar && m_seams.openCalendar)
            m_seams.openCalendar();
        co_return;
    }
    if (letter == QLatin1String("R")) {
        if (m_seams.openTriage)
            m_seams.openTriage();
        co_return;
    }
    static const QHash<QString, QStringList> candidates = {
        {QStringLiteral("I"), {"INBOX", "IMPORTANT", "Inbox", "Important"}},
        {QStringLiteral("O"), {"CATEGORY_PERSONAL", "Other"}},
        {QStringLiteral("S"), {"STARRED", "Starred"}},
        {QStringLiteral("D"), {"DRAFT", "DRAFTS", "Drafts"}},
        {QStringLiteral("T"), {"SENT", "Sent", "Sent Mail"}},
        {QStringLiteral("E"), {"ARCHIVE", "Done", "All Mail"}},
        {QStringLiteral("H"), {"Reminders", "Reminder"}},
        {QStringLiteral("M"), {"MUTED", "Muted"}},
        {QStringLiteral(";"), {"Snippets"}},
        {QStringLiteral("!"), {"SPAM", "Spam"}},
        {QStringLiteral("#"), {"TRASH", "Trash"}},
        {QStringLiteral("A"), {"ALL", "ALL_MAIL", "All Mail"}},
    };
    const auto it = candidates.constFind(letter);
    if (it == candidates.constEnd())
        co_return;
    const MailAccount& account = activeAccount();
    for (const QString& candidate : *it) {
        const QString wanted = candidate.toUpper();
        for (const MailFolder& folder : account.folders) {
            if (folder.id.toUpper() == wanted || folder.name.toUpper() == wanted) {
                // The loops run over the account's own list, which may change during the wait;
                // that is harmless because the function returns right after it.
                auto open = openFolder(folder);
                co_await open;
                co_return;
            }
        }
    }
    unsupported(QStringLiteral("That folder"));
}

// Takes entries off the history until one names another folder that still exists. When none is
// left it goes to the Inbox, and it answers false only if that is already open or missing, so the
// caller can do something else.
bool InboxScreen::goBack()
{
    const MailAccount& account = activeAccount();
    auto& history = m_folderHistory[account.id];
    while (!history.isEmpty()) {
        const auto [folderId, index] = history.takeLast();
        if (folderId == account.selectedFolderId)
            continue;
        for (const MailFolder& folder : account.folders) {
            if (folder.id == folderId) {
                // The flag back keeps this step out of the history; otherwise two folders would
                // lead to each other without end.
                fireAndForget(openFolder(folder, true, index), QStringLiteral("Opening the folder failed"));
                return true;
            }
        }
    }
    if (account.selectedFolderId == QLatin1String("INBOX"))
        return false;
    for (const MailFolder& folder : account.folders) {
        if (folder.id == QLatin1String("INBOX")) {
            fireAndForget(openFolder(folder, true), QStringLiteral("Opening the folder failed"));
            return true;
        }
    }
    return false;
}

void InboxScreen::switchAccountShortcut(int index)
{
    if (textInputActive() || index >= controller().accounts().size())
        return;
    fireAndForget(switchToAccount(index), QStringLiteral("Switching accounts failed"));
}

// Switches the account and drops what belonged to the old one: folder history, search, hover,
// checks and scroll position. The signal goes out once that is cleared, and only then is the Inbox
// opened if the account stood on another folder.
QCoro::Task<> InboxScreen::switchToAccount(int index)
{
    QPointer<InboxScreen> self(this);
    if (index < 0 || index >= controller().accounts().size())
        co_return;
    // A copy, because the controller's list may change while the Inbox is being prepared.
    const MailAccount account = controller().accounts().at(index);
    if (account.selectedFolderId != QLatin1String("INBOX") && m_inputs.prepareInbox) {
        // The cached Inbox page is a head start: the switch goes on without it.
        try {
            auto prepare = m_inputs.prepareInbox(account);
            co_await prepare;
        } catch (const std::exception& e) {
            qCDebug(mirlDebug) << "Preparing the Inbox failed:" << e.what();
        }
        // An account may have been removed during the wait, so the index is tested a second time.
        if (!self || index >= controller().accounts().size())
            co_return;
    }
    controller().switchAccount(index);
    m_folderHistory.clear();
    clearPrefix();
    m_searchTokens.clear();
    m_typedText.clear();
    searchEdit()->clear();
    m_suggestionsOpen = false;
    if (m_search) {
        m_search->search().clear();
        m_search->forgetAccount();
    }
    m_hoveredThreadId.reset();
    // With tokens and text now empty this takes the results out of the model, which shows the
    // folder's rows again.
    applySearch();
    m_model->setCursor(0);
    m_model->clearChecked();
    m_list->layoutNow();
    jumpTo(0);
    emit accountSwitched();
    // The new account starts on its Inbox, without a history entry.
    if (activeAccount().selectedFolderId != QLatin1String("INBOX")) {
        // Copied out before opening, so no reference into the account's folders is held over the
        // wait.
        std::optional<MailFolder> inbox;
        for (const MailFolder& folder : activeAccount().folders)
            if (folder.id == QLatin1String("INBOX"))
                inbox = folder;
        if (inbox) {
            auto open = openFolder(*inbox, true);
            co_await open;
            if (!self)
                co_return;
        }
    }
    if (m_inputs.syncActiveAccount)
        m_inputs.syncActiveAccount();
    scheduleRebuild();
}

// Changes between one list for all accounts and one for each. The rows are different ones
// afterwards, so the cursor, the checks and the scroll position start again at the top.
void InboxScreen::setUnified(bool on)
{
    if (on == controller().unified())
        return;
    controller().setUnified(on);
    // An active search runs again at once in the new scope, with the kept threads of that scope.
    if (m_search)
        m_search->forgetStoredScope();
    if (searchActive()) {
        if (m_search)
            m_search->loadStoredThreads(searchAccount());
        runSearch(true);
    }
    m_hoveredThreadId.reset();
    m_model->setCursor(0);
    m_model->clearChecked();
    m_list->layoutNow();
    jumpTo(0);
    scheduleRebuild();
    // Older toasts are cleared first, so switching back and forth does not queue up messages.
    toast(on ? QStringLiteral("Unified inbox") : QStringLiteral("Inboxes split by account"),
          std::chrono::seconds(4), true);
}

// ------------------------------------------------------------------ search field

bool InboxScreen::searchKey(QKeyEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    QLineEdit* field = searchEdit();
    const int key = event->key();
    const bool listKey = key == Qt::Key_Down || key == Qt::Key_Up || key == Qt::Key_Return || key == Qt::Key_Enter
        || key == Qt::Key_Tab;
    // The suggestions are worked out only for keys that could use them, not for each letter typed.
    const QList<SearchSuggestion> listed = listKey ? suggestions() : QList<SearchSuggestion>();
    if (!listed.isEmpty()) {
        if (key == Qt::Key_Down || key == Qt::Key_Up) {
            // The index -1 means that none is marked. With three listed, Down goes from -1 to 0
            // and stops at 2, and Up from 0 returns to -1, where Enter submits the text as typed.
            m_suggestionIndex = key == Qt::Key_Down ? std::min(m_suggestionIndex + 1, int(listed.size()) - 1)
                                                    : std::max(m_suggestionIndex - 1, -1);
            placeSuggestions();
            return true;
        }
        if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab) && m_suggestionIndex >= 0
            && m_suggestionIndex < listed.size()) {
            applySuggestion(listed.at(m_suggestionIndex));
            return true;
        }
    }
    // Down from the field walks into the results.
    if (event->key() == Qt::Key_Down && searchActive() && m_model->threadCount() > 0) {
        m_model->setSelectionShown(true);
        m_list->setFocus(Qt::OtherFocusReason);
        scheduleRebuild();
        return true;
    }
    // Backspace at the very start takes the last chip.
    if (event->key() == Qt::Key_Backspace && !m_searchTokens.isEmpty() && field->cursorPosition() == 0
        && !field->hasSelectedText()) {
        removeSearchToken(m_searchTokens.last());
        return true;
    }
    return false;
}

// Runs for each change of the field: turns a finished operator word into a chip, resets the
// selection, marks a suggestion where one fits and starts the search.
void InboxScreen::searchTextChanged(const QString& text)
{
    QString taken = text;
    if (m_search && text.endsWith(u' ')) {
        // A finished operator word becomes a chip; the field loses it after this frame.
        QString kept = text;
        while (!kept.isEmpty() && kept.back().isSpace())
            kept.chop(1);
        const QString word = kept.mid(kept.lastIndexOf(u' ') + 1);
        if (!word.isEmpty() && chipTerm(word)) {
            // For "report from:anna " the word is "from:anna" and "report " is kept, if chipTerm
            // accepts the word.
            taken = kept.left(kept.size() - word.size());
            QPointer<InboxScreen> self(this);
            QPointer<QLineEdit> field = searchEdit();
            QTimer::singleShot(0, this, [self, field, text, taken] {
                // The field is changed only if its text is still the same, so letters typed in the
                // meantime are not lost.
                if (self && field && field->text() == text)
                    self->setFieldText(taken);
            });
        }
    }
    // The shortened text counts at once, although the field itself catches up a little later.
    m_typedText = taken;
    m_model->setCursor(0);
    m_model->clearChecked();
    m_model->setSelectionShown(searchActive());
    if (m_search) {
        m_suggestionsOpen = true;
        m_suggestionIndex = -1;
    }
    // Half a value ("from:gra"): Enter takes the first match rather than the
    // fragment, unless that match is the fragment's own chip.
    if (m_search && searchWordIsOperatorValue(taken)) {
        const QList<SearchSuggestion> listed = suggestions();
        if (!listed.isEmpty()) {
            const SearchPeople people = m_search->people();
            const std::optional<SearchToken> own = searchTokenForTerm(searchWordBeingTyped(taken), people);
            const SearchSuggestion& first = listed.first();
            std::optional<SearchToken> offered = first.token;
            // A suggestion may carry a ready token or just text to insert; the text is turned into
            // a token so that both kinds can be compared.
            if (!offered && first.insert)
                offered = searchTokenForTerm(first.insert->trimmed(), people);
            // Compared by query and without regard to case. When both mean the same, nothing is
            // marked and Enter takes what was typed.
            if (!(own && offered && offered->query.compare(own->query, Qt::CaseInsensitive) == 0))
                m_suggestionIndex = 0;
        }
    }
    runSearch();
}

// Enter also finishes the last word, which has no space after it yet. With a search active it runs
// at once, is remembered and shows the selection on the first result; with an empty field only the
// focus moves to the list.
void InboxScreen::submitSearch()
{
    const QString word = searchWordBeingTyped(m_typedText);
    if (!word.isEmpty() && chipTerm(word)) {
        m_typedText = withoutWordBeingTyped(m_typedText);
        setFieldText(m_typedText);
    }
    if (searchActive()) {
        runSearch(true);
        rememberSearch();
        m_suggestionsOpen = false;
        m_model->setCursor(0);
        m_model->setSelectionShown(true);
    }
    m_list->setFocus(Qt::OtherFocusReason);
    scheduleRebuild();
}

void InboxScreen::searchEscape()
{
    if (searchActive())
        clearSearch();
    else
        m_list->setFocus(Qt::OtherFocusReason);
}

void InboxScreen::focusSearch()
{
    QLineEdit* field = searchEdit();
    // A field that already has the focus is left alone, as selecting its text would let the next
    // letter replace it.
    if (field->hasFocus())
        return;
    field->setFocus(Qt::ShortcutFocusReason);
    field->selectAll();
    scheduleRebuild();
}

void InboxScreen::clearSearch()
{
    // Without a search there is nothing to undo, and cursor and checks in the folder stay as they
    // are.
    if (!searchActive())
        return;
    searchEdit()->clear();
    m_typedText.clear();
    m_searchTokens.clear();
    m_suggestionsOpen = false;
    m_model->setCursor(0);
    m_model->clearChecked();
    if (m_search)
        m_search->search().clear();
    applySearch();
    m_list->setFocus(Qt::OtherFocusReason);
}

// Hands the search's results to the model, or none at all, which brings the folder's rows back.
// The search picks from the rows already loaded together with the stored threads, so matches can
// show before an answer arrives.
void InboxScreen::applySearch()
{
    std::optional<QList<MailThreadPtr>> results;
    const bool active = searchActive() && m_search;
    if (active) {
        QList<MailThreadPtr> local = m_model->feedRows();
        local.append(m_search->storedThreads());
        results = m_search->search().resultsFrom(local);
    }
    // Set before the results, so the model knows whether they span accounts when it takes them in.
    m_model->setSearchSpansAccounts(active && searchAccount() == QLatin1String("*"));
    m_model->setSearchResults(std::move(results));
    m_delegate->setHighlights(highlight());
    scheduleRebuild();
}

// ------------------------------------------------------------------ toasts

ToastHost* InboxScreen::toasts() const
{
    return ToastHost::of(this);
}

void InboxScreen::toast(const QString& text, std::chrono::milliseconds duration, bool clearFirst,
                        std::optional<SnackBarAction> action)
{
    ToastHost* host = toasts();
    // Without a host around the screen the message is dropped.
    if (!host)
        return;
    if (clearFirst)
        host->clearSnackBars();
    host->showSnackBar(mailSnackBar(text, std::move(action), duration));
}
