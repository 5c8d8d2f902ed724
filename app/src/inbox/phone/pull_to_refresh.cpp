/*
 * Turns a downward mouse drag into a circle that follows the finger, and runs the given refresh
 * when the drag ends far enough down. Press, move and release events reach eventFilter(), which
 * feeds pull() and release(); both change m_distance, and place() turns that one value into the
 * circle's position or hides it. From release() until the refresh completes, m_refreshing makes
 * further pulls and releases do nothing.
 */
#include "inbox/phone/pull_to_refresh.h"

#include "platform/async.h"
#include "theme/mail_colors.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>

// The circle: an accent arc on the raised surface, growing with the pull and turning while a refresh runs.
class PullIndicator : public QWidget
{
public:
    static constexpr int kSize = 40;

    explicit PullIndicator(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        resize(kSize, kSize);
        hide();
        m_timer.setInterval(16);
        // Nine degrees per 16 ms tick make a full turn in 40 ticks, about 640 ms.
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_angle = std::fmod(m_angle + 9, 360);
            update();
        });
    }
    void setProgress(double progress)
    {
        m_progress = progress;
        update();
    }
    void setSpinning(bool spinning)
    {
        if (spinning)
            m_timer.start();
        else
            m_timer.stop();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(MailColors::surfaceRaised());
        p.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
        QPen pen(MailColors::lavender(), 2.5);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const QRectF arc = QRectF(rect()).adjusted(12, 12, -12, -12);
        // The running timer doubles as the spinning flag: a fixed 270 degree arc then, otherwise
        // up to 300 degrees by progress. Progress can reach 120 / 72, about 1.67, hence the clamp.
        const double span = m_timer.isActive() ? 270 : 300 * std::clamp(m_progress, 0.0, 1.0);
        // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock. So
        // 90 starts at the top, and the negated terms make the arc turn and grow clockwise.
        p.drawArc(arc, int((90 - m_angle) * 16), int(-span * 16));
    }

private:
    QTimer m_timer;
    double m_progress = 0;
    double m_angle = 0;
};

PullToRefresh::PullToRefresh(QWidget* host, std::function<QCoro::Task<>()> refresh)
    : QObject(host), m_host(host), m_refresh(std::move(refresh)), m_indicator(new PullIndicator(host))
{
}

void PullToRefresh::pull(double fingerDistance)
{
    if (m_refreshing)
        return;
    // At half the finger's travel, 144 pixels reach the trigger of 72, and from 240 pixels on the
    // circle stays at 120.
    m_distance = std::clamp(fingerDistance * kResistance, 0.0, kMax);
    m_indicator->setProgress(m_distance / kTrigger);
    place();
}

void PullToRefresh::release()
{
    if (m_refreshing)
        return;
    if (m_distance >= kTrigger && m_refresh) {
        fireAndForget(run(), QStringLiteral("Refresh failed"));
        return;
    }
    m_distance = 0;
    place();
}

QCoro::Task<> PullToRefresh::run()
{
    // This object may be destroyed while the refresh is awaited, so no member is touched
    // afterwards until self is checked.
    QPointer<PullToRefresh> self(this);
    m_refreshing = true;
    // The circle goes back up to the trigger distance and waits there, however far it was pulled.
    m_distance = kTrigger;
    m_indicator->setSpinning(true);
    place();
    auto refresh = m_refresh();
    co_await refresh;
    if (!self)
        co_return;
    m_refreshing = false;
    m_indicator->setSpinning(false);
    m_distance = 0;
    place();
}

void PullToRefresh::place()
{
    if (m_distance <= 0) {
        m_indicator->hide();
        return;
    }
    // The distance places the circle's bottom edge: at 72 with m_top 0, its top lies at 72 - 40 =
    // 32. Small distances leave it partly above the host.
    m_indicator->move((m_host->width() - PullIndicator::kSize) / 2,
                      m_top + int(std::lround(m_distance)) - PullIndicator::kSize);
    m_indicator->show();
    m_indicator->raise();
}

void PullToRefresh::setTop(int top)
{
    m_top = top;
    place();
}

void PullToRefresh::attach(QWidget* widget)
{
    widget->installEventFilter(this);
}

bool PullToRefresh::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        m_pressPos = e->position();
        m_dragging = e->button() == Qt::LeftButton;
        break;
    }
    case QEvent::MouseMove:
        // Moving above the press point counts as 0, which hides the circle again.
        if (m_dragging)
            pull(std::max(0.0, static_cast<QMouseEvent*>(event)->position().y() - m_pressPos.y()));
        break;
    case QEvent::MouseButtonRelease:
        if (m_dragging) {
            m_dragging = false;
            release();
        }
        break;
    default:
        break;
    }
    // The events are only observed: the base class returns false, so the watched widget still
    // handles them.
    return QObject::eventFilter(watched, event);
}
