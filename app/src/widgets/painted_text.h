#pragma once

#include <QFont>
#include <QList>
#include <QString>
#include <QWidget>

// Plain text in one font, read in a palette colour at each paint, wrapped to
// at most `maxLines` lines (0: no limit) with an ellipsis where it is cut.
// Setting the same text or colour again neither repaints nor relayouts.
class PaintedText : public QWidget
{
    Q_OBJECT

public:
    using ColorFunction = QColor (*)();

    PaintedText(double pixelSize, int weight, ColorFunction color, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return m_text; }
    void setColor(ColorFunction color);
    ColorFunction color() const { return m_color; }
    void setMaxLines(int lines);
    // Horizontal alignment of each line (left by default).
    void setAlignment(Qt::Alignment alignment);
    const QFont& textFont() const { return m_font; }
    // True when the text does not fit whole in the current width.
    bool isCut() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_maxLines != 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Line
    {
        QString text;
        double width;
    };
    QList<Line> linesFor(double width, bool* cut = nullptr) const;
    int lineHeight() const;

    QString m_text;
    QFont m_font;
    ColorFunction m_color;
    int m_maxLines = 1;
    Qt::Alignment m_alignment = Qt::AlignLeft;
};
