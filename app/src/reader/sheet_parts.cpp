/*
 * Draws a turning arc and two kinds of shortened text, and builds the fonts and colour strings
 * that go with them. Both text widgets keep the whole text and derive the visible part from their
 * width: ElidedLabel when its text or size changes, ClampedLabel anew for each height query and
 * paint.
 */
#include "sheet_parts.h"

#include "widgets/frame_ticker.h"

#include <QPainter>

Spinner::Spinner(double size, double stroke, QColor color, QWidget* parent)
    : QWidget(parent), m_size(size), m_stroke(stroke), m_color(color)
{
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // One turn in 600 ms.
    m_ticker = new FrameTicker(this, [this] {
        // The step is cut to whole degrees: an interval of 16 ms gives 360 * 16 / 600 = 9.6, so 9
        // degrees a tick.
        m_angle = (m_angle + int(360 * FrameTicker::kInterval.count() / 600)) % 360;
        update();
    });
}

QSize Spinner::sizeHint() const
{
    return {qRound(m_size), qRound(m_size)};
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(m_color, m_stroke, Qt::SolidLine, Qt::RoundCap));
    // Half the pen lies outside the path it follows, so the arc is moved in by that much and one
    // pixel for the soft edge.
    const double inset = m_stroke / 2 + 1;
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise; the minus sign makes it
    // turn clockwise, and the arc spans three quarters of the circle.
    p.drawArc(QRectF(inset, inset, m_size - 2 * inset, m_size - 2 * inset), -m_angle * 16, 270 * 16);
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text)
{
    setFullText(text, QString());
}

void ElidedLabel::setFullText(const QString& head, const QString& tail)
{
    m_full = head;
    m_tail = tail;
    setToolTip(QString());
    relayout();
    // The size hint follows the full text, so the layout has to ask again even when the visible
    // text stays the same.
    updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const
{
    // A minimum width of zero lets a layout make the label narrower than its text, which is when
    // the ellipsis is needed.
    return {0, QLabel::minimumSizeHint().height()};
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics fm(font());
    // Measures the whole text, not the cut one, so the label can grow back when there is room.
    return {fm.horizontalAdvance(m_full + m_tail) + 2, QLabel::sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    relayout();
}

void ElidedLabel::relayout()
{
    // The tail is paid for first: at width 100 with a tail of 30, the head gets 70.
    const int room = qMax(0, width() - (m_tail.isEmpty() ? 0 : fontMetrics().horizontalAdvance(m_tail)));
    const QString shown = fontMetrics().elidedText(m_full, Qt::ElideRight, room) + m_tail;
    // Setting a QLabel's text asks for a new layout, so an unchanged text is left alone.
    if (shown != QLabel::text())
        QLabel::setText(shown);
}

QFont sheetFont(double pixelSize, int weight)
{
    QFont f;
    f.setPixelSize(qRound(pixelSize));
    f.setWeight(QFont::Weight(weight));
    return f;
}

QString cssColor(const QColor& color)
{
    return QStringLiteral("color: ") + color.name(QColor::HexArgb) + u';';
}

ClampedLabel::ClampedLabel(QString text, int maxLines, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_maxLines(maxLines)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClampedLabel::setColor(const QColor& color)
{
    m_color = color;
    update();
}

QStringList ClampedLabel::linesFor(int width) const
{
    QStringList lines;
    if (width <= 0)
        return {m_text};
    const QFontMetrics fm(font());
    QString rest = m_text;
    while (!rest.isEmpty() && lines.size() < m_maxLines) {
        // The last allowed line takes all that remains and is elided; a rest that fits passes
        // through elidedText unchanged.
        if (lines.size() == m_maxLines - 1 || fm.horizontalAdvance(rest) <= width) {
            lines << fm.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        // Break at the last space that fits, else mid-word.
        int cut = 0;
        int lastSpace = -1;
        while (cut < rest.size() && fm.horizontalAdvance(rest.left(cut + 1)) <= width) {
            if (rest[cut].isSpace())
                lastSpace = cut;
            ++cut;
        }
        if (lastSpace > 0)
            cut = lastSpace;
        // At least one character is taken, or the loop would never end at a width too small for
        // any.
        cut = qMax(cut, 1);
        lines << rest.left(cut);
        rest = rest.mid(cut).trimmed();
    }
    return lines;
}

int ClampedLabel::heightForWidth(int width) const
{
    // Empty text still takes the height of one line.
    return int(qMax<qsizetype>(1, linesFor(width).size())) * fontMetrics().lineSpacing();
}

QSize ClampedLabel::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(m_text) + 2, fontMetrics().lineSpacing()};
}

QSize ClampedLabel::minimumSizeHint() const
{
    return {20, fontMetrics().lineSpacing()};
}

void ClampedLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(font());
    p.setPen(m_color.isValid() ? m_color : palette().color(QPalette::WindowText));
    const int lh = fontMetrics().lineSpacing();
    int y = 0;
    for (const QString& line : linesFor(width())) {
        p.drawText(QRect(0, y, width(), lh), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lh;
    }
}
