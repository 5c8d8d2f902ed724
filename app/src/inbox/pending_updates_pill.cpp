/*
 * Sizes, shows and paints a small rounded button that carries a count. setCount() drives it: a new
 * count changes the label and the widget's size, and a rise from nothing starts an animation whose
 * ticks set m_appearance and repaint. paintEvent() turns that value into opacity and a vertical
 * offset, and hitButton() keeps clicks to the pill inside the shadow margin.
 */
#include "inbox/pending_updates_pill.h"

#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/avatar_painting.h"
#include "widgets/mail_glyphs.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

namespace {

constexpr double kGlyph = 15;
constexpr int kGap = 6;
constexpr int kPadX = 14;
constexpr int kPadY = 8;
constexpr double kShadowDrop = 4;
constexpr double kShadowBlur = 12;

QString labelFor(int count)
{
    return QString::number(count) + QStringLiteral(" new");
}

// A soft shadow of a rounded shape: the shape drawn with its edge faded
// over the blur width in a few growing, faint layers.
void paintShadow(QPainter& p, const QRectF& shape, const QColor& colour)
{
    constexpr int steps = 6;
    // The layers grow by 6, 5, 4, 3, 2 and 1 px, each with a sixth of the colour's alpha. They all
    // overlap under the shape and thin out towards the rim, which gives the soft edge.
    for (int i = steps; i >= 1; --i) {
        const double grow = kShadowBlur / 2 * i / steps;
        const QRectF r = shape.adjusted(-grow, -grow, grow, grow).translated(0, kShadowDrop);
        QColor c = colour;
        c.setAlphaF(float(colour.alphaF() / steps));
        p.setBrush(c);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
}

}  // namespace

PendingUpdatesPill::PendingUpdatesPill(QWidget* parent)
    : QAbstractButton(parent), m_font(avatar::fontAt(QGuiApplication::font(), 13.5, 600))
{
    setObjectName(QStringLiteral("inbox-new-mail-pill"));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(kDurationMs);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_appearance = value.toDouble();
        update();
    });
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, qOverload<>(&QWidget::update));
    hide();
}

void PendingUpdatesPill::setCount(int count)
{
    if (count == m_count)
        return;
    // Going from 0 to 3 animates; going from 3 to 5 changes the label and size in place.
    const bool appears = m_count < 1 && count >= 1;
    m_count = count;
    const QString label = labelFor(count);
    setText(label);
    setAccessibleName(QStringLiteral("Show ") + QString::number(count) + QStringLiteral(" new emails"));
    if (count < 1) {
        m_animation->stop();
        hide();
        return;
    }
    updateGeometry();
    resize(sizeHint());
    if (appears) {
        // Zeroed before show(), so the first paint is transparent rather than a flash of the
        // finished pill.
        m_appearance = 0;
        m_animation->stop();
        m_animation->start();
        show();
    }
    update();
}

// Measures the same label that setCount() stores as the text, so the painted content fits. A label
// 40 px wide gives 15 + 6 + 40 + 28 = 89, and the side margins of 12 make it 113.
QSize PendingUpdatesPill::sizeHint() const
{
    const QFontMetricsF fm(m_font);
    const double w = kGlyph + kGap + fm.horizontalAdvance(labelFor(m_count)) + 2 * kPadX;
    const double h = std::max(kGlyph, fm.height()) + 2 * kPadY;
    return QSize(int(std::ceil(w)), int(std::ceil(h))).grownBy(kShadowRoom);
}

bool PendingUpdatesPill::hitButton(const QPoint& pos) const
{
    return pillRect().contains(pos);
}

void PendingUpdatesPill::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_appearance);
    // At 0 the pill stands 10 px high, at 0.5 it stands 5 px high. The widest shadow layer then
    // reaches 10 + 6 - 4 = 12 px above the resting pill, exactly the top margin of kShadowRoom.
    p.translate(0, -kSlide * (1 - m_appearance));
    const QRectF pill(pillRect());
    p.setPen(Qt::NoPen);
    paintShadow(p, pill, MailColors::shadowSoft());
    p.setBrush(MailColors::lavender());
    p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);

    const QFontMetricsF fm(m_font);
    const double content = kGlyph + kGap + fm.horizontalAdvance(text());
    const double x = pill.left() + (pill.width() - content) / 2;
    p.save();
    p.translate(x, pill.top() + (pill.height() - kGlyph) / 2);
    glyphs::arrowUp(p, kGlyph, MailColors::onAccent());
    p.restore();
    p.setFont(m_font);
    p.setPen(MailColors::onAccent());
    // drawText() takes the baseline, hence the ascent added to the top of the centred line.
    p.drawText(QPointF(x + kGlyph + kGap, pill.top() + (pill.height() - fm.height()) / 2 + fm.ascent()), text());
}
