/*
 * Paints a small key cap sized to fit its text. The label is kept as given and translated once
 * into the shown text, which both sizeHint() and paintEvent() use. Colours are looked up during
 * each paint, so a palette change needs just a repaint.
 */
#include "shortcut_key.h"

#include "avatar_painting.h"
#include "tavrin_shortcuts.h"

#include "theme/mail_colors.h"
#include "theme/mail_palette.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>

#include <cmath>

namespace {

QColor faded(QColor color, double alpha)
{
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

}  // namespace

// m_shown reads m_label, since the parameter has been moved from by then.
ShortcutKey::ShortcutKey(QString label, bool highlighted, QWidget* parent)
    : QWidget(parent), m_label(std::move(label)), m_shown(platformKeys(m_label)), m_highlighted(highlighted),
      m_font(avatar::fontAt(QGuiApplication::font(), kTextSize, 600))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, qOverload<>(&QWidget::update));
}

void ShortcutKey::setLabel(const QString& label)
{
    if (label == m_label)
        return;
    m_label = label;
    m_shown = platformKeys(label);
    // The fixed size policy follows sizeHint(), which depends on the text.
    updateGeometry();
    update();
}

void ShortcutKey::setHighlighted(bool highlighted)
{
    if (highlighted == m_highlighted)
        return;
    m_highlighted = highlighted;
    update();
}

ShortcutKey::Colors ShortcutKey::colorsFor(bool highlighted)
{
    if (highlighted)
        return {MailColors::surfaceRaised(), MailColors::line(), MailColors::textMuted()};
    return {faded(MailColors::surfaceSoft(), 0.65), faded(MailColors::line(), 0.45), MailColors::textFaint()};
}

QSize ShortcutKey::sizeHint() const
{
    const QFontMetricsF fm(m_font);
    // The last 2 is the border, one pixel a side: a text 20.3 wide gives 21 + 14 + 2 = 37.
    return {int(std::ceil(fm.horizontalAdvance(m_shown))) + 2 * kPaddingX + 2,
            int(std::ceil(fm.height())) + 2 * kPaddingY + 2};
}

void ShortcutKey::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Colors colors = colorsFor(m_highlighted);
    p.setPen(QPen(colors.border, 1));
    p.setBrush(colors.background);
    // Half a pixel inwards, the 1-pixel pen fills whole pixels inside the widget's edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    p.setFont(m_font);
    p.setPen(colors.text);
    p.drawText(rect(), Qt::AlignCenter, m_shown);
}
