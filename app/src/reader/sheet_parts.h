#pragma once

#include <QColor>
#include <QLabel>
#include <QWidget>

class FrameTicker;

// Small widgets the reader's sheets share.

// A turning arc: the progress indicator while something loads.
class Spinner : public QWidget
{
    Q_OBJECT

public:
    Spinner(double size, double stroke, QColor color, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    FrameTicker* ticker() const { return m_ticker; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_size;
    double m_stroke;
    QColor m_color;
    int m_angle = 0;
    FrameTicker* m_ticker;
};

// One line of text cut with an ellipsis at the label's width; text() keeps the whole text.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    // `head` cut with an ellipsis where needed, `tail` always shown whole after it.
    void setFullText(const QString& head, const QString& tail);
    QString fullText() const { return m_full + m_tail; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();

    QString m_full;
    QString m_tail;
};

// A font of `pixelSize` logical pixels at `weight` (100..900).
QFont sheetFont(double pixelSize, int weight = 400);
// "color: #aarrggbb" for style sheets.
QString cssColor(const QColor& color);

// Wrapped text of at most `maxLines` lines; the last one shown ends in an
// ellipsis when the text goes on.
class ClampedLabel : public QWidget
{
    Q_OBJECT

public:
    ClampedLabel(QString text, int maxLines, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    void setColor(const QColor& color);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The lines shown at `width`.
    QStringList linesFor(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    int m_maxLines;
    QColor m_color;
};
