#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>

class QAbstractScrollArea;
class QWidget;

// Lets a finger drag a scroll area up and down on a touch screen that
// delivers mouse events: a press anywhere on the watched widgets that then
// moves more than the slop up or down scrolls the area with the finger, and
// the press no longer counts as a click on what it landed on.
class FingerScroll : public QObject
{
    Q_OBJECT

public:
    static constexpr double kSlop = 18;

    explicit FingerScroll(QAbstractScrollArea* area);

    // Watches `root` and every widget inside it (call again after rebuilding it).
    void watch(QWidget* root);
    bool isScrolling() const { return m_scrolling; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractScrollArea* m_area;
    QPointer<QWidget> m_pressed;
    bool m_down = false;
    bool m_scrolling = false;
    QPointF m_pressGlobal;
    double m_lastY = 0;
};
