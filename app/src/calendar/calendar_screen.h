#pragma once

#include "calendar/calendar_controller.h"
#include "calendar/calendar_list.h"
#include "calendar/calendar_screen_seams.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class Clock;
class GlyphButton;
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
class CalendarScreen : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kListAnimationMs = 160;
    static constexpr int kBannerWidth = 560;

    CalendarScreen(CalendarController* controller, QList<CalendarAccountEntry> accounts,
                   CalendarLoadContacts loadContacts, bool showCalendarList, Clock& clock, QWidget* parent = nullptr);
    ~CalendarScreen() override;

    // The toolbar title for a view and focused day.
    static QString titleFor(CalendarView view, const Timestamp& focusedDay, bool compact = false);

    QString title() const;
    // The time grid or month grid shown now; its object name is its identity key.
    QWidget* body() const { return m_body; }
    const std::optional<QString>& selectedId() const { return m_selectedId; }
    // The events that the arrow keys step through.
    QList<CalendarEventPtr> visibleEvents() const;
    // The list panel's animation value, 0 (closed) to 1 (open).
    double listValue() const { return m_listValue; }
    CalendarListPanel* listPanel() const;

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
    void buildToolbar(QVBoxLayout* column);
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
