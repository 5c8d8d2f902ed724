#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QPointF>

#include <functional>

class QWidget;
class PullIndicator;

// Pull to refresh: a finger dragged down from the top of `host` brings a
// circle down from its top edge; released past the trigger distance it
// calls the refresh and spins until that completes. The list drives it
// itself; any other widget is made pullable by attach().
class PullToRefresh : public QObject
{
    Q_OBJECT

public:
    static constexpr double kTrigger = 72;
    static constexpr double kMax = 120;
    static constexpr double kResistance = 0.5;  // indicator travel per pixel of finger travel

    PullToRefresh(QWidget* host, std::function<QCoro::Task<>()> refresh);

    // Finger travel below the top (0 or more).
    void pull(double fingerDistance);
    void release();
    double distance() const { return m_distance; }
    bool refreshing() const { return m_refreshing; }
    // Vertical drags on `widget` pull.
    void attach(QWidget* widget);
    // The circle comes down from this far below the host's top (under a header lying over it).
    void setTop(int top);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> run();
    void place();

    QWidget* m_host;
    std::function<QCoro::Task<>()> m_refresh;
    PullIndicator* m_indicator;
    double m_distance = 0;
    int m_top = 0;
    bool m_refreshing = false;
    bool m_dragging = false;
    QPointF m_pressPos;
};
