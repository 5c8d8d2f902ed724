/*
 * Draws one folded conversation row and runs the expand callback when the left button is released
 * on it. The constructor fixes the texts, fonts and sizes. From these and the current width,
 * layoutFor works out the rectangles, and painting, tooltips and clicks call it afresh, so they
 * agree on where things stand. Whether the sender is verified is asked anew at each layout, and
 * the two notifiers trigger a repaint when the palette or a sender image changes.
 */
#include "collapsed_message.h"

#include "reader_parts.h"

#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/avatar_painting.h"
#include "widgets/brand_verified_check.h"
#include "widgets/sender_avatar.h"
#include "widgets/sender_images.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kAvatarGap = 12;
constexpr double kTimeGap = 10;
constexpr double kLineGap = 2;
// Empty space under the row. It is part of the widget's height but not of the row rectangle, so
// hover shade and clicks leave it out.
constexpr int kBelow = 14;

double lineHeight(const QFont& font)
{
    return std::ceil(QFontMetricsF(font).height());
}

}  // namespace

// `message` must not be null: the name, time and preview are read from it here, once. They go
// through m_message because the parameter has been moved from by then, which also means m_message
// has to stay declared before them.
CollapsedMessage::CollapsedMessage(MailMessagePtr message, std::function<void()> expand, QWidget* parent,
                                   const Clock& clock, bool phone)
    : QWidget(parent),
      m_message(std::move(message)),
      m_expand(std::move(expand)),
      m_name(reader::senderName(*m_message)),
      m_time(reader::withoutToday(m_message->timeLabel(clock))),
      m_preview(reader::previewText(m_message->body())),
      m_nameFont(avatar::fontAt(QGuiApplication::font(), phone ? 16 : 15, 600)),
      m_timeFont(avatar::fontAt(QGuiApplication::font(), phone ? 14 : 13, 400)),
      m_previewFont(avatar::fontAt(QGuiApplication::font(), phone ? 14.5 : 13.5, 400)),
      m_phone(phone),
      m_avatar(phone ? 44 : 40),
      m_badge(phone ? 15 : 14)
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, qOverload<>(&QWidget::update));
    // A photo or logo that arrives later, or a logo found verified.
    connect(&senderImagesNotifier(), &SenderImagesNotifier::changed, this, qOverload<>(&QWidget::update));
}

// Asked on each call instead of stored, because a logo can be found verified after the row was
// built.
bool CollapsedMessage::verified() const
{
    return BrandVerifiedCheck::isVerified(m_message->senderEmail, m_message->dmarcPass);
}

// Example on the desktop at width 600: the text starts at 40 + 12 = 52, which leaves 548. A
// verified badge takes round(1.3 × 14) = 18, and a time 60 wide leaves the name at most 548 − 18 −
// 10 − 60 = 460. A name 100 wide then ends at 152, the badge starts at 156.2 and the time at 180.
CollapsedMessage::Layout CollapsedMessage::layoutFor(double width) const
{
    Layout out;
    const double nameHeight = lineHeight(m_nameFont);
    const double timeHeight = lineHeight(m_timeFont);
    const double firstHeight = std::max({nameHeight, timeHeight, verified() ? m_badge : 0.0});
    const double previewHeight = lineHeight(m_previewFont);
    const double column = firstHeight + kLineGap + previewHeight;
    const double rowHeight = this->rowHeight();
    out.row = QRectF(0, 0, width, rowHeight);
    out.avatar = QRectF(0, (rowHeight - m_avatar) / 2, m_avatar, m_avatar);
    const double left = m_avatar + kAvatarGap;
    // The row is at least as high as both the picture and the two text lines, so neither centring
    // offset goes below zero.
    const double top = (rowHeight - column) / 2;
    const double available = std::max(0.0, width - left);
    const double timeWidth = std::ceil(QFontMetricsF(m_timeFont).horizontalAdvance(m_time));
    const double badgeWidth = verified() ? std::round(1.3 * m_badge) : 0.0;
    // The name gives way first: time and badge keep their widths while the name shrinks, down to
    // zero. After that the time itself is cut at the right edge.
    const double nameWidth = std::min(std::ceil(QFontMetricsF(m_nameFont).horizontalAdvance(m_name)),
                                      std::max(0.0, available - badgeWidth - kTimeGap - timeWidth));
    out.name = QRectF(left, top + (firstHeight - nameHeight) / 2, nameWidth, nameHeight);
    double x = left + nameWidth;
    // Without a badge the rectangle stays empty, which is what the tooltip and the painting test
    // for.
    if (badgeWidth > 0)
        out.badge = QRectF(x + 0.3 * m_badge, top + (firstHeight - m_badge) / 2, m_badge, m_badge);
    x += badgeWidth + kTimeGap;
    out.time = QRectF(x, top + (firstHeight - timeHeight) / 2, std::max(0.0, std::min(timeWidth, width - x)),
                      timeHeight);
    out.preview = QRectF(left, top + firstHeight + kLineGap, available, previewHeight);
    return out;
}

// Must add up the same heights as layoutFor, which centres its text column in this value. With
// text lines of 18 and 17 the column is 18 + 2 + 17 = 37, so the desktop picture's 40 decides.
double CollapsedMessage::rowHeight() const
{
    const double firstHeight = std::max({lineHeight(m_nameFont), lineHeight(m_timeFont), verified() ? m_badge : 0.0});
    return std::max(m_avatar, firstHeight + kLineGap + lineHeight(m_previewFont));
}

QSize CollapsedMessage::sizeHint() const
{
    // Only the height counts, and it needs no text measured: a long thread
    // lays out many of these in the frame that opens it.
    return {600, int(std::ceil(rowHeight())) + kBelow};
}

// Handles tooltips for the badge, with 2 px of slack around it; elsewhere on the row a tip still
// showing is hidden. Other events must go on to QWidget::event, which calls the paint, mouse and
// hover handlers below.
bool CollapsedMessage::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const Layout layout = layoutFor(width());
        if (!layout.badge.isEmpty() && layout.badge.adjusted(-2, -2, 2, 2).contains(help->pos()))
            QToolTip::showText(help->globalPos(), BrandVerifiedCheck::toolTipFor(m_message->senderEmail), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void CollapsedMessage::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void CollapsedMessage::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

// Qt delivers the release to the widget that was pressed even when the pointer has left it, so the
// position is checked again: dragging off the row before letting go cancels the click.
void CollapsedMessage::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && layoutFor(width()).row.contains(event->position()) && m_expand)
        m_expand();
}

void CollapsedMessage::paintEvent(QPaintEvent*)
{
    const Layout layout = layoutFor(width());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Painted first, so the shade lies under picture and text. It is the text colour at 5 %
    // opacity and so follows the palette.
    if (m_hovered) {
        QColor overlay = MailColors::text();
        overlay.setAlphaF(0.05f);
        p.setPen(Qt::NoPen);
        p.setBrush(overlay);
        p.drawRoundedRect(layout.row, 10, 10);
    }
    SenderAvatar::paint(p, layout.avatar, m_name, m_message->senderEmail, m_message->dmarcPass);
    if (!layout.badge.isEmpty())
        BrandVerifiedCheck::paintBadge(p, layout.badge);
    // drawText takes the baseline, not the top edge, hence the added ascent. Text wider than its
    // rectangle ends in an ellipsis.
    const auto text = [&p](const QFont& font, QColor colour, const QRectF& rect, const QString& value) {
        const QFontMetricsF fm(font);
        p.setFont(font);
        p.setPen(colour);
        p.drawText(QPointF(rect.left(), rect.top() + fm.ascent()), fm.elidedText(value, Qt::ElideRight, rect.width()));
    };
    text(m_nameFont, MailColors::text(), layout.name, m_name);
    text(m_timeFont, MailColors::textMuted(), layout.time, m_time);
    // One line shows far fewer characters than this; eliding shapes all it is given.
    constexpr qsizetype kMostPreviewShown = 400;
    text(m_previewFont, MailColors::textMuted(), layout.preview, m_preview.left(kMostPreviewShown));
}
