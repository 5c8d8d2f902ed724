/*
 * Paints a centred caption with a rule on each side. Size hint and painting measure the same font
 * and both count kBelow as empty space under the row, so they must change together. The colour is
 * read while painting, so a palette change needs only a repaint.
 */
#include "new_messages_divider.h"

#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/avatar_painting.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>

#include <cmath>

namespace {

const QString kText = QStringLiteral("New message");
constexpr int kBelow = 18;
constexpr int kClear = 14;

}  // namespace

NewMessagesDivider::NewMessagesDivider(QWidget* parent)
    : QWidget(parent), m_font(avatar::fontAt(QGuiApplication::font(), 13, 600))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, qOverload<>(&QWidget::update));
}

QSize NewMessagesDivider::sizeHint() const
{
    const QFontMetricsF fm(m_font);
    return {int(std::ceil(fm.horizontalAdvance(kText))) + 2 * kClear, int(std::ceil(fm.height())) + kBelow};
}

void NewMessagesDivider::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QFontMetricsF fm(m_font);
    const double textWidth = fm.horizontalAdvance(kText);
    const double rowHeight = height() - kBelow;
    // Rounded down to a whole pixel: a row 17 high gives 8, not 8.5.
    const double mid = std::floor(rowHeight / 2);
    // With a width of 300 and text of 92, each rule is (300 - 92 - 28) / 2 = 90 long and the text
    // starts at 104. In a narrow widget the rules vanish instead of turning negative.
    const double ruleWidth = std::max(0.0, (width() - textWidth - 2 * kClear) / 2);
    const QColor colour = MailColors::blue();
    p.fillRect(QRectF(0, mid, ruleWidth, 1), colour);
    p.fillRect(QRectF(width() - ruleWidth, mid, ruleWidth, 1), colour);
    p.setFont(m_font);
    p.setPen(colour);
    // The point given to drawText is the baseline, hence the added ascent.
    p.drawText(QPointF(ruleWidth + kClear, (rowHeight - fm.height()) / 2 + fm.ascent()), kText);
}
