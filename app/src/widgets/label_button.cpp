/*
 * Measures and paints a text button whose label may break into lines. The height for a width, the
 * painting and the reported lines all use the same line breaking and the same room, the width less
 * padding and glyph, so they agree on where the label breaks. Hovering only sets a flag and
 * repaints; the size stays the same.
 */
#include "label_button.h"

#include "avatar_painting.h"

#include "theme/mail_colors.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>

#include <cmath>

LabelButton::LabelButton(const QString& text, Look look, QWidget* parent)
    : QAbstractButton(parent), m_look(look), m_font(avatar::fontAt(QGuiApplication::font(), look.textSize, look.weight))
{
    // Filled in once here, so painting can call the function without a null test.
    if (!m_look.color)
        m_look.color = &MailColors::lavender;
    setText(text);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LabelButton::sizeHint() const
{
    const QFontMetricsF fm(m_font);
    double w = fm.horizontalAdvance(text());
    double h = fm.height();
    if (m_look.glyph) {
        w += m_look.glyphSize + m_look.glyphGap;
        h = std::max(h, m_look.glyphSize);
    }
    // Rounded up before the padding is added, so the label is not cut by a fraction: 74.3 wide
    // with 12 on both sides gives 99.
    return {int(std::ceil(w)) + m_look.padding.left() + m_look.padding.right(),
            int(std::ceil(h)) + m_look.padding.top() + m_look.padding.bottom()};
}

QSize LabelButton::minimumSizeHint() const
{
    if (!m_look.wraps)
        return sizeHint();
    // As narrow as its widest word.
    const QFontMetricsF fm(m_font);
    double widest = 0;
    for (const QString& word : text().split(u' ', Qt::SkipEmptyParts))
        widest = std::max(widest, fm.horizontalAdvance(word));
    const int w = int(std::ceil(widest + glyphWidth())) + m_look.padding.left() + m_look.padding.right();
    return {w, heightForWidth(w)};
}

int LabelButton::heightForWidth(int width) const
{
    const QFontMetricsF fm(m_font);
    const double room = width - m_look.padding.left() - m_look.padding.right() - glyphWidth();
    double h = fm.height() * double(linesFor(room).size());
    // The glyph stands beside the text block, so it sets the height only when it is taller than
    // all the lines together.
    if (m_look.glyph)
        h = std::max(h, m_look.glyphSize);
    return int(std::ceil(h)) + m_look.padding.top() + m_look.padding.bottom();
}

// Fills each line with as many words as fit. A single word wider than the room keeps a line of its
// own, uncut. Runs of spaces collapse only when the label has to break.
QStringList LabelButton::linesFor(double room) const
{
    const QFontMetricsF fm(m_font);
    if (!m_look.wraps || fm.horizontalAdvance(text()) <= room)
        return {text()};
    QStringList lines;
    QString line;
    for (const QString& word : text().split(u' ', Qt::SkipEmptyParts)) {
        const QString longer = line.isEmpty() ? word : line + u' ' + word;
        if (!line.isEmpty() && fm.horizontalAdvance(longer) > room) {
            lines.append(line);
            line = word;
        } else {
            line = longer;
        }
    }
    // Appended even when empty, so the result has at least one line, which paintEvent() relies on
    // when it takes the first.
    lines.append(line);
    return lines;
}

QStringList LabelButton::shownLines() const
{
    return linesFor(width() - m_look.padding.left() - m_look.padding.right() - glyphWidth());
}

void LabelButton::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void LabelButton::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

void LabelButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = m_look.color();
    // The half-pixel inset centres the 1-wide outline on pixels and keeps it inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A disabled button shows no overlay; while pressed, the stronger alpha wins over the hover
    // one.
    if (isEnabled() && (m_hovered || isDown())) {
        QColor overlay = colour;
        overlay.setAlphaF(isDown() ? 0.12f : 0.07f);
        p.setPen(Qt::NoPen);
        p.setBrush(overlay);
        p.drawRoundedRect(box, m_look.radius, m_look.radius);
    }
    if (m_look.outlined) {
        p.setPen(QPen(MailColors::line(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, m_look.radius, m_look.radius);
    }
    const QFontMetricsF fm(m_font);
    const double glyph = glyphWidth();
    const double room = width() - m_look.padding.left() - m_look.padding.right() - glyph;
    QStringList lines = linesFor(room);
    // Given less than it asks for (a narrow phone row), a label that does not
    // wrap is cut with an ellipsis.
    if (!m_look.wraps && fm.horizontalAdvance(lines.first()) > room)
        lines.first() = fm.elidedText(lines.first(), Qt::ElideRight, room);
    double textWidth = 0;
    for (const QString& line : lines)
        textWidth = std::max(textWidth, fm.horizontalAdvance(line));
    // Glyph and text are centred as one group in the full width, so uneven padding does not shift
    // them. With a width of 200, text of 80 and a glyph part of 24, the glyph starts at 48 and the
    // text at 72.
    double x = (width() - textWidth - glyph) / 2;
    if (m_look.glyph) {
        p.save();
        // The glyph function gets only a size, so the painter's origin is moved to the glyph's
        // corner and restored before the text.
        p.translate(x, (height() - m_look.glyphSize) / 2);
        m_look.glyph(p, m_look.glyphSize, colour);
        p.restore();
        x += glyph;
    }
    p.setFont(m_font);
    p.setPen(colour);
    const double block = fm.height() * double(lines.size());
    // drawText() places text by its baseline, so the ascent is added to the top of the centred
    // block.
    double baseline = (height() - block) / 2 + fm.ascent();
    for (const QString& line : lines) {
        // Each line centred in the block, as the one line is.
        p.drawText(QPointF(x + (textWidth - fm.horizontalAdvance(line)) / 2, baseline), line);
        baseline += fm.height();
    }
}
