#pragma once

#include <QList>
#include <QSize>

class QWidget;

// One widget to place in wrapped runs, at its wanted size (its width capped
// to the width at hand). A widget that fills its run takes the rest of the
// run's width, if that is more.
struct WrappedItem
{
    QWidget* widget = nullptr;
    QSize size;
    bool fillsRun = false;
};

// Places the items left to right, starting a new run when the next one would
// not fit, each run's items centred on the run's height, runs `runGap`
// apart. Returns the height; moves the widgets only when `apply`.
int placeInWrappedRuns(const QList<WrappedItem>& items, int width, int gap, int runGap, bool apply);
