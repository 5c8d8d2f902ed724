#pragma once

#include "models/calendar_models.h"
#include "models/mail_models.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class CalendarController;
class InviteAnswering;
class ToastHost;

// What one invitation card shows and does.
struct InviteCardInputs
{
    QString identifier;  // used only in the buttons' keys
    QString headline;    // who invites
    QString title;
    QString whenLine;  // may be empty
    std::optional<QString> meetingProvider;
    std::optional<RsvpStatus> answer;
    bool series = false;  // the event repeats
    std::function<void(RsvpStatus)> onAnswer;  // none disables every button
    std::function<void()> onOpen;             // a click outside the buttons
    std::optional<QString> timeLabel;         // at the end of the headline (an inbox row's time)
    int moreCount = 0;                        // further invitations this card stands for
    std::function<void()> onMore;             // the more chip; none runs onOpen
    // Where an answer by e-mail goes; shown so the user sees it before sending.
    std::optional<QString> replyTo;
};

// One answer pill of an invitation card.
class InviteAnswerButton : public QAbstractButton
{
    Q_OBJECT

public:
    InviteAnswerButton(const QString& label, bool primary, bool chosen, QWidget* parent = nullptr);

    bool primary() const { return m_primary; }
    bool chosen() const { return m_chosen; }
    QSize sizeHint() const override;
    // Never narrower than its whole label: a chosen "Accept" keeps its word.
    QSize minimumSizeHint() const override;
    // The label as painted at the current width.
    QString shownLabel() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int lead() const;
    int labelWidth() const;

    bool m_primary;
    bool m_chosen;
};

// An invitation with Accept, Maybe and Decline. Holds no state: hosts make a
// new card when what it shows changes.
class InviteCard : public QWidget
{
    Q_OBJECT

public:
    explicit InviteCard(InviteCardInputs inputs, QWidget* parent = nullptr);
    // A new card in `host`'s layout in place of `old` (may be null), which goes
    // later: it may be the one whose button is being clicked.
    static InviteCard* replace(QWidget* host, InviteCard* old, InviteCardInputs inputs);

    const InviteCardInputs& inputs() const { return m_inputs; }
    InviteAnswerButton* button(RsvpStatus status) const;
    // The layers drawn behind the card for further invitations: 0, 1 or 2.
    int layers() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    InviteCardInputs m_inputs;
    InviteAnswerButton* m_accept = nullptr;
    InviteAnswerButton* m_maybe = nullptr;
    InviteAnswerButton* m_decline = nullptr;
    bool m_pressed = false;
};

// "Going", "Maybe" or "Declined": the answer as a toast says it.
QString inviteAnswerWord(RsvpStatus status);

// Who invites to a calendar event (the organiser's name or address, else "Invitation").
QString invitedBy(const CalendarEvent& event);

// Answers a calendar event through the controller and says so in a toast
// with Undo (a first Accept of a repeating event accepts the series).
QCoro::Task<> answerInvitation(QPointer<CalendarController> controller, CalendarEvent event, RsvpStatus status,
                               QPointer<ToastHost> toasts);

// The answer the user already mailed for `invite` in this thread, if any.
std::optional<RsvpStatus> sentInviteAnswer(const MailThreadPtr& thread, const MailInvite& invite);

// The invitation card under a message in the thread reader: answers through
// the calendar when the event is there, else by e-mail to the organiser.
class InviteMessagePanel : public QWidget
{
    Q_OBJECT

public:
    InviteMessagePanel(MailThreadPtr thread, MailMessagePtr message, QString accountId,
                       CalendarController* controller, QWidget* parent = nullptr);

    InviteCard* card() const { return m_card; }

private:
    void rebuild();

    MailThreadPtr m_thread;
    MailMessagePtr m_message;
    QString m_accountId;
    QPointer<CalendarController> m_controller;
    InviteAnswering* m_answering = nullptr;
    InviteCard* m_card = nullptr;
};
