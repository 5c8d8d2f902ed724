/*
 * Sorts the items into runs first, then stacks the runs and centres each item, since a run's
 * height is known only once its last item is in. Measuring and placing share this path, so both
 * give the same height.
 */
#include "wrapped_runs.h"

#include <QRect>
#include <QWidget>

#include <algorithm>

int placeInWrappedRuns(const QList<WrappedItem>& items, int width, int gap, int runGap, bool apply)
{
    if (items.isEmpty())
        return 0;
    width = std::max(width, 1);
    struct Placed
    {
        QWidget* widget;
        QRect rect;
    };
    QList<QList<Placed>> runs(1);
    int x = 0;
    for (const WrappedItem& item : items) {
        const int w = std::min(item.size.width(), width);
        // At width 100 and gap 8, a 60 wide item leaves x at 68, so a 40 wide one wraps (108 >
        // 100).
        if (x > 0 && x + w > width) {
            runs.append(QList<Placed>());
            x = 0;
        }
        runs.last().append(Placed{item.widget, QRect(x, 0, item.fillsRun ? std::max(w, width - x) : w,
                                                     item.size.height())});
        x += w + gap;
    }
    int y = 0;
    for (qsizetype r = 0; r < runs.size(); ++r) {
        int runHeight = 0;
        for (const Placed& placed : runs[r])
            runHeight = std::max(runHeight, placed.rect.height());
        if (apply) {
            for (const Placed& placed : runs[r]) {
                QRect g = placed.rect;
                g.moveTop(y + (runHeight - g.height()) / 2);
                placed.widget->setGeometry(g);
            }
        }
        y += runHeight + (r + 1 < runs.size() ? runGap : 0);
    }
    return y;
}
