/*
 * Slides the folder panel in over its parent widget and darkens the rest, both driven by one
 * number, m_value. open() and close() set m_target and restart the animation from the current
 * value. Each tick goes through apply(), which places the panel, repaints the scrim and, once a
 * close has reached 0, drops the panel and hides the overlay. The end of the animation then emits
 * closedFully(), on which close() waits. m_target has to change before the next apply(), which
 * reads it to tell a finished close from an opening that is still at 0.
 */
#include "inbox/folders/folder_overlay.h"

#include "theme/mail_colors.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <QCoroSignal>

#include <coroutine>

FolderOverlay::FolderOverlay(QWidget* area) : QWidget(area)
{
    setObjectName(QStringLiteral("folder-overlay"));
    hide();
    area->installEventFilter(this);
    setGeometry(area->rect());
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(kDurationMs);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { apply(v.toDouble()); });
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        apply(m_target);
        if (m_target == 0)
            emit closedFully();
    });
}

bool FolderOverlay::isOpenOrOpening() const
{
    return m_target == 1 && (m_animation->state() == QAbstractAnimation::Running || m_value > 0);
}

bool FolderOverlay::isClosed() const
{
    return m_value == 0 && m_animation->state() != QAbstractAnimation::Running;
}

void FolderOverlay::open(FolderPanelInputs inputs)
{
    // A close still running ends here: its waiter learns that the panel stays.
    if (m_target == 0 && m_animation->state() == QAbstractAnimation::Running) {
        // stop() does not make the animation emit finished, so closedFully() is emitted by hand;
        // otherwise the waiting close() would sit until its timeout.
        m_animation->stop();
        emit closedFully();
    }
    // Opening from here on: a resize of the area before the animation starts
    // must lay the panel out, not take it away as a finished close would.
    m_target = 1;
    if (!m_panel) {
        m_panel = new FolderPanel(std::move(inputs), this);
        emit panelCreated(m_panel);
    } else {
        m_panel->setInputs(std::move(inputs));
    }
    setGeometry(parentWidget()->rect());
    raise();
    show();
    m_panel->show();
    m_animation->stop();
    m_animation->setStartValue(m_value);
    m_animation->setEndValue(1.0);
    // Time is spent on the remaining way alone: from 0.25 it is int(160 * 0.75) + 1 = 121 ms. The
    // added 1 keeps the duration above zero when nothing remains.
    m_animation->setDuration(int(kDurationMs * (1 - m_value)) + 1);
    m_animation->start();
    apply(m_value);
}

void FolderOverlay::setInputs(FolderPanelInputs inputs)
{
    if (m_panel)
        m_panel->setInputs(std::move(inputs));
}

QCoro::Task<> FolderOverlay::close()
{
    QPointer<FolderOverlay> self(this);
    if (!isClosed()) {
        m_target = 0;
        m_animation->stop();
        m_animation->setStartValue(m_value);
        m_animation->setEndValue(0.0);
        m_animation->setDuration(int(kDurationMs * m_value) + 1);
        m_animation->start();
        // Ends on closedFully(), which open() also emits when it interrupts a close, or after two
        // seconds, so completion alone does not prove isClosed().
        auto closed = qCoro(this, &FolderOverlay::closedFully, std::chrono::seconds(2));
        co_await closed;
    }
    co_return;
}

void FolderOverlay::apply(double value)
{
    m_value = value;
    if (m_value <= 0 && m_target == 0) {
        m_value = 0;
        // Each opening anew starts collapsed, unfiltered and unhighlighted.
        if (m_panel)
            m_panel->deleteLater();
        // Cleared at once although the deletion is deferred, so an open() that comes before it
        // builds a new panel.
        m_panel = nullptr;
        hide();
    } else if (m_panel) {
        // At 0.5 the curve gives 1 - 0.5 * 0.5 * 0.5 = 0.875, which puts the panel's left edge at
        // -0.125 * 378 = -47.25, rounded to -47.
        const double t = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(m_value);
        m_panel->setGeometry(int(std::lround(-(1 - t) * FolderPanel::kWidth)), 0, FolderPanel::kWidth, height());
    }
    QWidget::update();
    emit valueChanged();
}

bool FolderOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        apply(m_value);
    }
    return QWidget::eventFilter(watched, event);
}

void FolderOverlay::mousePressEvent(QMouseEvent* event)
{
    // Presses that the panel's own widgets leave unhandled arrive here. They are swallowed, so
    // they neither count as a scrim click nor reach the list area beneath.
    if (m_panel && m_panel->geometry().contains(event->position().toPoint())) {
        event->accept();
        return;
    }
    event->accept();
    emit scrimClicked();
}

void FolderOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const double t = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(m_value);
    QColor scrim = MailColors::scrim();
    scrim.setAlphaF(scrim.alphaF() * 0.3 * t);
    p.fillRect(rect(), scrim);
}
