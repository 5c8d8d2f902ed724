#pragma once

class QWidget;

// Gives `node` the keyboard focus: at once when it is shown, else as soon as
// it is. `context` is not used (kept for callers that pass their screen).
void requestFocusOnceShown(QWidget* context, QWidget* node);
