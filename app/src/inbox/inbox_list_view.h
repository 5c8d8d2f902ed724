#pragma once

#include <QListView>

class FrameTicker;
class QVariantAnimation;

// The inbox's thread list: a list view that lays its rows out on demand (so
// a scroll correction lands before the next paint), scrolls to the top with
// an ease-out animation, spins the loading item and says when the mouse leaves.
class InboxListView : public QListView
{
    Q_OBJECT

public:
    explicit InboxListView(QWidget* parent = nullptr);

    // Lays out pending rows now: the scroll range then matches the rows.
    void layoutNow();
    void animateToTop(int durationMs);
    bool isAnimating() const;
    // Turns the loading item's spinner while the next page loads.
    void setSpinning(bool spinning);
    FrameTicker* spinner() const { return m_spinner; }

signals:
    void left();

protected:
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QVariantAnimation* m_scroll = nullptr;
    FrameTicker* m_spinner = nullptr;
    double m_angle = 0;
};

// The indeterminate 1.5-pixel progress line under the toolbar.
class InboxProgressLine : public QWidget
{
    Q_OBJECT

public:
    // One sweep of the bar across the line.
    static constexpr int kSweepMs = 1333;

    explicit InboxProgressLine(QWidget* parent = nullptr);
    FrameTicker* ticker() const { return m_ticker; }
    // Where the bar is in its sweep, 0 to 1.
    double phase() const { return m_phase; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    FrameTicker* m_ticker;
    double m_phase = 0;
};
