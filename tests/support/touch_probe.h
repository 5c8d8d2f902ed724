#pragma once

#include "widgets/touch_area.h"

#include <QAbstractButton>
#include <QSignalSpy>
#include <QTest>

#include <optional>

// A point of the control's touch area, in its window, outside what is drawn
// and on a bare part of a container around the control; none if there is none.
inline std::optional<QPoint> pointBeside(QWidget* control)
{
    QWidget* parent = control->parentWidget();
    const QRect area = touchArea(control);
    const QRect drawn = control->geometry();
    std::optional<QPoint> best;
    int bestDistance = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QPoint at(x, y);
            if (drawn.contains(at))
                continue;
            const QPoint global = parent->mapToGlobal(at);
            QWidget* under = control->window()->childAt(control->window()->mapFromGlobal(global));
            if (!under || !under->isAncestorOf(control))
                continue;
            const int distance = std::max({drawn.left() - x, x - drawn.right(), drawn.top() - y, y - drawn.bottom()});
            if (distance > bestDistance) {
                bestDistance = distance;
                best = control->window()->mapFromGlobal(global);
            }
        }
    }
    return best;
}

// Taps the window at `at` (window coordinates) on whatever stands there; gives whether `button` was clicked.
inline bool tapClicks(QAbstractButton* button, QPoint at)
{
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    QWidget* window = button->window();
    QWidget* target = window->childAt(at);
    if (!target)
        target = window;
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(window, at));
    return clicked.count() == 1;
}
