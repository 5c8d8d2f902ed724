#pragma once

#include "models/mail_models.h"
#include "widgets/painted_icon.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ClampedLabel;
class QLabel;
class QScrollArea;
class QToolButton;
class Spinner;

// Carries out one unsubscribe method for the pane's thread; fails with a
// text meant for the user.
using UnsubscribePerform = std::function<QCoro::Task<>(MailUnsubscribeMethod method)>;

// What the pane offers for a thread. Web links follow the unsubscribe rules
// of the content layer (https to a named host, no address literal, no user
// information); one-click needs a verified request with such a link.
struct UnsubscribeOffer
{
    bool logo = false;  // a DMARC-passed message from the thread's sender
    std::optional<QString> oneClickHost;
    std::optional<QString> pageHost;
    std::optional<QString> mailAddress;  // the mailto link's path

    bool any() const { return oneClickHost || pageHost || mailAddress; }
    // The methods listed, in order; block last and always.
    QList<MailUnsubscribeMethod> methods() const;
};

UnsubscribeOffer unsubscribeOffer(const MailThread& thread, bool blockOnly);

// One choice of the pane: icon, title and subtitle in the action colour
// (the error colour for the danger action); a spinner instead of the icon
// while busy; a return-key sign at the right while it has the focus.
// Hovering gives it the focus; Enter or a click presses it.
class SenderAction : public QAbstractButton
{
    Q_OBJECT

public:
    SenderAction(MailUnsubscribeMethod method, PaintedIcon::PaintFunction icon, QString title, QString subtitle,
                 bool danger, bool phone, QWidget* parent = nullptr);

    MailUnsubscribeMethod method() const { return m_method; }
    QString title() const { return m_titleText; }
    QString subtitle() const { return m_subtitleText; }
    bool isDanger() const { return m_danger; }
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    bool showsReturnKey() const;
    QColor actionColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    MailUnsubscribeMethod m_method;
    QString m_titleText;
    QString m_subtitleText;
    bool m_danger;
    bool m_phone;
    bool m_busy = false;
    PaintedIcon* m_icon = nullptr;
    Spinner* m_spinner = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    PaintedIcon* m_return = nullptr;
};

// The sheet that unsubscribes from or blocks the sender of a thread. It runs
// `perform` for the chosen method; on success it closes with that method,
// on failure it stays open with the failure's text under the actions.
class UnsubscribePane : public QWidget
{
    Q_OBJECT

public:
    UnsubscribePane(MailThreadPtr thread, bool blockOnly, UnsubscribePerform perform, bool phone = false,
                    QWidget* parent = nullptr);

    const UnsubscribeOffer& offer() const { return m_offer; }
    QList<SenderAction*> actions() const { return m_actions; }
    SenderAction* action(MailUnsubscribeMethod method) const;
    QToolButton* closeButton() const { return m_close; }
    QLabel* errorLabel() const { return m_error; }
    QLabel* noOptionLabel() const { return m_noOption; }
    QWidget* actionRule() const { return m_actionRule; }
    std::optional<MailUnsubscribeMethod> running() const { return m_running; }

    QCoro::Task<> execute(MailUnsubscribeMethod method);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    MailThreadPtr m_thread;
    bool m_blockOnly;
    UnsubscribePerform m_perform;
    UnsubscribeOffer m_offer;
    QList<SenderAction*> m_actions;
    QToolButton* m_close = nullptr;
    QLabel* m_error = nullptr;
    QLabel* m_noOption = nullptr;
    QWidget* m_actionRule = nullptr;
    std::optional<MailUnsubscribeMethod> m_running;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_inner = nullptr;
};

// Shows the pane as an adaptive sheet (at most 520 wide) over the window of
// `context`. Completes with the method whose perform succeeded, or with
// none when the pane was closed otherwise.
QCoro::Task<std::optional<MailUnsubscribeMethod>> showUnsubscribePane(QWidget* context, MailThreadPtr thread,
                                                                      UnsubscribePerform perform,
                                                                      bool blockOnly = false);
