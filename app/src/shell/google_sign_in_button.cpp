/*
 * Paints the whole button by hand in paintEvent, from the pill outwards to the focus ring and then
 * the logo and label, using fixed colours that do not follow the mail theme. Clicks, pressed state
 * and keyboard activation come from QAbstractButton.
 */
#include "shell/google_sign_in_button.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

GoogleSignInButton::GoogleSignInButton(QWidget* parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("signInWithGoogle"));
    setFixedSize(235, 55);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Sign in with Google"));
    setText(QStringLiteral("Sign in with Google"));
    setFocusPolicy(Qt::StrongFocus);
}

void GoogleSignInButton::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    // Covers both directions, so a button disabled right after construction loses the hand cursor
    // set there.
    if (event->type() == QEvent::EnabledChange)
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void GoogleSignInButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.38);
    // The inset leaves a pill of 230 by 46 with a radius of 23. The focus ring lies 1.5 outside it
    // with a 2 wide pen, so it just reaches the left and right edges without being cut off.
    const QRectF pill = QRectF(rect()).adjusted(2.5, 4.5, -2.5, -4.5);
    const qreal radius = pill.height() / 2;
    // Pressed wins over hovered, since the pointer is normally over a button being pressed.
    QColor fill(isDown() ? QColor(0xE8, 0xEA, 0xED) : underMouse() ? QColor(0xF8, 0xF9, 0xFA) : QColor(Qt::white));
    p.setPen(QPen(QColor(0x74, 0x77, 0x75), 1));
    p.setBrush(fill);
    p.drawRoundedRect(pill, radius, radius);
    if (hasFocus()) {
        p.setPen(QPen(QColor(0x1A, 0x73, 0xE8), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(pill.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1.5, radius + 1.5);
    }

    // The G: four arcs and the bar, 20 px across.
    const qreal g = 20;
    const QRectF logo(pill.left() + 14, pill.center().y() - g / 2, g, g);
    const qreal stroke = 3.6;
    const QRectF ring = logo.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    auto arc = [&](QColor color, qreal start, qreal span) {
        p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::FlatCap));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock: 45 and
        // 90 become 720 and 1440.
        p.drawArc(ring, int(start * 16), int(span * 16));
    };
    arc(QColor(0xEA, 0x43, 0x35), 45, 90);    // red, top
    arc(QColor(0xFB, 0xBC, 0x05), 135, 90);   // yellow, left
    arc(QColor(0x34, 0xA8, 0x53), 225, 90);   // green, bottom
    // Half the span of the others: it ends at three o'clock, where the bar starts, and leaves 0 to
    // 45 degrees open as the gap of the G.
    arc(QColor(0x42, 0x85, 0xF4), 315, 45);   // blue, right below the bar
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x42, 0x85, 0xF4));
    p.drawRect(QRectF(logo.center().x(), logo.center().y() - stroke / 2, g / 2, stroke));

    QFont font = this->font();
    font.setFamilies({QStringLiteral("Roboto"), font.family()});
    font.setPixelSize(15);
    font.setWeight(QFont::Medium);
    p.setFont(font);
    p.setPen(QColor(0x1F, 0x1F, 0x1F));
    // The label begins 10 after the logo and ends 12 before the pill's right edge: 22 in all. Here
    // that is 174 wide, from 46.5 to 220.5.
    const QRectF label(logo.right() + 10, pill.top(), pill.right() - logo.right() - 22, pill.height());
    p.drawText(label, Qt::AlignCenter, text());
}
