#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class CalendarController;
class QVBoxLayout;
class ToastHost;

// Opens the popup of invitations waiting for an answer over the navigator of
// `context`; completes when it is closed. Answers' toasts go to the toast
// host of `context`.
QCoro::Task<> showInvitations(QWidget* context, CalendarController* controller);

// Whether invitations wait for an answer (false without a controller).
bool invitationsWaiting(const CalendarController* controller);

// The content of the invitations popup, rebuilt on every change of the controller.
class InvitationsList : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxWidth = 520;
    static constexpr int kMaxHeight = 640;

    InvitationsList(CalendarController* controller, ToastHost* toasts, QWidget* parent = nullptr);

    QSize sizeHint() const override;

private:
    void rebuild();

    QPointer<CalendarController> m_controller;
    QPointer<ToastHost> m_toasts;
    QWidget* m_body = nullptr;
    QWidget* m_content = nullptr;
};

// An 8 px danger-coloured dot laid over `child`, 9 px from its top and
// `right` px from its right edge, shown while invitations wait. Clicks pass
// through to the child.
class InvitationDot : public QWidget
{
    Q_OBJECT

public:
    InvitationDot(CalendarController* controller, QWidget* child, int right);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();

    QPointer<CalendarController> m_controller;
    QWidget* m_child;
    int m_right;
};
