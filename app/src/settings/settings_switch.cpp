/*
 * Paints an on/off switch from a value fixed at construction and turns each click into a signal
 * carrying the opposite value. Since m_value never changes, showing the new state takes a newly
 * built switch.
 */
#include "settings/settings_switch.h"

#include "theme/mail_colors.h"

#include <QPainter>

SettingsSwitch::SettingsSwitch(bool value, QWidget* parent) : QAbstractButton(parent), m_value(value)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    setCheckable(false);
    setAccessibleDescription(value ? QStringLiteral("on") : QStringLiteral("off"));
    connect(this, &QAbstractButton::clicked, this, [this] { emit changeRequested(!m_value); });
}

void SettingsSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    // At 52 × 32 the track is 50 × 30, so r is 15: the on knob has radius 11 and its centre 15
    // from the right edge, the off knob radius 7 and 15 from the left.
    const double r = track.height() / 2;
    if (m_value) {
        p.setPen(Qt::NoPen);
        p.setBrush(MailColors::lavender());
        p.drawRoundedRect(track, r, r);
        p.setBrush(MailColors::onAccent());
        p.drawEllipse(QPointF(track.right() - r, track.center().y()), r - 4, r - 4);
    } else {
        p.setPen(QPen(MailColors::textMuted(), 2));
        p.setBrush(MailColors::surfaceSoft());
        p.drawRoundedRect(track.adjusted(1, 1, -1, -1), r - 1, r - 1);
        p.setPen(Qt::NoPen);
        p.setBrush(MailColors::textMuted());
        p.drawEllipse(QPointF(track.left() + r, track.center().y()), r - 8, r - 8);
    }
}
