#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

class QTimer;
class QWidget;

// Steps a looping animation of one widget (a spinner, a progress line) at a
// modest rate, and only while the owner wants it and the widget can be seen:
// it pauses while the widget is hidden, its window minimised or a page
// covers it. With a web view in the window every repaint composes the whole
// window, so each frame here costs far more than the few pixels it changes.
class FrameTicker : public QObject
{
    Q_OBJECT

public:
    // 20 frames a second: smooth enough for a spinner or a thin line, and
    // each frame composes the whole window.
    static constexpr std::chrono::milliseconds kInterval{50};

    // `frame` runs once per step; it should repaint only what moved.
    FrameTicker(QWidget* widget, std::function<void()> frame);

    // Whether the owner wants the animation (a load is running); true at first.
    void setWanted(bool wanted);
    bool wanted() const { return m_wanted; }
    // Whether frames are being stepped right now.
    bool isTicking() const;
    QTimer* timer() const { return m_timer; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply();

    QPointer<QWidget> m_widget;
    QTimer* m_timer;
    bool m_wanted = true;
    bool m_shown = false;
};
