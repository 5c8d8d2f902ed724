/*
 * Breaks, elides and paints plain text in one font. linesFor() does the layout, and isCut(),
 * heightForWidth() and paintEvent() each run it anew, so at the same width they agree on the lines
 * and no cached layout has to be kept current. Setters that can alter the size call
 * updateGeometry() besides update().
 */
#include "painted_text.h"

#include "avatar_painting.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

PaintedText::PaintedText(double pixelSize, int weight, ColorFunction color, QWidget* parent)
    : QWidget(parent), m_font(avatar::fontAt(QGuiApplication::font(), pixelSize, weight)), m_color(color)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PaintedText::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

void PaintedText::setColor(ColorFunction color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void PaintedText::setMaxLines(int lines)
{
    if (lines == m_maxLines)
        return;
    m_maxLines = lines;
    // Wrapped text is as high as its lines need at the width it gets.
    QSizePolicy policy = sizePolicy();
    // sizeHint() is one line high, so for wrapped text it is only a floor: Minimum lets the layout
    // give more, as heightForWidth() asks.
    policy.setVerticalPolicy(lines == 1 ? QSizePolicy::Fixed : QSizePolicy::Minimum);
    policy.setHeightForWidth(lines != 1);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

void PaintedText::setAlignment(Qt::Alignment alignment)
{
    if (alignment == m_alignment)
        return;
    m_alignment = alignment;
    update();
}

int PaintedText::lineHeight() const
{
    // Rounded up to whole pixels and used both for the total height and for the step between
    // painted lines: a font height of 17.3 gives 18, and three lines take 54.
    return int(std::ceil(QFontMetricsF(m_font).height()));
}

QList<PaintedText::Line> PaintedText::linesFor(double width, bool* cut) const
{
    const QFontMetricsF fm(m_font);
    QList<Line> lines;
    if (cut)
        *cut = false;
    // Empty text yields no lines; heightForWidth() still counts one, so the widget keeps its
    // height.
    if (m_text.isEmpty())
        return lines;
    QTextLayout layout(m_text, m_font);
    QTextOption option;
    option.setWrapMode(m_maxLines == 1 ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // With a limit of 0 no line is the last. With a limit of 2 the second pass finds one line
        // stored, 1 + 1 == 2, and the loop ends there.
        const bool last = m_maxLines > 0 && lines.size() + 1 == m_maxLines;
        const QString rest = m_text.mid(line.textStart());
        if (last) {
            // The last line is given all the remaining text, not just the part the layout fitted,
            // or elidedText would have nothing to cut and show no ellipsis. The comparison uses
            // the simplified text too, so collapsed spaces and line breaks do not count as a cut.
            const QString shown = fm.elidedText(rest.simplified(), Qt::ElideRight, width);
            if (cut)
                *cut = shown != rest.simplified();
            lines.append({shown, fm.horizontalAdvance(shown)});
            break;
        }
        // The space at a wrap point would otherwise count in the width and push centred or
        // right-aligned lines to the left.
        const QString segment = m_text.mid(line.textStart(), line.textLength()).trimmed();
        lines.append({segment, fm.horizontalAdvance(segment)});
    }
    layout.endLayout();
    return lines;
}

bool PaintedText::isCut() const
{
    bool cut = false;
    linesFor(width(), &cut);
    return cut;
}

QSize PaintedText::sizeHint() const
{
    const double advance = QFontMetricsF(m_font).horizontalAdvance(m_text);
    return {int(std::ceil(advance)), lineHeight()};
}

QSize PaintedText::minimumSizeHint() const
{
    return {0, lineHeight()};
}

int PaintedText::heightForWidth(int width) const
{
    return std::max<int>(1, int(linesFor(width).size())) * lineHeight();
}

void PaintedText::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(m_font);
    p.setPen(m_color());
    const QFontMetricsF fm(m_font);
    // drawText takes the baseline, so the first line starts one ascent below the top edge.
    double y = fm.ascent();
    const int step = lineHeight();
    for (const Line& line : linesFor(width())) {
        double x = 0;
        if (m_alignment & Qt::AlignHCenter)
            x = (width() - line.width) / 2;
        else if (m_alignment & Qt::AlignRight)
            x = width() - line.width;
        p.drawText(QPointF(x, y), line.text);
        y += step;
    }
}
