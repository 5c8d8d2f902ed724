/*
 * Draws one swipeable card and turns a press on it into a tap, a sideways drag or a scroll of the
 * list around it. The card widget stays put and paints the swipe label, while a child face on top
 * moves by m_offset and uncovers it. The first move past the slop decides what a press becomes,
 * and the release passes offset and speed to settleFor. The face then slides back to 0, or out by
 * the full width, after which dismiss runs the swipe's action. From that release until the card
 * comes back, m_busy keeps new presses out.
 */
#include "swipe_card.h"

#include "platform/async.h"
#include "platform/clock.h"
#include "theme/mail_colors.h"
#include "triage/triage_screen.h"
#include "widgets/avatar_painting.h"
#include "widgets/mail_glyphs.h"
#include "widgets/sender_avatar.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

// Shared by the face and the label behind it, so that the corners of both coincide.
constexpr double kRadius = 14;
constexpr int kPadding = 14;
constexpr int kAvatar = 40;
constexpr std::chrono::milliseconds kFrame{16};

QFont uiFont(double pixelSize, int weight = 400)
{
    return avatar::fontAt(QGuiApplication::font(), pixelSize, weight);
}

// The card itself, drawn over the swipe label and moved sideways by the drag.
class CardFace : public QWidget
{
public:
    explicit CardFace(SwipeCard* card) : QWidget(card), m_card(card)
    {
        // The face covers the whole card at rest. Without this it would receive the mouse events
        // first, and the gesture handling lives in SwipeCard.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel inwards on each side, so the 1-pixel border lies fully inside the widget
        // instead of being cut at its edge.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(MailColors::line(), 1));
        p.setBrush(MailColors::surface());
        p.drawRoundedRect(r, kRadius, kRadius);

        const TriageGroup& g = m_card->group();
        const QRectF avatarRect(kPadding, (height() - kAvatar) / 2.0, kAvatar, kAvatar);
        // A group without items has no first sender, so the group's own address stands in.
        const QString senderAddress = g.items().isEmpty() ? g.senderEmail() : g.items().first().senderEmail;
        SenderAvatar::paint(p, avatarRect, g.title(), senderAddress, true);

        // The count pill at the right.
        const QFont pillFont = uiFont(12, 600);
        const QString count = QString::number(g.items().size());
        const int pillW = std::max(26, QFontMetrics(pillFont).horizontalAdvance(count) + 14);
        const QRectF pill(width() - kPadding - pillW, height() / 2.0 - 10, pillW, 20);
        p.setPen(Qt::NoPen);
        p.setBrush(MailColors::surfaceSoft());
        p.drawRoundedRect(pill, 10, 10);
        p.setFont(pillFont);
        p.setPen(MailColors::textMuted());
        p.drawText(pill, Qt::AlignCenter, count);

        const int left = int(avatarRect.right()) + 12;
        const int right = int(pill.left()) - 10;
        const int w = std::max(0, right - left);
        const QList<QRgb>& dots = m_card->accountDots();
        const QFont titleFont = uiFont(15, 600);
        const QFontMetrics tm(titleFont);
        // Each dot takes 11 pixels, 7 for the circle and 4 for the gap, and the title is elided to
        // leave that room. Two dots reserve 22 pixels.
        const int dotsW = int(dots.size()) * 11;
        const QString title = tm.elidedText(g.title(), Qt::ElideRight, std::max(0, w - dotsW));
        p.setFont(titleFont);
        p.setPen(MailColors::text());
        // The three text lines are 20, 19 and 19 pixels high, 58 together, and are centred as a
        // block: in a card 84 high they start at 13.
        const int top = (height() - 58) / 2;
        p.drawText(QRect(left, top, w, 20), Qt::AlignLeft | Qt::AlignVCenter, title);
        double x = left + tm.horizontalAdvance(title) + 6;
        for (QRgb dot : dots) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgb(dot));
            p.drawEllipse(QRectF(x, top + 10 - 3.5, 7, 7));
            x += 11;
        }
        const QFont subFont = uiFont(13);
        p.setFont(subFont);
        p.setPen(MailColors::textMuted());
        p.drawText(QRect(left, top + 20, w, 19), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(subFont).elidedText(TriageScreen::subtitle(g), Qt::ElideRight, w));
        const QFont suggestionFont = uiFont(12.5, 600);
        p.setFont(suggestionFont);
        p.setPen(MailColors::lavender());
        p.drawText(QRect(left, top + 39, w, 19), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(suggestionFont).elidedText(triageSuggestionLabel(g.suggestion()), Qt::ElideRight, w));
    }

private:
    SwipeCard* m_card;
};

}  // namespace

void SwipeLabel::paint(QPainter& p, const QRectF& rect) const
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(rect, kRadius, kRadius);
    const QFont font = uiFont(14, 600);
    const QFontMetrics fm(font);
    constexpr double iconSize = 22;
    constexpr double gap = 8;
    constexpr double padding = 24;
    const double textW = fm.horizontalAdvance(text);
    const double contentW = iconSize + gap + textW;
    const bool right = alignment & Qt::AlignRight;
    // On the right the content is placed from its far end. In a 360-pixel card with 70 pixels of
    // text, contentW is 100 and x is 236; the icon then starts at 314 and ends at 336, 24 pixels
    // from the edge.
    const double x = right ? rect.right() - padding - contentW : rect.left() + padding;
    const double cy = rect.center().y();
    // Light ink on a dark background and dark ink on a light one.
    const QColor ink = colour.lightnessF() < 0.5 ? QColor(Qt::white) : QColor(Qt::black);
    // Icon first on the left side; on the right the text comes first and the icon last.
    const double iconX = right ? x + textW + gap : x;
    const double textX = right ? x : x + iconSize + gap;
    if (icon) {
        p.save();
        p.translate(iconX, cy - iconSize / 2);
        icon(p, iconSize, ink);
        p.restore();
    }
    p.setFont(font);
    p.setPen(ink);
    p.drawText(QRectF(textX, rect.top(), textW + 1, rect.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
    p.restore();
}

// A fling decides by direction alone, and a slower release by distance. At width 360, a slow
// release at 144 is exactly 0.4 and goes back, while 145 dismisses. With offset 200 and vx -900,
// vy 0, the fling points against the offset, so the card goes back although it is past the limit.
SwipeCard::Settle SwipeCard::settleFor(double offset, double width, double vx, double vy)
{
    if (offset == 0 || width <= 0)
        return Settle::back;
    const Settle away = offset < 0 ? Settle::left : Settle::right;
    const bool fling = std::abs(vx) >= kMinFlingSpeed && std::abs(vx) - std::abs(vy) >= kMinFlingLead;
    if (fling)
        return (vx < 0) == (offset < 0) ? away : Settle::back;
    return std::abs(offset) / width > kDismissFraction ? away : Settle::back;
}

SwipeCard::SwipeCard(TriageGroup group, QList<QRgb> accountDots, Clock& clock, Action swipeLeft, Action swipeRight,
                     std::function<void(TriageGroup)> tap, QWidget* parent)
    : QWidget(parent),
      m_group(std::move(group)),
      m_clock(clock),
      m_swipeLeft(std::move(swipeLeft)),
      m_swipeRight(std::move(swipeRight)),
      m_tap(std::move(tap))
{
    setObjectName(QStringLiteral("swipe-") + m_group.key());
    setFixedHeight(kHeight);
    // The face has to exist before setGroup below, which asks it to repaint.
    m_face = new CardFace(this);
    m_face->setObjectName(QStringLiteral("triage-") + m_group.key());
    setGroup(m_group, std::move(accountDots));
}

// The slide callbacks hold this flag weakly and test it before they touch the card.
SwipeCard::~SwipeCard()
{
    *m_alive = false;
}

// Replaces only what is shown. Offset, drag and busy state stay, so a card can be updated in the
// middle of a gesture.
void SwipeCard::setGroup(TriageGroup group, QList<QRgb> accountDots)
{
    m_group = std::move(group);
    m_dots = std::move(accountDots);
    m_face->update();
}

bool SwipeCard::isSliding() const
{
    return m_slideTimer && m_slideTimer->isActive();
}

// A face moving left uncovers the right edge, so that is where the label for a left swipe sits.
SwipeLabel SwipeCard::labelFor(bool leftwards) const
{
    if (leftwards)
        return {MailColors::swipeArchive(), &glyphs::archiveBox, TriageScreen::swipeActionText(m_group), Qt::AlignRight};
    return {MailColors::swipeRemind(), &glyphs::inboxTray, QStringLiteral("Leave"), Qt::AlignLeft};
}

void SwipeCard::paintEvent(QPaintEvent*)
{
    if (m_offset == 0)
        return;
    QPainter p(this);
    labelFor(m_offset < 0).paint(p, QRectF(rect()));
}

void SwipeCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_face->setGeometry(int(std::lround(m_offset)), 0, width(), height());
}

qint64 SwipeCard::nowMicros() const
{
    return m_clock.now().microsSinceEpoch();
}

// Keeps only samples within kVelocityWindow of the newest. With samples at 0, 50 and 120 ms the
// first is dropped. After a rest longer than the window only the new sample is left, so holding
// still before the release gives no fling.
void SwipeCard::addSample(const QPointF& position)
{
    const qint64 now = nowMicros();
    m_samples.append({now, position});
    const qint64 horizon = now - std::chrono::duration_cast<std::chrono::microseconds>(kVelocityWindow).count();
    while (m_samples.size() > 1 && m_samples.first().micros < horizon)
        m_samples.removeFirst();
}

// Average speed from the oldest kept sample to the newest: 80 pixels in 100 ms are 800 pixels per
// second. One sample, or samples at the same instant, give zero instead of a division by zero.
QPointF SwipeCard::velocity() const
{
    if (m_samples.size() < 2)
        return {};
    const Sample& a = m_samples.first();
    const Sample& b = m_samples.last();
    const double seconds = double(b.micros - a.micros) / 1e6;
    if (seconds <= 0)
        return {};
    return (b.position - a.position) / seconds;
}

// Moves the face to a whole pixel while m_offset keeps the fraction. The card itself is repainted
// too, because the sign of the offset chooses the label.
void SwipeCard::setOffset(double offset)
{
    if (offset == m_offset)
        return;
    m_offset = offset;
    m_face->move(int(std::lround(m_offset)), 0);
    update();
}

void SwipeCard::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_busy) {
        event->ignore();
        return;
    }
    m_pressed = true;
    m_dragging = false;
    m_scrolling = false;
    m_pressPos = event->position();
    // Scrolling is measured in global coordinates because the card moves along with the list,
    // which would distort its local positions.
    m_lastGlobalY = event->globalPosition().y();
    m_samples.clear();
    addSample(event->position());
    event->accept();
}

void SwipeCard::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed) {
        event->ignore();
        return;
    }
    addSample(event->position());
    const QPointF moved = event->position() - m_pressPos;
    if (m_scrolling) {
        scrollListBy(event->globalPosition().y() - m_lastGlobalY);
        m_lastGlobalY = event->globalPosition().y();
        return;
    }
    if (!m_dragging) {
        // A finger going up or down scrolls the list the card lies in.
        if (std::abs(moved.y()) > kTouchSlop && std::abs(moved.y()) > std::abs(moved.x())) {
            m_scrolling = true;
            // m_lastGlobalY still holds the press position here, so the first scroll step includes
            // the distance covered within the slop.
            scrollListBy(event->globalPosition().y() - m_lastGlobalY);
            m_lastGlobalY = event->globalPosition().y();
            return;
        }
        // Equal movement both ways counts as a drag: 20 across and 20 down passes this test and
        // fails the scroll test above.
        if (std::abs(moved.x()) <= kTouchSlop || std::abs(moved.x()) < std::abs(moved.y()))
            return;
        // A drag that catches a card still sliding takes it from where it is.
        m_dragging = true;
        m_slideTimer.reset();
        m_dragStartOffset = m_offset;
    }
    // Measured from the press, slop included, so the face catches up with the finger as the drag
    // begins.
    setOffset(m_dragStartOffset + moved.x());
}

void SwipeCard::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_pressed || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressed = false;
    // The release counts as a sample as well, which lets a pause just before it push the older
    // samples out of the window.
    addSample(event->position());
    if (m_scrolling) {
        m_scrolling = false;
        return;
    }
    if (!m_dragging) {
        const QPointF moved = event->position() - m_pressPos;
        if (std::abs(moved.x()) <= kTouchSlop && std::abs(moved.y()) <= kTouchSlop && rect().contains(event->position().toPoint())
            && m_tap)
            m_tap(m_group);
        return;
    }
    m_dragging = false;
    m_lastVelocity = velocity();
    const Settle settle = settleFor(m_offset, width(), m_lastVelocity.x(), m_lastVelocity.y());
    emit settled(settle);
    const double speed = std::abs(m_lastVelocity.x());
    if (settle == Settle::back) {
        slideTo(0, 0, {});
        return;
    }
    const bool leftwards = settle == Settle::left;
    const bool fling = speed >= kMinFlingSpeed;
    // On its way out the card takes no more presses.
    m_busy = true;
    // The slide can outlast the card, so its end checks the flag before it starts the action.
    std::weak_ptr<bool> alive = m_alive;
    slideTo(leftwards ? -width() : width(), fling ? speed : 0, [this, alive, leftwards] {
        if (alive.lock() && *alive.lock())
            fireAndForget(dismiss(leftwards), QStringLiteral("Triage card action failed"));
    });
}

// Moves linearly, taking the share of kSlideDuration that the distance has of the width. From -180
// to -360 on a 360-pixel card takes 100 ms; a fling at 3000 pixels per second shortens that to 60
// ms. A speed of 0 means no shortening.
void SwipeCard::slideTo(double target, double speed, std::function<void()> done)
{
    const double from = m_offset;
    const double distance = std::abs(target - from);
    const double w = std::max(1, width());
    qint64 duration = std::llround(double(kSlideDuration.count()) * 1000.0 * std::min(1.0, distance / w));
    if (speed > 0)
        duration = std::min<qint64>(duration, std::llround(distance / speed * 1e6));
    // Already at the target: any running slide is dropped and done runs at once, before slideTo
    // returns.
    if (duration <= 0) {
        m_slideTimer.reset();
        setOffset(target);
        if (done)
            done();
        return;
    }
    const qint64 start = nowMicros();
    std::weak_ptr<bool> alive = m_alive;
    m_slideTimer = m_clock.startTimer(
        kFrame,
        [this, alive, from, target, start, duration, done] {
            if (!alive.lock() || !*alive.lock())
                return;
            // Progress comes from the clock and not from counting ticks, so late frames do not
            // lengthen the slide. At t = 1 a slide back ends at exactly 0, the value paintEvent
            // takes for a card at rest.
            const double t = std::clamp(double(nowMicros() - start) / double(duration), 0.0, 1.0);
            setOffset(from + (target - from) * t);
            if (t < 1)
                return;
            // The timer goes before the callback, which may start the next slide.
            std::unique_ptr<ClockTimer> finished = std::move(m_slideTimer);
            finished->stop();
            if (done)
                done();
        },
        true);
}

// Only the nearest enclosing scroll area moves. A finger going 12 pixels down lowers the bar's
// value by 12, so the content follows the finger.
void SwipeCard::scrollListBy(double fingerDy)
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
            QScrollBar* bar = area->verticalScrollBar();
            bar->setValue(bar->value() - int(std::lround(fingerDy)));
            return;
        }
}

QCoro::Task<> SwipeCard::dismiss(bool leftwards)
{
    // The list may delete the card while the action runs, so after the await nothing is touched
    // before this pointer has been tested.
    QPointer<SwipeCard> self(this);
    m_busy = true;
    const Action& action = leftwards ? m_swipeLeft : m_swipeRight;
    if (action) {
        auto run = action(m_group);
        co_await run;
    }
    if (!self || self->m_retired)
        co_return;
    // The group is still listed (the action changed nothing): the card comes back.
    self->m_busy = false;
    self->slideTo(0, 0, {});
}
