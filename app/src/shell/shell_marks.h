#pragma once

#include <QWidget>

// The application mark at `size` logical pixels.
QWidget* makeMirlMark(int size, QWidget* parent);
