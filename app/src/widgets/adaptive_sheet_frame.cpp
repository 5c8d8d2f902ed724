#include "adaptive_sheet_frame.h"

#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "touch_scroll.h"
#include "platform/clock.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

AdaptiveSheetFrame::AdaptiveSheetFrame(QWidget* content, AdaptiveSheetOptions options, QWidget* parent)
    : QWidget(parent), m_content(content), m_options(options)
{
    setMaximumWidth(maxContentWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (options.scrollsItself) {
        layout->addWidget(content);
    } else {
        m_scroll = new QScrollArea(this);
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setWidgetResizable(true);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->setAutoFillBackground(false);
        m_scroll->viewport()->setAutoFillBackground(false);
        m_scroll->setWidget(content);
        content->setAutoFillBackground(false);
        TouchScroll::attach(m_scroll, Clock::system());
        layout->addWidget(m_scroll);
    }
    content->installEventFilter(this);
    // The card's colour is read at paint time; repaint when the palette changes.
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, qOverload<>(&QWidget::update));
}

QColor AdaptiveSheetFrame::backgroundColor() const
{
    return m_options.recessed ? MailColors::background() : MailColors::surfaceRaised();
}

namespace {

// What the content asks for: its hint, at least its minimum.
QSize wanted(const QWidget* content)
{
    return content->sizeHint().expandedTo(content->minimumSizeHint()).expandedTo(content->minimumSize());
}

}  // namespace

QSize AdaptiveSheetFrame::sizeHint() const
{
    const int w = qMin(wanted(m_content).width(), maxContentWidth);
    return {w, heightForWidth(w)};
}

int AdaptiveSheetFrame::heightForWidth(int width) const
{
    if (m_content->hasHeightForWidth())
        return qMax(m_content->heightForWidth(width), m_content->minimumHeight());
    return wanted(m_content).height();
}

bool AdaptiveSheetFrame::eventFilter(QObject* watched, QEvent* event)
{
    // A content that changes size moves the card with it.
    if (watched == m_content && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QWidget::eventFilter(watched, event);
}

void AdaptiveSheetFrame::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(backgroundColor());
    p.drawRoundedRect(QRectF(rect()), radius, radius);
}

void AdaptiveSheetFrame::resizeEvent(QResizeEvent*)
{
    // Children are clipped to the card's corners (the card's own edge is drawn smooth above).
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius, radius);
    const QRegion clip(path.toFillPolygon().toPolygon());
    if (m_scroll)
        m_scroll->setMask(clip);
    else
        m_content->setMask(clip.translated(-m_content->pos()));
}
