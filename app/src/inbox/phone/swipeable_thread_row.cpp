/*
 * Moves one row with the finger and decides at the end of the drag whether it slides back, asks
 * for a reminder or archives. dragStart(), dragUpdate() and dragEnd() are called in that order;
 * without an offset the latter two do nothing. Tweens on the shared clock then carry the
 * displacement, the collapse and the armed look, reporting each step through changed(). While
 * m_busy is set, drags are ignored, so a running action can't be disturbed. Work that finishes
 * later holds a copy of m_alive and checks it before touching the row.
 */
#include "inbox/phone/swipeable_thread_row.h"

#include "platform/async.h"
#include "platform/haptics.h"

#include <cmath>

SwipeableThreadRow::SwipeableThreadRow(Clock& clock, Callbacks callbacks)
    : m_clock(clock), m_callbacks(std::move(callbacks))
{
}

SwipeableThreadRow::~SwipeableThreadRow()
{
    *m_alive = false;
    m_tween.reset();
    m_collapseTween.reset();
    m_strengthTween.reset();
    m_scaleTween.reset();
    // The list must not keep a slot shrunk for a row that is gone.
    if (m_collapsing && m_callbacks.collapse)
        m_callbacks.collapse(std::nullopt);
}

void SwipeableThreadRow::changed()
{
    if (m_callbacks.changed)
        m_callbacks.changed();
}

// rested comes last because the list keeps no state for a row at rest; no member is used after it.
void SwipeableThreadRow::setPressed(bool pressed)
{
    if (pressed == m_pressed)
        return;
    m_pressed = pressed;
    changed();
    if (!pressed && atRest() && m_callbacks.rested)
        m_callbacks.rested();
}

// An offset of 0 is not the same as none: its presence alone keeps atRest() false and lets
// dragUpdate() work.
void SwipeableThreadRow::ensureOffset()
{
    if (!m_offset) {
        m_offset = 0;
        m_displacement = 0;
        changed();
    }
}

void SwipeableThreadRow::setDisplacement(double d)
{
    m_displacement = d;
    m_offset = d;
    changed();
}

// Both tweens start from the current values, so arming and disarming in quick succession turns the
// fade around without a jump. OutBack carries the icon briefly past its target scale.
void SwipeableThreadRow::followArmed()
{
    m_strengthTween = std::make_unique<ClockTween>(m_clock, m_strength, m_armed ? 1.0 : 0.0, kBackgroundFade,
                                                   QEasingCurve(QEasingCurve::Linear), [this](double v) {
                                                       m_strength = v;
                                                       changed();
                                                   });
    m_scaleTween = std::make_unique<ClockTween>(m_clock, m_iconScale, m_armed ? kActiveIconScale : 1.0, kIconGrowth,
                                                QEasingCurve(QEasingCurve::OutBack), [this](double v) {
                                                    m_iconScale = v;
                                                    changed();
                                                });
}

void SwipeableThreadRow::dragStart()
{
    if (m_busy)
        return;
    ensureOffset();
    // Dropping a running settle lets the finger take the row over at its present displacement.
    m_tween.reset();
}

void SwipeableThreadRow::dragUpdate(double dx)
{
    if (m_busy || !m_offset)
        return;
    setDisplacement(m_displacement + dx);
    // On a row 400 wide this arms at 200 either way. The haptic fires on each crossing, back as
    // well as forth.
    const bool armed = std::abs(m_displacement) >= kArmFraction * width();
    if (armed != m_armed) {
        m_armed = armed;
        hapticFeedback(HapticImpact::light);
        followArmed();
        changed();
    }
}

// Multiplying the velocity by the sign of the displacement makes it positive when the finger moves
// further out. On a row 400 wide, a release at -100 with velocity -1000 gives 1000 >= 900 and 100
// >= 80, so it archives unarmed. An armed row at 250 flung back at -950 settles instead.
void SwipeableThreadRow::dragEnd(double velocity)
{
    if (m_busy || !m_offset)
        return;
    const double d = m_displacement;
    if (d == 0) {
        settle();
        return;
    }
    const double s = d > 0 ? 1 : -1;
    const double w = width();
    bool act = false;
    if (m_armed && velocity * s > -kFlingVelocity)
        act = true;
    else if (velocity * s >= kFlingVelocity && std::abs(d) >= kFlingFraction * w)
        act = true;
    if (!act) {
        settle();
        return;
    }
    if (s > 0) {
        if (m_callbacks.remind)
            fireAndForget(remind(), QStringLiteral("Setting a reminder failed"));
        else
            settle();
    } else {
        if (m_callbacks.archive)
            archive(velocity);
        else
            settle();
    }
}

void SwipeableThreadRow::settle()
{
    if (m_armed) {
        m_armed = false;
        followArmed();
        changed();
    }
    // With no offset there is nothing to slide, so rest is reported at once.
    if (!m_offset) {
        if (atRest() && m_callbacks.rested)
            m_callbacks.rested();
        return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    m_tween = std::make_unique<ClockTween>(
        m_clock, m_displacement, 0.0, kSettle, QEasingCurve(QEasingCurve::OutCubic),
        [this](double v) { setDisplacement(v); },
        [this, alive] {
            // An action may have started, or the row may have been moved, since this settle began;
            // the offset is then still needed.
            if (!*alive || m_busy || m_displacement != 0)
                return;
            m_offset.reset();
            changed();
            if (atRest() && m_callbacks.rested)
                m_callbacks.rested();
        });
}

QCoro::Task<> SwipeableThreadRow::remind()
{
    const std::shared_ptr<bool> alive = m_alive;
    m_busy = true;
    changed();
    // The failure is kept so that the row settles on either outcome, and is rethrown afterwards
    // for the caller to report. After settle() only this local is used, since rested may end the
    // row.
    std::exception_ptr failure;
    try {
        auto run = m_callbacks.remind();
        co_await run;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    m_busy = false;
    settle();
    if (failure)
        std::rethrow_exception(failure);
}

void SwipeableThreadRow::archive(double velocity)
{
    m_busy = true;
    ensureOffset();
    hapticFeedback(HapticImpact::light);
    const double w = width();
    // The slide covers what is left at the release speed, but no slower than 1800 pixels per
    // second. From -100 on a width of 400 at velocity -1000, 300 / 1800 gives 167 ms. A row
    // already past its width has 0 left.
    const double r = std::clamp(w - std::abs(m_displacement), 0.0, w);
    const double speed = std::max(std::abs(velocity), kArchiveSpeed);
    const auto duration = std::chrono::milliseconds(std::llround(r / speed * 1000.0));
    const std::shared_ptr<bool> alive = m_alive;
    m_tween = std::make_unique<ClockTween>(
        m_clock, m_displacement, -w, duration, QEasingCurve(QEasingCurve::OutQuad),
        [this](double v) { setDisplacement(v); },
        [this, alive] {
            if (*alive)
                startCollapse();
        });
}

void SwipeableThreadRow::startCollapse()
{
    // Set for the whole collapse so that the destructor knows a shrunken slot has to be given
    // back.
    m_collapsing = true;
    m_collapseFactor = 1;
    const std::shared_ptr<bool> alive = m_alive;
    m_collapseTween = std::make_unique<ClockTween>(
        m_clock, 1.0, 0.0, kCollapse, QEasingCurve(QEasingCurve::OutQuad),
        [this](double v) {
            m_collapseFactor = v;
            if (m_callbacks.collapse)
                m_callbacks.collapse(v);
            changed();
        },
        [this, alive] {
            if (!*alive)
                return;
            m_collapsing = false;
            if (m_callbacks.collapse)
                m_callbacks.collapse(std::nullopt);
            // The collapse callback runs the list's code, which may have destroyed the row, so the
            // flag is checked again before archiving.
            if (!*alive)
                return;
            // Busy stays set: the row leaves the list with its thread.
            if (m_callbacks.archive)
                m_callbacks.archive();
        });
}
