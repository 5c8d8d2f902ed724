/*
 * A glyph button that runs a replaceable operation when clicked. Setting the operation also
 * decides whether the button is enabled, and that state selects the glyph's colour and opacity.
 * Until setOperation is first called the button is enabled, but a click does nothing.
 */
#include "phone_icon_button.h"

#include "theme/mail_colors.h"
#include "theme/mail_palette.h"

#include <QPainter>

#include <cmath>

PhoneIconButton::PhoneIconButton(PaintedIcon::PaintFunction glyph, double glyphSize, ColorFunction color,
                                 const QString& tooltip, QWidget* parent)
    : QAbstractButton(parent), m_glyph(glyph), m_size(glyphSize), m_color(color)
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // Connected once; the operation is looked up at click time, so replacing it needs no new
    // connection.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_operation)
            m_operation();
    });
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, qOverload<>(&QWidget::update));
}

void PhoneIconButton::setOperation(std::function<void()> operation)
{
    m_operation = std::move(operation);
    // Tests the member, because the parameter has just been moved from.
    setEnabled(bool(m_operation));
}

void PhoneIconButton::setColor(ColorFunction color)
{
    m_color = color;
    update();
}

QColor PhoneIconButton::glyphColor() const
{
    return isEnabled() ? m_color() : MailColors::textFaint();
}

// A glyph of 27 needs 43, so the minimum of 44 applies; one of 30 gives 46.
QSize PhoneIconButton::sizeHint() const
{
    // Room for a finger around the glyph.
    const int side = int(std::ceil(std::max(44.0, m_size + 16)));
    return {side, side};
}

void PhoneIconButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A disabled glyph is dimmed twice, by this opacity and by the faint colour from glyphColor.
    if (!isEnabled())
        p.setOpacity(0.5);
    // The pressed circle is drawn before the origin moves, so it fills the button and lies under
    // the glyph.
    if (isDown()) {
        QColor pressed = MailColors::text();
        pressed.setAlphaF(0.08f);
        p.setPen(Qt::NoPen);
        p.setBrush(pressed);
        p.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    }
    p.translate((width() - m_size) / 2, (height() - m_size) / 2);
    m_glyph(p, m_size, glyphColor());
}
