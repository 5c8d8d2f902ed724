#pragma once

#include "models/mail_models.h"

#include <QWidget>

#include <functional>

class PaintedText;

// A folded message of a conversation: picture, sender, time and a one-line
// preview of the body. A click expands it.
class CollapsedMessage : public QWidget
{
    Q_OBJECT

public:
    CollapsedMessage(MailMessagePtr message, std::function<void()> expand, QWidget* parent = nullptr,
                     const Clock& clock = Clock::system());

    const MailMessagePtr& message() const { return m_message; }
    QString nameText() const;
    QString timeText() const;
    QString previewText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    MailMessagePtr m_message;
    std::function<void()> m_expand;
    QWidget* m_row;
    PaintedText* m_name;
    PaintedText* m_time;
    PaintedText* m_preview;
    bool m_hovered = false;
};
