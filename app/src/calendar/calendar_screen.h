#pragma once

#include "calendar/calendar_controller.h"
#include "calendar/calendar_list.h"
#include "calendar/calendar_screen_seams.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class CalendarViewSegments;
class Clock;
class GlyphButton;
class PeriodSwipe;
class QHBoxLayout;
class QVariantAnimation;
class QVBoxLayout;
class ToastHost;

namespace calscreen {
class FilledButton;
class LoadingLine;
class ViewTab;
class ListLayer;
class TitleLabel;
}  // namespace calscreen

// The full calendar page over the inbox: a toolbar, a banner for the
// invitations to answer, a thin loading line and one day, the week or the
// month of every shown calendar. Everything it shows is read from the
// controller and rebuilt when it notifies; the keys change it only through
// the controller's operations. The calendar list slides in from the left.
// Under 700 pixels of width the page is compact: a shorter toolbar, a
// Day / 3 Days / Month switch, the small month and swipes between periods.
class CalendarScreen : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kListAnimationMs = 160;
    static constexpr int kBannerWidth = 560;
    // Narrower pages take the compact layout.
    static constexpr int kCompactWidth = 700;

    CalendarScreen(CalendarController* controller, QList<CalendarAccountEntry> accounts,
                   CalendarLoadContacts loadContacts, bool showCalendarList, Clock& clock, QWidget* parent = nullptr);
    ~CalendarScreen() override;

    // The toolbar title for a view and focused day.
    static QString titleFor(CalendarView view, const Timestamp& focusedDay, bool compact = false);

    QString title() const;
    bool isCompact() const { return m_compact; }
    // The compact layout's view switch; none while wide.
    CalendarViewSegments* viewSegments() const { return m_segments; }
    // The time grid or month grid shown now; its object name is its identity key.
    QWidget* body() const { return m_body; }
    const std::optional<QString>& selectedId() const { return m_selectedId; }
    // The events that the arrow keys step through.
    QList<CalendarEventPtr> visibleEvents() const;
    // The list panel's animation value, 0 (closed) to 1 (open).
    double listValue() const { return m_listValue; }
    CalendarListPanel* listPanel() const;
    // Any width will do: under 700 pixels the page takes the compact layout.
    QSize minimumSizeHint() const override;

    void moveSelection(int delta);
    void openSelected();
    void toggleList();
    void closeList();
    void joinStartingMeeting();
    // Closes the page (back to mail).
    void close();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildToolbar();
    // Today and the view tabs.
    void buildWideControls(QHBoxLayout* row, QWidget* bar);
    void setCompact(bool compact);
    QCoro::Task<> showListSheet();
    void controllerChanged();
    void rebuild();
    void rebuildBody();
    void rebuildBanner();
    void setListValue(double value);
    void takeFocus();
    QCoro::Task<> openEvent(CalendarEvent event);
    QCoro::Task<> createEvent(std::optional<Timestamp> start);
    QCoro::Task<> reviewInvitations();
    void toast(const QString& text);

    QPointer<CalendarController> m_controller;
    QList<CalendarAccountEntry> m_accounts;
    CalendarLoadContacts m_loadContacts;
    Clock& m_clock;

    std::optional<QString> m_selectedId;
    double m_listValue = 0;
    bool m_listForward = false;
    QVariantAnimation* m_listAnimation = nullptr;

    bool m_compact = false;
    bool m_sheetOpen = false;
    QWidget* m_toolbar = nullptr;
    QWidget* m_segmentsBox = nullptr;
    CalendarViewSegments* m_segments = nullptr;
    PeriodSwipe* m_swipe = nullptr;
    calscreen::TitleLabel* m_title = nullptr;
    QList<calscreen::ViewTab*> m_tabs;
    GlyphButton* m_listButton = nullptr;
    QWidget* m_bannerBox = nullptr;
    QWidget* m_banner = nullptr;
    QString m_bannerKey;
    calscreen::LoadingLine* m_loading = nullptr;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_body = nullptr;
    calscreen::ListLayer* m_layer = nullptr;
};

// Pushes the calendar page over `context` and completes when it has closed.
QCoro::Task<> showCalendarScreen(QWidget* context, CalendarController* controller,
                                 QList<CalendarAccountEntry> accounts, CalendarLoadContacts loadContacts,
                                 bool showCalendarList, Clock* clock);
