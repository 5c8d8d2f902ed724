#pragma once

#include "models/mail_models.h"

#include <QFont>
#include <QWidget>

#include <functional>

// A folded message of a conversation: picture, sender, time and a one-line
// preview of the body. A click expands it. Painted as one widget: a long
// thread has many of these and they are built in the frame that opens it.
class CollapsedMessage : public QWidget
{
    Q_OBJECT

public:
    // `phone` gives the phone reader's larger sizes.
    CollapsedMessage(MailMessagePtr message, std::function<void()> expand, QWidget* parent = nullptr,
                     const Clock& clock = Clock::system(), bool phone = false);

    const MailMessagePtr& message() const { return m_message; }
    QString nameText() const { return m_name; }
    QString timeText() const { return m_time; }
    QString previewText() const { return m_preview; }
    bool isPhone() const { return m_phone; }
    double avatarSize() const { return m_avatar; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    struct Layout
    {
        QRectF row;
        QRectF avatar;
        QRectF name;
        QRectF badge;  // empty when the sender is not verified
        QRectF time;
        QRectF preview;
    };
    Layout layoutFor(double width) const;
    double rowHeight() const;
    bool verified() const;

    MailMessagePtr m_message;
    std::function<void()> m_expand;
    QString m_name;
    QString m_time;
    QString m_preview;
    QFont m_nameFont;
    QFont m_timeFont;
    QFont m_previewFont;
    bool m_hovered = false;
    bool m_phone;
    double m_avatar;
    double m_badge;
};
