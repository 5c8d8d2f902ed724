#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <functional>

class MailMenuButton;
class PaintedIcon;
class QVariantAnimation;
class Spinner;

// The send half of the split button: the send glyph (a progress ring while
// sending) and "Send" or "Sending".
class SendHalf : public QAbstractButton
{
    Q_OBJECT

public:
    explicit SendHalf(QWidget* parent = nullptr);
    void setSending(bool sending);
    bool isSending() const { return m_sending; }
    QString shownText() const;
    QSize sizeHint() const override;
    // Takes up the current palette (the progress ring keeps its colour otherwise).
    void followPalette();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void makeSpinner();

    bool m_sending = false;
    Spinner* m_spinner;
};

// Send now on the left; on the right a menu holding "Send later". The owner
// decides what each does; a missing action disables its half.
class SplitSendButton : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        QString sendKey;
        QString optionsKey;
        bool sending = false;
        std::function<void()> onSend;  // none: sending is off
        std::function<void()> onSendLater;  // none: the menu is off
    };

    explicit SplitSendButton(Options options, QWidget* parent = nullptr);

    // The owner hands in the current state after each change.
    void setSending(bool sending);
    void setOnSend(std::function<void()> onSend);
    void setOnSendLater(std::function<void()> onSendLater);

    SendHalf* sendHalf() const { return m_send; }
    MailMenuButton* optionsHalf() const { return m_options; }
    // The surface colour the button is heading for (full accent, or 40 % when it cannot send).
    QColor targetColor() const;
    QColor currentColor() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void followPalette();

    Options m_state;
    SendHalf* m_send;
    MailMenuButton* m_options;
    PaintedIcon* m_chevron;
    QColor m_color;
    QVariantAnimation* m_fade;
};
