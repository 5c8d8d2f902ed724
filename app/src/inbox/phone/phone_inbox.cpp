/*
 * Lays out the phone inbox and keeps it in step with the mail screen that owns its data. The
 * constructor builds the widgets and wires their signals once; after that rebuild() takes the
 * current rows, measures them, fills the list, picks the page to show and ends in place(), which
 * sets the geometry of everything that floats. User actions go back to the screen or its optional
 * callbacks, and many end in another rebuild. The header either sits in the column layout or lies
 * over the list and moves with it, and m_scrollsAway tells which.
 */
#include "inbox/phone/phone_inbox.h"

#include "calendar/calendar_controller.h"
#include "calendar/invite_thread_card.h"
#include "controller/mail_controller.h"
#include "inbox/desktop_empty_search.h"
#include "inbox/empty_folder.h"
#include "inbox/inbox_list_view.h"
#include "inbox/inbox_screen.h"
#include "inbox/inbox_selection.h"
#include "inbox/inbox_thread_list_model.h"
#include "inbox/inbox_zero.h"
#include "inbox/pending_updates_pill.h"
#include "inbox/phone/phone_inbox_header.h"
#include "inbox/phone/phone_search_bar.h"
#include "inbox/phone/phone_thread_list.h"
#include "inbox/phone/phone_today_panel.h"
#include "inbox/phone/pull_to_refresh.h"
#include "inbox/search/inbox_search.h"
#include "mail/triage_session.h"
#include "models/recent_search.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "theme/mail_colors.h"
#include "widgets/bottom_sheet.h"
#include "widgets/toast_host.h"
#include "widgets/write_email_icon.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The round compose button: the accent colour with the write-mail icon.
class ComposeButton : public QAbstractButton
{
public:
    explicit ComposeButton(QWidget* parent = nullptr) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("phone-compose-button"));
        setToolTip(QStringLiteral("Compose"));
        setAccessibleName(QStringLiteral("Compose"));
        setFixedSize(PhoneInbox::kComposeSize, PhoneInbox::kComposeSize);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor shadow = MailColors::shadow();
        p.setBrush(shadow);
        // Shadow and face are the same size, the shadow 2 px lower, so both fit inside the widget
        // without clipping.
        p.drawEllipse(QRectF(rect()).adjusted(1, 2, -1, 0));
        p.setBrush(isDown() ? MailColors::lavender().darker(110) : MailColors::lavender());
        p.drawEllipse(QRectF(rect()).adjusted(1, 0, -1, -2));
        const double icon = 26;
        // Centred on the face, which ends 2 px above the widget's bottom edge, not on the whole
        // widget.
        p.translate((width() - icon) / 2, (height() - 2 - icon) / 2);
        WriteEmailIcon::paint(p, icon, MailColors::onAccent());
    }
};

// The 1.5 px strip under the header that always keeps its place.
class ProgressStrip : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {}
};

}  // namespace

// A marker one pixel wide that paints nothing: its geometry tells the toasts how far up to stay.
// It lets mouse events through, so it takes no clicks from what lies under it.
ToastFloor::ToastFloor(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("phone-toast-floor"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedWidth(1);
}

// Adds up what stands at the bottom edge. With no inset, a shown panel and a compose button this
// is kBarHeight + 72; with neither it is 0.
int ToastFloor::floorHeight(bool todayPanelShown, bool hasComposeButton, int bottomInset)
{
    return bottomInset + (todayPanelShown ? PhoneTodayPanel::kBarHeight : 0) + (hasComposeButton ? 72 : 0);
}

// Builds everything empty. Rows, header inputs, the today panel and the compose button arrive with
// the first rebuild().
PhoneInbox::PhoneInbox(InboxScreen& screen, Clock& clock, QWidget* parent)
    : QWidget(parent), m_screen(screen), m_clock(clock)
{
    setObjectName(QStringLiteral("phone-inbox"));
    m_column = new QWidget(this);
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The header (or search bar) and the progress strip.
    m_top = new QWidget(m_column);
    auto* top = new QVBoxLayout(m_top);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    m_header = new PhoneInboxHeader(clock, m_top);
    top->addWidget(m_header);
    m_searchBar = new PhoneSearchBar(m_top);
    m_searchBar->hide();
    top->addWidget(m_searchBar);

    m_strip = new ProgressStrip(m_top);
    m_strip->setFixedHeight(2);
    m_progress = new InboxProgressLine(m_strip);
    m_progress->hide();
    top->addWidget(m_strip);
    column->addWidget(m_top);

    m_bodyArea = new QWidget(m_column);
    auto* bodyLayout = new QVBoxLayout(m_bodyArea);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_body = new QStackedWidget(m_bodyArea);
    bodyLayout->addWidget(m_body);
    m_list = new PhoneThreadList(clock, m_body);
    m_body->addWidget(m_list);
    m_inboxZero = new InboxZero(m_body, nullptr, &clock);
    m_body->addWidget(m_inboxZero);
    m_emptyFolder = new EmptyFolder(m_body);
    m_body->addWidget(m_emptyFolder);
    m_emptySearch = new DesktopEmptySearch(m_body);
    m_body->addWidget(m_emptySearch);
    column->addWidget(m_bodyArea, 1);

    // The pull callbacks may run after the screen is gone, so they hold a guarded pointer and do
    // nothing once it is null.
    QPointer<InboxScreen> owner(&screen);
    // The task is kept in a local so that it lives until the await ends, and nothing captured is
    // read after that point.
    const auto refresh = [owner]() -> QCoro::Task<> {
        if (!owner)
            co_return;
        auto run = owner->refresh();
        co_await run;
    };
    // An empty list can be pulled too.
    m_emptyPull = new PullToRefresh(m_body, refresh);
    for (QWidget* empty : {static_cast<QWidget*>(m_inboxZero), static_cast<QWidget*>(m_emptyFolder),
                           static_cast<QWidget*>(m_emptySearch)})
        m_emptyPull->attach(empty);

    // A child of the body area but not of its layout, so it floats over whichever page is shown
    // and placePill() has to position it. A count of 0 keeps it hidden.
    m_pill = new PendingUpdatesPill(m_bodyArea);
    m_pill->setCount(0);

    m_floor = new ToastFloor(this);
    m_floor->hide();

    // The list hands over row numbers, and each action checks them against m_rows before using
    // them, so a number left over from a longer list does nothing.
    PhoneThreadList::Actions actions;
    actions.open = [this](int row) { openRow(row); };
    actions.menu = [this](int row, QPoint global) {
        if (row < 0 || row >= m_rows.size())
            return;
        fireAndForget(m_screen.rowMenu(m_rows.at(row), row, global), QStringLiteral("Row menu failed"));
    };
    actions.archive = [this](int row) {
        if (row < 0 || row >= m_rows.size())
            return;
        // The pointer is copied, which keeps the thread alive even if m_rows is replaced while it
        // is being archived.
        const MailThreadPtr thread = m_rows.at(row);
        // Compared with m_collapseKey, which comes from keyAtItem() of the list model, so both
        // must build the key in the same form: account id, a dash, thread id.
        const QString key = m_screen.accountFor(thread).id + u'-' + thread->id;
        // The collapse state goes before the thread does; otherwise it would still point at an
        // item that another row is about to take.
        if (m_collapseKey == key)
            resetCollapse();
        m_screen.controller().archive(thread);
        m_screen.showArchiveUndo();
    };
    actions.remind = [this](int row) -> QCoro::Task<> {
        if (row < 0 || row >= m_rows.size())
            co_return;
        auto schedule = m_screen.scheduleThreadReminder(m_rows.at(row));
        co_await schedule;
    };
    actions.collapse = [this](int item, std::optional<double> factor) { collapse(item, factor); };
    // Rows of outgoing mail take no actions, and neither does a number outside the list.
    actions.acts = [this](int row) { return row >= 0 && row < m_rows.size() && !InboxSelection::isOutgoing(*m_rows.at(row)); };
    actions.refresh = [owner] {
        if (owner)
            fireAndForget(owner->refresh(), QStringLiteral("Refresh failed"));
    };
    m_list->setActions(std::move(actions));
    m_list->setCardFactory([this](int row) { return inviteCard(row); });
    connect(m_list, &PhoneThreadList::scrolled, this, &PhoneInbox::followScroll);

    // The screen's callbacks are optional; a header button whose callback is not set does nothing.
    connect(m_header, &PhoneInboxHeader::folderPickerRequested, this, [this] {
        if (m_screen.m_seams.showFolderPicker)
            m_screen.m_seams.showFolderPicker();
    });
    connect(m_header, &PhoneInboxHeader::unreadOnlyRequested, this, &PhoneInbox::setUnreadOnly);
    connect(m_header, &PhoneInboxHeader::searchRequested, this, &PhoneInbox::openSearch);
    connect(m_header, &PhoneInboxHeader::calendarRequested, this, [this] {
        if (m_screen.m_inputs.calendar && m_screen.m_seams.openCalendar)
            m_screen.m_seams.openCalendar();
    });
    connect(m_header, &PhoneInboxHeader::todayPanelToggleRequested, this, [this] {
        if (m_screen.m_inputs.calendar)
            m_screen.m_inputs.calendar->toggleTodayPanel();
    });
    connect(m_header, &PhoneInboxHeader::accountTapped, this, &PhoneInbox::cycleAccount);
    connect(m_header, &PhoneInboxHeader::accountHeld, this, [this] {
        if (m_screen.m_seams.showAccountSwitcher)
            m_screen.m_seams.showAccountSwitcher();
    });
    connect(m_header, &PhoneInboxHeader::triageRequested, this, [this] {
        if (m_screen.m_seams.openTriage)
            m_screen.m_seams.openTriage();
    });
    connect(m_searchBar, &PhoneSearchBar::cancelled, this, &PhoneInbox::closeSearch);
    // Invite rows, their heights and the today panel all depend on the calendar, so a change there
    // needs a rebuild.
    if (CalendarController* calendar = m_screen.m_inputs.calendar)
        connect(calendar, &CalendarController::changed, this, [this] { m_screen.scheduleRebuild(); });
}

PhoneInbox::~PhoneInbox() = default;

QWidget* PhoneInbox::bodyShown() const
{
    return m_body->currentWidget();
}

// The scale takes effect in the next rebuild(), where it is part of the metrics key handed to the
// memo.
void PhoneInbox::setTextScale(double scale)
{
    m_textScale = scale;
    m_screen.scheduleRebuild();
}

// ------------------------------------------------------------------ layout

void PhoneInbox::rebuild(const QList<MailThreadPtr>& rows)
{
    // The steps below build on each other: the memo groups the rows into items, then measures
    // those items, then the list model takes both. Moving a step up would pair new rows with old
    // items or heights.
    MailController& c = m_screen.controller();
    const MailAccount& account = c.activeAccount();
    InboxThreadListModel& model = *m_screen.m_model;
    CalendarController* calendar = m_screen.m_inputs.calendar;
    const bool searching = m_screen.searchActive();
    m_rows = rows;

    m_memo.ensureMetrics(PhoneMetricsKey{m_textScale, PhoneListMemo::baseFont().key()});
    const QDate today = m_clock.now().toLocal().date();
    // The memo gets this number along with the date and the flags. With the unread filter on it is
    // the metadata version, otherwise the structure version.
    const int version = m_unreadOnly ? c.metadataVersion() : c.structureVersion();
    m_memo.listItems(rows, today, version, searching, m_unreadOnly);
    PhoneListMemo::ExtentInputs in;
    in.width = width();
    in.calendar = calendar;
    in.searching = searching;
    in.now = m_clock.now();
    // The lookup outlives this statement inside the inputs, so it guards the controller and
    // answers an empty id once that is gone.
    QPointer<MailController> controller(&c);
    in.accountIdOf = [controller](const MailThread& thread) {
        return controller ? controller->accountOfThreadId(thread.id).id : QString();
    };
    const QList<double> extents = m_memo.ensureExtents(rows, in);

    // A search loads its further pages itself and has its own flag; the folder's flag says nothing
    // about it.
    const bool loadingMore = searching ? (m_screen.m_search && m_screen.m_search->search().loadingMore())
                                       : m_screen.m_loadingMore;
    // With equal counts a row number is valid in the shared model, so account id and accent are
    // read from there. Otherwise the account is looked up from the thread id.
    const bool sameRows = rows.size() == model.threadCount();
    m_list->listModel()->setItems(m_memo.items(), rows, m_memo.times(), loadingMore, model.mixedAccounts(),
                                  [&](int row) -> std::pair<QString, QColor> {
                                      if (sameRows) {
                                          const QModelIndex index = model.index(row);
                                          return {index.data(InboxThreadListModel::AccountIdRole).toString(),
                                                  index.data(InboxThreadListModel::AccountAccentRole).value<QColor>()};
                                      }
                                      const MailAccount& a = c.accountOfThreadId(rows.at(row)->id);
                                      return {a.id, QColor::fromRgba(a.accent)};
                                  });
    // New rows can shift the items. If item 4 was collapsing and a new mail pushes it to 5, the
    // key at 4 no longer matches and the collapse is dropped instead of squeezing the wrong row.
    if (m_collapseKey && m_list->listModel()->keyAtItem(m_collapseIndex) != *m_collapseKey)
        resetCollapse();
    m_list->setExtents(extents);
    m_list->setCollapse(m_collapseIndex, m_collapseFactor);
    m_list->rowDelegate()->setHighlights(m_screen.highlight());
    // -1 means no row is marked; the cursor is still there but is not shown.
    m_list->setSelectedRow(model.selection().selectionShown() ? model.cursorRow() : -1);
    m_screen.keepRowsInPlace();

    // Counted over the controller's visible threads and not over `rows`, which may be search
    // results.
    int unread = 0;
    for (const MailThreadPtr& thread : c.visibleThreads())
        if (thread->unread)
            ++unread;

    const bool panelUsed = calendar && !m_searchOpen;
    // Space after the last row, 88 px or 148 px with the panel, so that it can be scrolled clear
    // of what floats over the bottom of the list.
    m_list->setBottomMargin(88 + (panelUsed ? 60 : 0));

    m_header->setVisible(!m_searchOpen);
    m_searchBar->setVisible(m_searchOpen);
    if (!m_searchOpen) {
        PhoneInboxHeaderInputs header;
        header.account = account;
        header.unified = c.showsUnified();
        header.title = account.selectedFolder().name;
        header.unreadCount = unread;
        header.unreadOnly = m_unreadOnly;
        header.backlog = m_screen.backlog();
        header.triageReady = m_screen.m_triageSession && m_screen.m_triageSession->ready();
        header.calendar = calendar;
        m_header->setInputs(header);
    } else {
        m_searchBar->setTokens(m_screen.m_searchTokens);
    }

    const bool searchRuns = searching && m_screen.m_search && m_screen.m_search->search().searching();
    m_progress->setVisible(m_screen.m_openingFolder || searchRuns);

    // The order of the tests matters. A search without hits or an unread filter without matches
    // can happen in the inbox too, and must not be shown as an empty inbox.
    QWidget* shown = m_list;
    if (rows.isEmpty()) {
        if (searching) {
            m_emptySearch->setInputs(RecentSearch{m_screen.m_typedText, m_screen.m_searchTokens}.label(), searchRuns,
                                     m_screen.m_search ? m_screen.m_search->search().error() : std::nullopt);
            shown = m_emptySearch;
        } else if (m_unreadOnly) {
            m_emptyFolder->setFolderName(QStringLiteral("Unread"));
            shown = m_emptyFolder;
        } else if (account.selectedFolderId == QLatin1String("INBOX")) {
            shown = m_inboxZero;
        } else {
            m_emptyFolder->setFolderName(account.selectedFolder().name);
            shown = m_emptyFolder;
        }
    }
    if (m_body->currentWidget() != shown)
        m_body->setCurrentWidget(shown);
    // The number of new rows belongs to the folder list, so a search sets it to 0, which hides the
    // pill.
    m_pill->setCount(searching ? 0 : m_screen.m_newAbove);

    // The panel is built first because setScrollsAway() resets its offset, and place() comes last
    // because it needs the final mode, panel and button.
    buildTodayPanel(panelUsed);
    setScrollsAway(isShortScreen(this) && !m_searchOpen && shown == m_list);
    place();
}

// Switches the header between a place in the column layout and lying over the list. The list's top
// margin has to follow: the header's height when it floats, 0 when the layout already makes room.
void PhoneInbox::setScrollsAway(bool away)
{
    auto* column = static_cast<QVBoxLayout*>(m_column->layout());
    // Even with the mode unchanged the header's height may differ after new inputs, so the margin
    // is set again.
    if (away == m_scrollsAway) {
        if (away)
            m_list->setTopMargin(m_top->sizeHint().height());
        return;
    }
    m_scrollsAway = away;
    // Over the list, the header takes none of its height: the rows start
    // below it and push it up as they scroll.
    if (away) {
        // Taken out of the layout, it remains a child of the column, and from now on place() and
        // followScroll() set its position.
        column->removeWidget(m_top);
        m_list->setTopMargin(m_top->sizeHint().height());
    } else {
        // Index 0 puts it back above the body.
        column->insertWidget(0, m_top);
        m_list->setTopMargin(0);
        m_top->move(0, 0);
    }
    if (m_todayPanel)
        m_todayPanel->setScrolledAway(0);
}

// How many pixels of the header are pushed out at the top. With a header of 100 px, an offset of
// 40 gives 40, 250 gives 100 and a list pulled down to -30 gives 0.
double PhoneInbox::scrolledAway() const
{
    return m_scrollsAway ? std::clamp(m_list->scrollOffset(), 0.0, double(m_top->height())) : 0.0;
}

void PhoneInbox::followScroll()
{
    if (!m_scrollsAway)
        return;
    const int away = int(std::lround(scrolledAway()));
    m_top->move(0, -away);
    // The panel moves along with the list too, but by no more than the height of its own bar.
    if (m_todayPanel)
        m_todayPanel->setScrolledAway(std::min(m_list->scrollOffset(), double(PhoneTodayPanel::kBarHeight)));
    placePill();
}

// Replaces the today panel and the compose button when either need changes. Called on every
// rebuild, so an unchanged state must leave the existing widgets alone.
void PhoneInbox::buildTodayPanel(bool used)
{
    const bool composeShown = !m_searchOpen;
    // The last test covers the first call: the flags may already match while the button has not
    // been made yet.
    if (used == m_todayPanelUsed && composeShown == m_composeShown && (m_compose || !composeShown))
        return;
    m_todayPanelUsed = used;
    m_composeShown = composeShown;
    delete m_todayPanel;
    delete m_compose;
    // Made before the panel, which takes the button in its constructor; without a panel the button
    // becomes a child of this widget.
    if (composeShown)
        m_compose = makeComposeButton();
    if (used) {
        QPointer<InboxScreen> owner(&m_screen);
        m_todayPanel = new PhoneTodayPanel(
            m_screen.m_inputs.calendar,
            [owner] {
                if (owner && owner->m_seams.openCalendar)
                    owner->m_seams.openCalendar();
            },
            m_compose, this);
        m_todayPanel->show();
    } else if (m_compose) {
        m_compose->setParent(this);
        m_compose->show();
    }
}

QAbstractButton* PhoneInbox::makeComposeButton()
{
    auto* button = new ComposeButton(this);
    connect(button, &QAbstractButton::clicked, this, [this] {
        if (m_screen.m_seams.openCompose)
            m_screen.m_seams.openCompose();
    });
    return button;
}

// Sets the geometry of everything outside the layouts: floating header, progress line, pill, panel
// or button, and the toast floor. Safe to repeat, since it works from the current state alone.
void PhoneInbox::place()
{
    m_column->setGeometry(rect());
    if (m_scrollsAway) {
        // The height comes from the size hint because no layout sizes the header in this mode.
        // raise() keeps it above the list it covers.
        m_top->setGeometry(0, -int(std::lround(scrolledAway())), width(), m_top->sizeHint().height());
        m_top->raise();
    }
    m_progress->setGeometry(0, 0, m_strip->width(), 2);
    placePill();
    if (m_todayPanel) {
        m_todayPanel->setGeometry(rect());
        m_todayPanel->raise();
    } else if (m_compose) {
        // Without a panel the button stands in the bottom right corner, kComposeMargin from both
        // edges.
        m_compose->move(width() - kComposeSize - kComposeMargin, height() - kComposeSize - kComposeMargin);
        m_compose->raise();
    }
    CalendarController* calendar = m_screen.m_inputs.calendar;
    // Turned sideways the button stands clear of the centred toasts; then only
    // the bar lifts them, and they stay near the bottom.
    const int toastRight = (width() + ToastHost::snackBarWidth) / 2;
    // True when the button's left edge lies left of a centred toast's right edge. If the window is
    // as wide as a toast, the toast ends at the window's edge and the button always counts as
    // under it.
    const bool composeUnder = m_compose && width() - kComposeMargin - kComposeSize < toastRight;
    if (m_todayPanel && calendar) {
        // The floor reaches up from the bottom edge at mid-width, by the bar if it is shown and by
        // the button if a toast would meet it.
        const int floor = ToastFloor::floorHeight(calendar->showsTodayPanel(), composeUnder);
        m_floor->setGeometry(width() / 2, height() - floor, 1, floor);
        m_floor->show();
    } else {
        m_floor->hide();
    }
    // The window's toasts are found only once the screen stands in it.
    if (ToastHost* host = ToastHost::of(this)) {
        // Without the today panel the toasts stand above the compose button itself.
        QWidget* floor = nullptr;
        // Asks whether the marker would be visible with the window shown, so the choice is right
        // even before the window appears.
        if (m_floor->isVisibleTo(window()))
            floor = m_floor;
        else if (!m_todayPanel && composeUnder && m_compose->isVisibleTo(window()))
            floor = m_compose;
        host->setFloor(floor);
        host->relayout();
    }
}

void PhoneInbox::placePill()
{
    const QRect area = m_bodyArea->rect();
    // QRect::bottom() is the last row inside the header, so the free space starts one pixel lower.
    // Header and body area then share the same origin in the column, so the value needs no
    // mapping.
    const QSize pill = m_pill->sizeHint();
    // Below the header where it lies over the list.
    const int top = m_scrollsAway ? m_top->geometry().bottom() + 1 : 0;
    // The widget is larger than the pill by its shadow margin. With a header ending at 60 the
    // widget goes to 60 + 10 - 12 = 58, and the pill itself appears at 70.
    m_pill->setGeometry((area.width() - pill.width()) / 2, top + 10 - PendingUpdatesPill::kShadowRoom.top(),
                        pill.width(), pill.height());
    m_pill->raise();
}

void PhoneInbox::resizeEvent(QResizeEvent* event)
{
    // Geometry follows at once, while the costlier measuring is left to the scheduled rebuild.
    QWidget::resizeEvent(event);
    place();
    // A new width measures every item again.
    m_screen.scheduleRebuild();
}

// Walks the list from the top and calls `visit` for thread rows until it returns false. Headings
// are not visited but still add their height: with heights 30 for a heading and 70 for two rows,
// the tops are 30 and 100.
void PhoneInbox::forEachRowTop(const std::function<bool(int row, double top, double height)>& visit) const
{
    const QList<PhoneListItem>& items = m_memo.items();
    const QList<double>& extents = m_memo.extents();
    // Heights and items pair up by index, so when the counts differ no row is visited.
    if (items.size() != extents.size())
        return;
    double top = 0;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const double height = extents.at(i);
        if (!items.at(i).isSection() && !visit(items.at(i).row, top, height))
            return;
        top += height;
    }
}

// Gives -1 for a row that is not in the list or while the heights do not match the items.
double PhoneInbox::rowTop(int row) const
{
    double found = -1;
    forEachRowTop([&](int r, double top, double) {
        if (r != row)
            return true;
        found = top;
        return false;
    });
    return found;
}

// ------------------------------------------------------------------ rows

void PhoneInbox::openRow(int row)
{
    // Reached from the list and from invite cards; a row outside the list is ignored.
    if (row < 0 || row >= m_rows.size())
        return;
    InboxThreadListModel& model = *m_screen.m_model;
    model.setCursor(row);
    // A tap ends the shown selection, and the rebuild takes its mark off the list.
    if (model.selection().selectionShown()) {
        model.setSelectionShown(false);
        m_screen.scheduleRebuild();
    }
    fireAndForget(m_screen.openThread(m_rows.at(row)), QStringLiteral("Opening the thread failed"));
}

// A factor starts or updates the collapse of an item; no factor ends it. An end for an item other
// than the current one is ignored, so a late one cannot cancel a collapse that has begun
// elsewhere.
void PhoneInbox::collapse(int item, std::optional<double> factor)
{
    const QString key = m_list->listModel()->keyAtItem(item);
    if (factor) {
        m_collapseKey = key;
        m_collapseIndex = item;
        m_collapseFactor = *factor;
    } else if (m_collapseKey && *m_collapseKey == key) {
        resetCollapse();
        return;
    } else {
        return;
    }
    ++m_collapseTick;
    m_list->setCollapse(m_collapseIndex, m_collapseFactor);
    emit collapseChanged();
}

// Returns to the resting state: no key, item -1 and full height, passed on to the list at once.
void PhoneInbox::resetCollapse()
{
    m_collapseKey.reset();
    m_collapseIndex = -1;
    m_collapseFactor = 1;
    ++m_collapseTick;
    m_list->setCollapse(-1, 1);
    emit collapseChanged();
}

// Answers null for rows that are not invites, as well as for row numbers outside the list.
QWidget* PhoneInbox::inviteCard(int row)
{
    CalendarController* calendar = m_screen.m_inputs.calendar;
    if (row < 0 || row >= m_rows.size() || !PhoneListMemo::isInviteRow(*m_rows.at(row), calendar))
        return nullptr;
    const MailThreadPtr thread = m_rows.at(row);
    QPointer<PhoneInbox> self(this);
    // The card remembers the thread id and not the row. If two mails arrive above a card made for
    // row 2, the tap finds the thread at row 4; if the thread has left the list, nothing opens.
    const QString threadId = thread->id;
    return new InviteThreadCard(thread, m_screen.controller().accountOfThreadId(thread->id).id, calendar,
                                m_memo.times().value(row), [self, threadId] {
                                    if (!self)
                                        return;
                                    for (int i = 0; i < self->m_rows.size(); ++i)
                                        if (self->m_rows.at(i)->id == threadId) {
                                            self->openRow(i);
                                            return;
                                        }
                                });
}

// ------------------------------------------------------------------ header operations

void PhoneInbox::openSearch()
{
    m_searchOpen = true;
    QPointer<PhoneInbox> self(this);
    // The field is still hidden here. The rebuild below shows the search bar, and the timer sets
    // the focus once control is back in the event loop.
    QTimer::singleShot(0, this, [self] {
        if (self && self->isVisible())
            self->m_searchBar->field()->setFocus(Qt::OtherFocusReason);
    });
    m_screen.rebuild();
}

void PhoneInbox::closeSearch()
{
    // The search is cleared before the rebuild, which would otherwise still fill the list as a
    // search while the normal header is back.
    m_screen.clearSearch();
    m_searchBar->field()->clearFocus();
    m_searchOpen = false;
    m_screen.rebuild();
}

void PhoneInbox::cycleAccount()
{
    MailController& c = m_screen.controller();
    const int count = int(c.accounts().size());
    // With a single account there is nothing to cycle to, so the switcher is offered instead.
    if (count <= 1) {
        if (m_screen.m_seams.showAccountSwitcher)
            m_screen.m_seams.showAccountSwitcher();
        return;
    }
    // The remainder wraps around: with three accounts, index 2 goes to 0.
    fireAndForget(m_screen.switchToAccount((c.activeIndex() + 1) % count), QStringLiteral("Switching accounts failed"));
}

// Turns the unread filter on or off. The filter is a set of ids taken at this moment, so a thread
// that is read afterwards keeps its id in the set and does not vanish under the user's finger.
void PhoneInbox::setUnreadOnly(bool on)
{
    m_unreadOnly = on;
    m_keptUnread.clear();
    if (on)
        for (const MailThreadPtr& thread : m_screen.controller().visibleThreads())
            if (thread->unread)
                m_keptUnread.insert(thread->id);
    InboxThreadListModel& model = *m_screen.m_model;
    // No set at all lifts the filter, whereas an empty set is still a filter.
    model.setUnreadFilter(on ? std::optional<QSet<QString>>(m_keptUnread) : std::nullopt);
    // The old cursor position counted rows of the other list, so it goes back to the first row.
    model.setCursor(0);
    m_screen.rebuild();
}
