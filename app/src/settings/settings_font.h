#pragma once

#include <QFont>

// The program's font at a size in logical pixels (fractions kept) and a weight.
QFont settingsFont(double pixelSize, int weight = 400);
