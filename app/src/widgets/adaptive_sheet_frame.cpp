#include "adaptive_sheet_frame.h"

#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "touch_scroll.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// The card's rounded corners drawn over the children. Their mask is a
// one-bit region in logical pixels, kept inside the curve; this band from
// the curve inwards covers its steps with an antialiased edge at any scale.
class CardCorners : public QWidget
{
public:
    explicit CardCorners(AdaptiveSheetFrame* frame) : QWidget(frame), m_frame(frame)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

    static QPainterPath band(const QRectF& rect)
    {
        QPainterPath outer;
        outer.addRoundedRect(rect, AdaptiveSheetFrame::radius, AdaptiveSheetFrame::radius);
        QPainterPath inner;
        inner.addRoundedRect(rect, AdaptiveSheetFrame::radius + kInset, AdaptiveSheetFrame::radius + kInset);
        return outer.subtracted(inner);
    }

    static constexpr double kMaskInset = 2;  // the mask's corners are this much rounder
    static constexpr double kInset = 5;      // the band's, rounder still

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(band(QRectF(rect())), m_frame->backgroundColor());
    }

private:
    AdaptiveSheetFrame* m_frame;
};

}  // namespace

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
        TouchScroll::attach(m_scroll);
        layout->addWidget(m_scroll);
    }
    m_corners = new CardCorners(this);
    m_corners->raise();
    content->installEventFilter(this);
    // The card's colour is read at paint time; repaint when the palette changes.
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, [this] {
        update();
        m_corners->update();
    });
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
    // Children are clipped inside the card's corners; the corner band draws
    // the smooth edge over the mask's steps.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius + CardCorners::kMaskInset, radius + CardCorners::kMaskInset);
    const QRegion clip(path.toFillPolygon().toPolygon());
    m_corners->setGeometry(rect());
    m_corners->raise();
    if (m_scroll)
        m_scroll->setMask(clip);
    else
        m_content->setMask(clip.translated(-m_content->pos()));
}
