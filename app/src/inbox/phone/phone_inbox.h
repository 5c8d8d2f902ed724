#pragma once

#include "inbox/phone/phone_list_items.h"
#include "inbox/phone/phone_today_panel.h"
#include "models/mail_models.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class Clock;
class DesktopEmptySearch;
class EmptyFolder;
class InboxProgressLine;
class InboxScreen;
class InboxZero;
class PendingUpdatesPill;
class PhoneInboxHeader;
class PhoneSearchBar;
class PhoneThreadList;

class PullToRefresh;
#include <QAbstractButton>
class QStackedWidget;

// The invisible 1 px box in the phone inbox's floating slot that lifts the
// toasts above the today panel's bar and the compose button.
class ToastFloor : public QWidget
{
    Q_OBJECT

public:
    ToastFloor(QWidget* parent = nullptr);
    // The safe-area inset (none on Linux), plus 60 for a shown today panel bar, plus 72 for the
    // compose button where it stands under the toasts.
    static int floorHeight(bool todayPanelShown, bool hasComposeButton, int bottomInset = 0);
};

// The inbox screen's phone layout: header or search bar, the progress
// strip, the day-sectioned list with swipeable rows and pull to refresh (or
// the empty states), the new-mail pill, the round compose button and, with
// a calendar, the today panel over it all. It keeps the phone-only state of
// the inbox screen it belongs to.
class PhoneInbox : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kComposeSize = 56;
    static constexpr int kComposeMargin = 16;

    PhoneInbox(InboxScreen& screen, Clock& clock, QWidget* parent = nullptr);
    ~PhoneInbox() override;

    // Lays the screen out for the displayed rows (the inbox's rebuild).
    void rebuild(const QList<MailThreadPtr>& rows);

    // ---- header operations
    void openSearch();
    void closeSearch();
    void cycleAccount();
    void setUnreadOnly(bool on);

    bool searchOpen() const { return m_searchOpen; }
    bool unreadOnly() const { return m_unreadOnly; }
    const QSet<QString>& keptUnread() const { return m_keptUnread; }

    // ---- parts
    PhoneInboxHeader* header() const { return m_header; }
    PhoneSearchBar* searchBar() const { return m_searchBar; }
    PhoneThreadList* list() const { return m_list; }
    QWidget* bodyShown() const;
    InboxZero* inboxZero() const { return m_inboxZero; }
    EmptyFolder* emptyFolder() const { return m_emptyFolder; }
    DesktopEmptySearch* emptySearch() const { return m_emptySearch; }
    InboxProgressLine* progress() const { return m_progress; }
    PendingUpdatesPill* pill() const { return m_pill; }
    QAbstractButton* composeButton() const { return m_compose; }
    PhoneTodayPanel* todayPanel() const { return m_todayPanel; }
    ToastFloor* toastFloor() const { return m_floor; }
    PhoneListMemo& memo() { return m_memo; }

    // ---- list layout
    // The text size the row heights are measured for (1 unless a test or setting enlarges it).
    void setTextScale(double scale);
    // Calls visit(row, top, height) for the rows from the top down while it gives true;
    // nothing when the heights do not match the items.
    void forEachRowTop(const std::function<bool(int row, double top, double height)>& visit) const;
    double rowTop(int row) const;
    int collapseTick() const { return m_collapseTick; }
    const std::optional<QString>& collapseKey() const { return m_collapseKey; }
    int collapseIndex() const { return m_collapseIndex; }
    double collapseFactor() const { return m_collapseFactor; }
    // Whether the header lies over the list and scrolls away with it (on a
    // phone turned sideways).
    bool scrollsAway() const { return m_scrollsAway; }
    // How far the header is pushed up out of view.
    double scrolledAway() const;

signals:
    void collapseChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildTodayPanel(bool used);
    QAbstractButton* makeComposeButton();
    void place();
    void placePill();
    void setScrollsAway(bool away);
    void followScroll();
    void openRow(int row);
    void collapse(int item, std::optional<double> factor);
    void resetCollapse();
    QWidget* inviteCard(int row);

    InboxScreen& m_screen;
    Clock& m_clock;
    PhoneListMemo m_memo;
    double m_textScale = 1;
    QList<MailThreadPtr> m_rows;

    bool m_searchOpen = false;
    bool m_unreadOnly = false;
    QSet<QString> m_keptUnread;
    std::optional<QString> m_collapseKey;
    int m_collapseIndex = -1;
    double m_collapseFactor = 1;
    int m_collapseTick = 0;

    QWidget* m_column;
    QWidget* m_top;
    PhoneInboxHeader* m_header;
    PhoneSearchBar* m_searchBar;
    QWidget* m_strip;
    InboxProgressLine* m_progress;
    QWidget* m_bodyArea;
    QStackedWidget* m_body;
    PhoneThreadList* m_list;
    InboxZero* m_inboxZero;
    EmptyFolder* m_emptyFolder;
    DesktopEmptySearch* m_emptySearch;
    PullToRefresh* m_emptyPull;
    PendingUpdatesPill* m_pill;
    QPointer<QAbstractButton> m_compose;
    QPointer<PhoneTodayPanel> m_todayPanel;
    ToastFloor* m_floor;
    bool m_todayPanelUsed = false;
    bool m_composeShown = false;
    bool m_scrollsAway = false;
};
