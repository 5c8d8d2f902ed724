/*
 * Paints a one-pixel line across the top of a strip 1 + gap pixels high; the colour is read while
 * painting, so a palette change only needs a repaint.
 */
#include "phone_message_rule.h"

#include "theme/mail_colors.h"
#include "theme/mail_palette.h"

#include <QPainter>

PhoneMessageRule::PhoneMessageRule(int gap, QWidget* parent) : QWidget(parent), m_gap(gap)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(1 + gap);
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, qOverload<>(&QWidget::update));
}

void PhoneMessageRule::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(QRect(0, 0, width(), 1), MailColors::line());
}
