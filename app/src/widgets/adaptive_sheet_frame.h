#pragma once

#include "adaptive_sheet.h"

#include <QWidget>

class QScrollArea;

// The dialog of an adaptive sheet: the content, in a vertical scroll view
// unless it scrolls itself, on a rounded card that clips it (the corners'
// edge is drawn antialiased over the content).
class AdaptiveSheetFrame : public QWidget
{
    Q_OBJECT

public:
    static constexpr int maxContentWidth = 520;
    static constexpr double radius = 20;

    AdaptiveSheetFrame(QWidget* content, AdaptiveSheetOptions options, QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }
    QScrollArea* scrollArea() const { return m_scroll; }
    bool isRecessed() const { return m_options.recessed; }
    QColor backgroundColor() const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_content;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_corners = nullptr;
    AdaptiveSheetOptions m_options;
};
