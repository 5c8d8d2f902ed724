#pragma once

#include "manual_clock.h"

#include <QPointingDevice>
#include <QTest>
#include <QWidget>

#include <chrono>

// A finger dragged over a widget, delivered as a touch screen sends it: as
// touch events, or as the pointer the platform emulates from them (press,
// stepped moves, release). Each step advances the clock, so the release
// speed is known: `distance / (steps * step)`.
enum class FingerInput { touch, pointer };

inline QPointingDevice* fingerTouchDevice()
{
    static QPointingDevice* device = QTest::createTouchDevice();
    return device;
}

inline void fingerDrag(FingerInput input, QWidget* on, QPoint from, QPoint to, ManualClock* clock, int steps = 8,
                       std::chrono::milliseconds step = std::chrono::milliseconds(16))
{
    QWidget* window = on->window();
    // Where the finger is on the window: it stays put while the content moves under it.
    const QPoint start = on->mapTo(window, from);
    const QPoint end = on->mapTo(window, to);
    // The pointer goes to the child under it, which keeps it until the release.
    QWidget* target = window->childAt(start);
    if (!target)
        target = window;
    const auto local = [&](QPoint p) { return target->mapFrom(window, p); };
    if (input == FingerInput::touch)
        QTest::touchEvent(window, fingerTouchDevice()).press(0, start, window);
    else
        QTest::mousePress(target, Qt::LeftButton, {}, local(start));
    for (int i = 1; i <= steps; ++i) {
        if (clock)
            clock->advance(step);
        const QPoint p = start + (end - start) * i / steps;
        if (input == FingerInput::touch)
            QTest::touchEvent(window, fingerTouchDevice()).move(0, p, window);
        else
            QTest::mouseMove(target, local(p));
    }
    if (input == FingerInput::touch)
        QTest::touchEvent(window, fingerTouchDevice()).release(0, end, window);
    else
        QTest::mouseRelease(target, Qt::LeftButton, {}, local(end));
}

inline void addFingerInputs()
{
    QTest::addColumn<FingerInput>("input");
    QTest::newRow("touch") << FingerInput::touch;
    QTest::newRow("pointer") << FingerInput::pointer;
}

Q_DECLARE_METATYPE(FingerInput)
