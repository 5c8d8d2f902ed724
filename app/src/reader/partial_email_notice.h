#pragma once

#include <QWidget>

#include <functional>

class FrameTicker;
class LabelButton;
class PaintedText;

// Under the latest message of a thread known only by its headers: a spinner
// while the whole email loads, or the failure with Retry.
class PartialEmailNotice : public QWidget
{
    Q_OBJECT

public:
    PartialEmailNotice(bool failed, std::function<void()> retry, QWidget* parent = nullptr);

    bool failed() const { return m_failed; }
    QString text() const;
    // Retry, shown only in the failed state.
    LabelButton* retryButton() const { return m_retry; }
    // Turns the loading spinner; null in the failed state.
    FrameTicker* ticker() const { return m_ticker; }
    QRect spinnerRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_failed;
    QWidget* m_icon;
    PaintedText* m_text;
    LabelButton* m_retry = nullptr;
    int m_angle = 0;
    FrameTicker* m_ticker = nullptr;
};
