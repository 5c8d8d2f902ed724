#pragma once

#include "widgets/painted_icon.h"

#include <QAbstractButton>
#include <QFont>
#include <QWidget>

class FrameTicker;

namespace calscreen {

// Chevrons and the calendar-list icon on the 24-unit glyph grid.
void chevronLeft(QPainter& painter, double size, const QColor& color);
void chevronRight(QPainter& painter, double size, const QColor& color);
void calendarList(QPainter& painter, double size, const QColor& color);

// A button filled with the accent colour, with an optional glyph before its
// label (or the glyph alone). Takes no keyboard focus.
class FilledButton : public QAbstractButton
{
public:
    FilledButton(const QString& text, PaintedIcon::PaintFunction glyph, double textSize, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PaintedIcon::PaintFunction m_glyph;
    QFont m_font;
};

// One view tab of the toolbar; the current view's tab is marked.
class ViewTab : public QAbstractButton
{
public:
    ViewTab(const QString& text, QWidget* parent = nullptr);

    void setMarked(bool marked);
    bool marked() const { return m_marked; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_marked = false;
};

// The 2-pixel strip with an indeterminate line that runs while loading.
class LoadingLine : public QWidget
{
public:
    // One sweep of the line across the strip.
    static constexpr int kSweepMs = 1400;

    explicit LoadingLine(QWidget* parent = nullptr);

    void setLoading(bool loading);
    bool loading() const { return m_loading; }
    FrameTicker* ticker() const { return m_ticker; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_loading = false;
    double m_phase = 0;
    FrameTicker* m_ticker = nullptr;
};

}  // namespace calscreen
