/*
 * Paints a flat push button made of a glyph and a label, whose look follows its kind, focus,
 * hover, press and enabled state. The constructor fixes the metrics per kind; sizeHint and
 * paintEvent both build on them, so a change to one must be matched in the other. The stored
 * operation decides whether the button is enabled, and a click runs whatever operation is current.
 */
#include "reader_button.h"

#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>

#include <cmath>

namespace {

QFont buttonLabelFont()
{
    MailTextStyle over;
    over.size = 15;
    over.weight = 500;
    return buttonText(buildMailTheme().textTheme).merged(over).font(QGuiApplication::font());
}

}  // namespace

ReaderButton::ReaderButton(PaintedIcon::PaintFunction glyph, const QString& label, const QString& tooltip,
                           std::function<void()> operation, Kind kind, QWidget* parent)
    : QAbstractButton(parent), m_glyph(glyph), m_kind(kind), m_font(buttonLabelFont()),
      m_glyphSize(kind == Kind::outlined ? 19 : 20), m_gap(kind == Kind::outlined ? 8 : 6),
      m_padding(kind == Kind::outlined ? QMargins(16, 15, 16, 15) : QMargins(14, 10, 16, 10))
{
    setText(label);
    setToolTip(tooltip);
    // An icon-only button has no label to announce, so the tooltip stands in.
    setAccessibleName(label.isEmpty() ? tooltip : label);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setOperation(std::move(operation));
    // Connected once: the lambda reads m_operation at click time, so setOperation can swap it
    // without reconnecting.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_operation)
            m_operation();
    });
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, qOverload<>(&QWidget::update));
}

void ReaderButton::setOperation(std::function<void()> operation)
{
    m_operation = std::move(operation);
    setEnabled(bool(m_operation));
}

void ReaderButton::setLabel(const QString& label)
{
    if (label == text())
        return;
    setText(label);
    updateGeometry();
}

QColor ReaderButton::foreground() const
{
    // Goes with the lavender fill that paintEvent draws under focus; the two conditions must stay
    // the same.
    return hasFocus() ? MailColors::onAccent() : MailColors::text();
}

QSize ReaderButton::sizeHint() const
{
    const QFontMetricsF fm(m_font);
    const double w = m_glyphSize + m_gap + fm.horizontalAdvance(text());
    const double h = std::max(m_glyphSize, fm.height());
    // Rounds up so the label is not cut: an outlined button with a 40.3 px label needs 19 + 8 +
    // 40.3 = 67.3, so 68 + 32 = 100 px.
    return {int(std::ceil(w)) + m_padding.left() + m_padding.right(),
            int(std::ceil(h)) + m_padding.top() + m_padding.bottom()};
}

void ReaderButton::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void ReaderButton::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

void ReaderButton::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    update();
}

void ReaderButton::focusOutEvent(QFocusEvent* event)
{
    QAbstractButton::focusOutEvent(event);
    update();
}

void ReaderButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    constexpr double radius = 8;
    // Inset by half a pixel so the 1 px border falls on whole pixels and is not clipped at the
    // widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (!isEnabled())
        p.setOpacity(0.38);
    p.setPen(Qt::NoPen);
    // Focus wins over hover and press, and also replaces the outline below.
    if (hasFocus()) {
        p.setBrush(MailColors::lavender());
        p.drawRoundedRect(box, radius, radius);
    } else if (isEnabled() && (m_hovered || isDown())) {
        QColor overlay = MailColors::text();
        overlay.setAlphaF(isDown() ? 0.1f : 0.06f);
        p.setBrush(overlay);
        p.drawRoundedRect(box, radius, radius);
    }
    if (m_kind == Kind::outlined && !hasFocus()) {
        p.setPen(QPen(MailColors::line(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, radius, radius);
    }
    const QColor colour = foreground();
    const QFontMetricsF fm(m_font);
    const double inner = height() - m_padding.top() - m_padding.bottom();
    double x = m_padding.left();
    if (m_glyph) {
        p.save();
        p.translate(x, m_padding.top() + (inner - m_glyphSize) / 2);
        m_glyph(p, m_glyphSize, colour);
        p.restore();
    }
    // The glyph's space is kept even without a glyph, as sizeHint counts it too.
    x += m_glyphSize + m_gap;
    // The toolbar's labels sit one pixel above the centre.
    const double lift = m_kind == Kind::toolbar ? 1 : 0;
    p.setFont(m_font);
    p.setPen(colour);
    p.drawText(QPointF(x, m_padding.top() + (inner - fm.height()) / 2 + fm.ascent() - lift), text());
}
