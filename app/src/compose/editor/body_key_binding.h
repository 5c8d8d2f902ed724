#pragma once

#include <QKeyCombination>
#include <QList>

#include <functional>

class QKeyEvent;

// One key binding of a composer's body field: the exact key and modifiers
// (keypad ignored) and what it does.
struct BodyKeyBinding
{
    QKeyCombination keys;
    std::function<void()> action;

    bool matches(const QKeyEvent* event) const;
};

using BodyKeyBindings = QList<BodyKeyBinding>;
