#pragma once

#include <QScrollBar>

class QAbstractScrollArea;

// A scroll bar over the right edge of a scroll area's viewport in place of
// one beside it: the content keeps its width whether it scrolls or not, so a
// column of e-mail pages laid out ahead at the full width is never laid out
// again narrower once it grows long. It mirrors the area's own (hidden)
// vertical bar, which keeps working as before.
class OverlayScrollBar final : public QScrollBar
{
    Q_OBJECT

public:
    explicit OverlayScrollBar(QAbstractScrollArea* area);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void place();

    QAbstractScrollArea* m_area;
};
