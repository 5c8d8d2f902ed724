#pragma once

#include "models/calendar_models.h"

#include <QFont>
#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class CalendarController;
class QLabel;
class QVBoxLayout;
class ToastHost;

// Opens the details card of `event` over the navigator of `context`;
// completes when the card is closed. Its toasts go to the toast host of
// `context`, looked up now, also after the card has closed.
QCoro::Task<> showEventDetails(QWidget* context, CalendarController* controller, CalendarEvent event);

// Opens a meeting's link with the system (web links only); failures are not reported.
QCoro::Task<> joinMeeting(MeetingLink meeting);

// Clears the toasts of `toasts` and shows `text` (nothing without a host).
void showCalendarToast(const QPointer<ToastHost>& toasts, const QString& text,
                       std::function<void()> undo = nullptr);
// The controller's error text (taken), or "try again" when it holds none.
QString takeCalendarError(CalendarController* controller);
// A plain-text label at a pixel size, weight and colour.
QLabel* calendarTextLabel(const QString& text, double px, QFont::Weight weight, const QColor& color, bool wrap,
                          QWidget* parent = nullptr);

// The content of the details card: the controller's live copy of the event,
// rebuilt on every change of the controller.
class EventDetailsCard : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxWidth = 480;
    static constexpr int kMaxHeight = 640;

    EventDetailsCard(CalendarController* controller, CalendarEvent event, ToastHost* toasts,
                     QWidget* parent = nullptr);

    // The event shown at the last rebuild.
    const CalendarEvent& shown() const { return m_shown; }
    bool gone() const { return m_gone; }
    bool canDelete() const { return m_canDelete; }
    bool answerBarShown() const { return m_shown.myStatus().has_value(); }

    QSize sizeHint() const override;

    // The guests summary line ("2 guests · 1 yes, 1 awaiting").
    static QString guestSummary(const QList<CalendarAttendee>& attendees);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();
    void buildGone(QVBoxLayout* root);
    void buildEvent(QVBoxLayout* root);
    bool deletable(const CalendarEvent& event) const;
    void close();
    void answer(RsvpStatus status);
    void remove();
    void join();

    QPointer<CalendarController> m_controller;
    CalendarEvent m_event;
    CalendarEvent m_shown;
    QPointer<ToastHost> m_toasts;
    bool m_wasLive = false;
    bool m_gone = false;
    bool m_canDelete = false;
    QWidget* m_body = nullptr;
    QWidget* m_scrollContent = nullptr;
    QWidget* m_bar = nullptr;
};
