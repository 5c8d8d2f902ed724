/*
 * Shows a search token as a rounded chip with a label and a cross button. A click on the cross
 * only emits removeRequested with the token; the chip does not remove itself. Size, button
 * position and label position all come from the same padding constants, so a change to one of
 * these moves them together. Colours are read at each paint, and a palette change triggers one.
 */
#include "search_token_chip.h"

#include "avatar_painting.h"
#include "glyph_button.h"
#include "mail_glyphs.h"

#include "theme/mail_colors.h"
#include "theme/mail_palette.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>

#include <cmath>

namespace {

constexpr int kPadLeft = 8;
constexpr int kPad = 2;
constexpr double kCross = 13;
// The cross with 3 px on each side, 19 in all.
constexpr int kCrossBox = 13 + 2 * 3;

}  // namespace

SearchTokenChip::SearchTokenChip(SearchToken token, QWidget* parent)
    : QWidget(parent), m_token(std::move(token)), m_font(avatar::fontAt(QGuiApplication::font(), 12.5, 500))
{
    setObjectName(QStringLiteral("search-chip-") + m_token.query);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_remove = new GlyphButton(&glyphs::cross, kCross, QSize(kCrossBox, kCrossBox), 4, this);
    m_remove->setObjectName(QStringLiteral("search-chip-remove"));
    connect(m_remove, &QAbstractButton::clicked, this, [this] { emit removeRequested(m_token); });
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, qOverload<>(&QWidget::update));
    // The button has to exist by now, since resizeEvent() moves it.
    resize(sizeHint());
}

double SearchTokenChip::labelWidth() const
{
    return std::min(kMaxLabelWidth, QFontMetricsF(m_font).horizontalAdvance(m_token.label));
}

QString SearchTokenChip::shownLabel() const
{
    // Cut at the same limit that caps labelWidth(), so the shown text fits the room sizeHint()
    // reserves.
    return QFontMetricsF(m_font).elidedText(m_token.label, Qt::ElideRight, kMaxLabelWidth);
}

QSize SearchTokenChip::sizeHint() const
{
    const QFontMetricsF fm(m_font);
    const int h = std::max(int(std::ceil(fm.height())), kCrossBox) + 2 * kPad;
    // A label 50.2 wide gives 8 + 51 + 19 + 2 = 80; one beyond the limit gives 8 + 180 + 19 + 2 =
    // 209.
    return {kPadLeft + int(std::ceil(labelWidth())) + kCrossBox + kPad, h};
}

void SearchTokenChip::resizeEvent(QResizeEvent*)
{
    m_remove->move(width() - kPad - kCrossBox, (height() - kCrossBox) / 2);
}

void SearchTokenChip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = MailColors::lavender();
    fill.setAlphaF(0.16f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 6, 6);
    const QFontMetricsF fm(m_font);
    p.setFont(m_font);
    p.setPen(MailColors::text());
    // Centres the font's height, then goes down to the baseline: height 23, font height 15 and
    // ascent 12 give 4 + 12 = 16.
    const double baseline = (height() - fm.height()) / 2 + fm.ascent();
    p.drawText(QPointF(kPadLeft, baseline), shownLabel());
}
