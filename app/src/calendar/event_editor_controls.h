#pragma once

#include "widgets/painted_icon.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QPainter;

// The glyphs of the event editor's rows, on the 24-unit grid.
namespace editor_glyphs {
void people(QPainter& painter, double size, const QColor& color);
void videoCamera(QPainter& painter, double size, const QColor& color);
void place(QPainter& painter, double size, const QColor& color);
void notes(QPainter& painter, double size, const QColor& color);
void arrowForward(QPainter& painter, double size, const QColor& color);
}  // namespace editor_glyphs

// The editor's font at a pixel size and weight.
QFont editorFont(double pixelSize, int weight = 400);

// A glyph in the muted text colour of the palette at the time of painting.
class MutedGlyph : public QWidget
{
public:
    MutedGlyph(PaintedIcon::PaintFunction glyph, int size, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PaintedIcon::PaintFunction m_glyph;
    int m_size;
};

// A filled circle in a colour asked for at every paint.
class ColorDot : public QWidget
{
public:
    ColorDot(int diameter, std::function<QColor()> color, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_diameter;
    std::function<QColor()> m_color;
};

// The look of the editor's choice boxes: a rounded box with a thin border,
// at least 40 high, holding an optional glyph or colour dot, one line of
// text cut with an ellipsis, and a small down arrow. It paints only; the
// button around it takes the clicks.
class EditorBox : public QWidget
{
public:
    static constexpr int kMinHeight = 40;
    static constexpr double kRadius = 8;

    explicit EditorBox(QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return m_text; }
    void setGlyph(PaintedIcon::PaintFunction glyph) { m_glyph = glyph; }
    // A dot of `diameter` in front of the text (none when `color` is empty).
    void setDot(int diameter, std::function<QColor()> color);
    void setMinimumTextWidth(int width);
    void setMinimumBoxWidth(int width);
    void setMaximumBoxWidth(int width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int leadingWidth() const;

    QString m_text;
    QFont m_font;
    PaintedIcon::PaintFunction m_glyph = nullptr;
    int m_dot = 0;
    std::function<QColor()> m_dotColor;
    int m_minTextWidth = 0;
    int m_minBoxWidth = 0;
    int m_maxBoxWidth = QWIDGETSIZE_MAX;
};

// An EditorBox that is a button: focusable, Enter or Space presses it.
class EditorBoxButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit EditorBoxButton(QWidget* parent = nullptr);
    EditorBox* box() const { return m_box; }
    QSize sizeHint() const override { return m_box->sizeHint(); }
    QSize minimumSizeHint() const override { return m_box->minimumSizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    EditorBox* m_box;
    bool m_hovered = false;
};

// A check box with its label; a click on either toggles it.
class EditorCheck : public QAbstractButton
{
    Q_OBJECT

public:
    EditorCheck(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QFont m_font;
    bool m_hovered = false;
};

// The save button: the label on the accent colour, focusable.
class FilledButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit FilledButton(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QFont m_font;
    bool m_hovered = false;
};

// Lays its visible children out left to right in the order added, wrapping
// to a new run when one is full; each run's children are centred vertically.
class WrapRow : public QWidget
{
public:
    WrapRow(int gap, int runGap, QWidget* parent = nullptr);

    void add(QWidget* child);
    // Places the children again (one of them changed its size or visibility).
    void relayout();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int place(int width, bool apply) const;

    QList<QWidget*> m_children;
    int m_gap;
    int m_runGap;
};
