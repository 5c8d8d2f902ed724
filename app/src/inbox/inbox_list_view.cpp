/*
 * Gives the thread list its motion: a spinner driven by a ticker, a scroll to the top driven by an
 * animation, and a separate thin bar that sweeps while something loads. The ticker's callback only
 * advances an angle or a phase and asks for a repaint; the drawing happens later from that value.
 */
#include "inbox/inbox_list_view.h"

#include "inbox/desktop_mail_row_delegate.h"
#include "theme/mail_colors.h"
#include "widgets/frame_ticker.h"

#include <QEasingCurve>
#include <QPainter>
#include <QScrollBar>
#include <QVariantAnimation>

InboxListView::InboxListView(QWidget* parent) : QListView(parent)
{
    // One turn in 720 ms.
    m_spinner = new FrameTicker(this, [this] {
        m_angle = std::fmod(m_angle + 360.0 * FrameTicker::kInterval.count() / 720.0, 360.0);
        if (auto* delegate = qobject_cast<DesktopMailRowDelegate*>(itemDelegate()))
            delegate->setSpinnerAngle(m_angle);
        // The spinner turns in the last row, so a model without rows has nothing to repaint.
        if (!model() || model()->rowCount() == 0)
            return;
        // Only the arc's box, not the whole row.
        const QRect row = visualRect(model()->index(model()->rowCount() - 1, 0));
        const QPoint centre = row.center();
        // The centre and 10 pixels on each side make 21. Cutting the box to the viewport leaves it
        // empty while the row is scrolled out of sight.
        viewport()->update(QRect(centre.x() - 10, centre.y() - 10, 21, 21) & viewport()->rect());
    });
    m_spinner->setWanted(false);
}

void InboxListView::layoutNow()
{
    executeDelayedItemsLayout();
}

// The animation is made on the first call and reused. Stopping it first lets a second call start
// from where the bar stands now.
void InboxListView::animateToTop(int durationMs)
{
    if (!m_scroll) {
        m_scroll = new QVariantAnimation(this);
        m_scroll->setEasingCurve(QEasingCurve::OutCubic);
        connect(m_scroll, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { verticalScrollBar()->setValue(value.toInt()); });
    }
    m_scroll->stop();
    m_scroll->setDuration(durationMs);
    m_scroll->setStartValue(verticalScrollBar()->value());
    m_scroll->setEndValue(0);
    m_scroll->start();
}

bool InboxListView::isAnimating() const
{
    return m_scroll && m_scroll->state() == QAbstractAnimation::Running;
}

void InboxListView::setSpinning(bool spinning)
{
    m_spinner->setWanted(spinning);
}

void InboxListView::leaveEvent(QEvent* event)
{
    QListView::leaveEvent(event);
    emit left();
}

void InboxListView::wheelEvent(QWheelEvent* event)
{
    // A wheel turn stops the scroll to the top rather than fighting it.
    if (m_scroll)
        m_scroll->stop();
    QListView::wheelEvent(event);
}

InboxProgressLine::InboxProgressLine(QWidget* parent) : QWidget(parent)
{
    // Mouse events pass through to what lies under the line.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_ticker = new FrameTicker(this, [this] {
        // Each tick adds its share of kSweepMs, and the remainder keeps the phase below 1.
        m_phase = std::fmod(m_phase + double(FrameTicker::kInterval.count()) / kSweepMs, 1.0);
        update();
    });
}

void InboxProgressLine::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor track = MailColors::lavender();
    track.setAlphaF(0.2f);
    const double w = width();
    p.fillRect(QRectF(0, 0, w, 1.5), track);
    // One bar sweeping across, a third of the width long.
    const double bar = w / 3;
    // For a width of 300 the bar is 100 long: phase 0 puts it at -100, just outside on the left,
    // one half at 100, and a phase near 1 at almost 300. The jump back to 0 therefore happens out
    // of sight.
    const double x = -bar + m_phase * (w + bar);
    p.fillRect(QRectF(x, 0, bar, 1.5), MailColors::lavender());
}
