#pragma once

#include <QRect>

class QWidget;

// A control drawn smaller than a finger takes the presses that land within
// `size` x `size` px around its centre on bare parts of its parent or of the
// containers around it (never on another control), so a touch just beside
// it still reaches it. What is drawn does not change.
void extendTouchArea(QWidget* control, int size = 44);

// Where the control takes presses, in its parent's coordinates: its own
// rectangle, grown to the touch size and kept inside its window.
QRect touchArea(const QWidget* control);
