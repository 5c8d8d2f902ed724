/*
 * Draws the form controls with QPainter: outline glyphs, a colour dot, a select-style box, two
 * buttons, a check box and a row that wraps its children. Sizes and painting are worked out from
 * the same constants, so a size hint leaves exactly the room that painting uses. The box itself
 * ignores the mouse; the button around it takes clicks and keys and paints its hover, focus and
 * press wash beneath it. Colours are looked up while painting, so a repaint is enough to pick up a
 * change. The wrapping row uses one placing routine both to measure and to move its children.
 */
#include "event_editor_controls.h"

#include "compose/compose_style.h"
#include "theme/mail_colors.h"
#include "widgets/mail_glyphs.h"
#include "widgets/wrapped_runs.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

// Shared by the size hints and paintEvent of EditorBox; a change here moves both together.
constexpr int kBoxPadLeft = 12;
constexpr int kBoxPadRight = 8;
constexpr int kGlyphSize = 18;
constexpr int kLeadingGap = 8;
constexpr int kArrowSize = 18;
constexpr int kArrowGap = 4;

// The keypad flag is dropped first, so Enter on the number pad counts as a plain press. With
// Shift, Ctrl or Alt held the result is false and the key goes on to the base class.
bool isPress(const QKeyEvent* event)
{
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    return mods == Qt::NoModifier
           && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space);
}

// The hover, press and focus wash of the editor's buttons.
void paintWash(QPainter& p, const QRectF& r, double radius, bool hovered, bool focused, bool down)
{
    // Leaves the painter's pen and brush untouched when there is nothing to draw.
    if (!hovered && !focused && !down)
        return;
    QColor wash = MailColors::text();
    // Pressed wins over focused, and focused over hovered, so a focused button under the pointer
    // gets 0.10, not the sum.
    wash.setAlphaF(down ? 0.12f : focused ? 0.10f : 0.06f);
    p.setPen(Qt::NoPen);
    p.setBrush(wash);
    p.drawRoundedRect(r, radius, radius);
}

}  // namespace

namespace editor_glyphs {

using glyphs::polyline;
using glyphs::square;
using glyphs::strokeOnGrid;

// Path coordinates are grid units that do not depend on `size`; only square(size) carries the
// pixel size. Each moveTo starts a separate stroke, without which the head, shoulders and second
// figure would be joined by lines.
void people(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    path.addEllipse(QPointF(9, 8), 3.5, 3.5);
    path.moveTo(2.5, 19.5);
    path.cubicTo(2.5, 15.5, 5.5, 13.5, 9, 13.5);
    path.cubicTo(12.5, 13.5, 15.5, 15.5, 15.5, 19.5);
    path.moveTo(15.5, 4.8);
    path.cubicTo(17.6, 5.3, 18.6, 7, 18.3, 8.8);
    path.cubicTo(18.1, 10.2, 17, 11.3, 15.5, 11.5);
    path.moveTo(17.5, 14);
    path.cubicTo(20, 14.6, 21.5, 16.6, 21.5, 19.5);
    strokeOnGrid(painter, square(size), color, path);
}

void videoCamera(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(2.5, 6.5, 13, 11), 2, 2);
    // The lens starts on the body's right edge, 2.5 + 13 = 15.5, so the two outlines meet.
    polyline(path, {{15.5, 10.5}, {21, 7.5}, {21, 16.5}, {15.5, 13.5}});
    strokeOnGrid(painter, square(size), color, path);
}

void place(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    // The outline starts and ends at the tip (12, 21); the circle is added as its own closed shape
    // inside it.
    path.moveTo(12, 21);
    path.cubicTo(12, 21, 5, 14.5, 5, 9.5);
    path.cubicTo(5, 5.6, 8.1, 2.8, 12, 2.8);
    path.cubicTo(15.9, 2.8, 19, 5.6, 19, 9.5);
    path.cubicTo(19, 14.5, 12, 21, 12, 21);
    path.closeSubpath();
    path.addEllipse(QPointF(12, 9.5), 2.6, 2.6);
    strokeOnGrid(painter, square(size), color, path);
}

void notes(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    polyline(path, {{4, 6.5}, {20, 6.5}});
    polyline(path, {{4, 11}, {20, 11}});
    polyline(path, {{4, 15.5}, {20, 15.5}});
    polyline(path, {{4, 20}, {13, 20}});
    strokeOnGrid(painter, square(size), color, path);
}

void arrowForward(QPainter& painter, double size, const QColor& color)
{
    QPainterPath path;
    polyline(path, {{4.5, 12}, {19, 12}});
    polyline(path, {{13, 6}, {19, 12}, {13, 18}});
    strokeOnGrid(painter, square(size), color, path);
}

}  // namespace editor_glyphs

QFont editorFont(double pixelSize, int weight)
{
    return compose::font(pixelSize, weight);
}

// ---- MutedGlyph

MutedGlyph::MutedGlyph(PaintedIcon::PaintFunction glyph, int size, QWidget* parent)
    : QWidget(parent), m_glyph(glyph), m_size(size)
{
    setFixedSize(size, size);
    // Mouse events pass through to the widget underneath, so the glyph does not block a click on
    // its row.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MutedGlyph::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    m_glyph(p, m_size, MailColors::textMuted());
}

// ---- ColorDot

ColorDot::ColorDot(int diameter, std::function<QColor()> color, QWidget* parent)
    : QWidget(parent), m_diameter(diameter), m_color(std::move(color))
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ColorDot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The function is called on each paint, so the owner only has to call update() when the colour
    // changes. An empty function gives lavender.
    p.setBrush(m_color ? m_color() : MailColors::lavender());
    p.drawEllipse(QRectF(rect()));
}

// ---- EditorBox

EditorBox::EditorBox(QWidget* parent) : QWidget(parent), m_font(editorFont(14.5))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setMinimumHeight(kMinHeight);
}

void EditorBox::setText(const QString& text)
{
    // Unchanged text returns early, which spares the parent a needless layout pass.
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

void EditorBox::setDot(int diameter, std::function<QColor()> color)
{
    // An empty function sets the diameter to 0, which removes the dot. paintEvent relies on this:
    // it calls m_dotColor unchecked whenever m_dot is above 0. The test has to come before the
    // move, which empties `color`.
    m_dot = color ? diameter : 0;
    m_dotColor = std::move(color);
    updateGeometry();
    update();
}

void EditorBox::setMinimumTextWidth(int width)
{
    m_minTextWidth = width;
    updateGeometry();
}

void EditorBox::setMinimumBoxWidth(int width)
{
    if (width == m_minBoxWidth)
        return;
    m_minBoxWidth = width;
    updateGeometry();
}

void EditorBox::setMaximumBoxWidth(int width)
{
    m_maxBoxWidth = width;
    updateGeometry();
}

// The glyph takes precedence over the dot, as in paintEvent, and both must advance by the same
// amount. A dot of 10 takes 10 + 8 = 18, a glyph 18 + 8 = 26, neither takes 0.
int EditorBox::leadingWidth() const
{
    if (m_glyph)
        return kGlyphSize + kLeadingGap;
    if (m_dot > 0)
        return m_dot + kLeadingGap;
    return 0;
}

QSize EditorBox::sizeHint() const
{
    const QFontMetrics fm(m_font);
    // The 2 extra pixels are slack against rounding, so text at its hinted width is not elided.
    const int text = std::max(fm.horizontalAdvance(m_text) + 2, m_minTextWidth);
    const int width = kBoxPadLeft + leadingWidth() + text + kArrowGap + kArrowSize + kBoxPadRight;
    // For a text advance of 100 with no glyph or dot and no larger minimum, the width is 12 + 102
    // + 4 + 18 + 8 = 144. std::clamp needs its lower bound not to exceed the upper, hence the
    // inner max; if the two limits conflict, the minimum wins.
    return {std::clamp(width, m_minBoxWidth, std::max(m_minBoxWidth, m_maxBoxWidth)), kMinHeight};
}

QSize EditorBox::minimumSizeHint() const
{
    // Keeps 24 pixels for text, which gives 66 without a glyph or dot; paintEvent elides what does
    // not fit. The cap below stops the minimum from exceeding the preferred width.
    const int width = kBoxPadLeft + leadingWidth() + 24 + kArrowGap + kArrowSize + kBoxPadRight;
    return {std::min(width, sizeHint().width()), kMinHeight};
}

void EditorBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the 1-pixel pen on whole pixels, so the border stays sharp and
    // is not clipped.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(MailColors::line(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, kRadius, kRadius);

    double x = kBoxPadLeft;
    const double mid = height() / 2.0;
    if (m_glyph) {
        // Glyph functions draw from the origin, so the painter is moved there and restored before
        // the text is placed.
        p.save();
        p.translate(x, mid - kGlyphSize / 2.0);
        m_glyph(p, kGlyphSize, MailColors::textMuted());
        p.restore();
        x += kGlyphSize + kLeadingGap;
    } else if (m_dot > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(m_dotColor());
        p.drawEllipse(QRectF(x, mid - m_dot / 2.0, m_dot, m_dot));
        x += m_dot + kLeadingGap;
    }
    const double arrowX = width() - kBoxPadRight - kArrowSize;
    // At a width of 144 the arrow starts at 118 and the text runs from 12 to 114, the 102 pixels
    // that sizeHint reserved. The max keeps the width from going negative in a very narrow box.
    const QRectF textRect(x, 0, std::max(0.0, arrowX - kArrowGap - x), height());
    p.setFont(m_font);
    p.setPen(MailColors::text());
    const QString shown = QFontMetrics(m_font).elidedText(m_text, Qt::ElideRight, int(textRect.width()));
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, shown);
    p.save();
    p.translate(arrowX, mid - kArrowSize / 2.0);
    glyphs::expandMore(p, kArrowSize, MailColors::textMuted());
    p.restore();
}

// ---- EditorBoxButton

EditorBoxButton::EditorBoxButton(QWidget* parent) : QAbstractButton(parent), m_box(new EditorBox(this))
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void EditorBoxButton::resizeEvent(QResizeEvent*)
{
    // The box is a plain child without a layout, so it is stretched over the button here.
    m_box->setGeometry(rect());
}

void EditorBoxButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Qt paints a parent before its children, and the box draws only an outline without a fill, so
    // the wash shows through it.
    paintWash(p, QRectF(rect()), EditorBox::kRadius, m_hovered, hasFocus(), isDown());
}

void EditorBoxButton::keyPressEvent(QKeyEvent* event)
{
    // Return and Enter click as well as Space, and on the press, not the release. Auto-repeat is
    // excluded so that holding the key does not click again and again.
    if (isPress(event) && !event->isAutoRepeat()) {
        event->accept();
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void EditorBoxButton::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void EditorBoxButton::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

// ---- EditorCheck

namespace {
constexpr int kCheckSize = 18;
constexpr int kCheckGap = 8;
constexpr int kCheckPad = 8;
}  // namespace

EditorCheck::EditorCheck(const QString& text, QWidget* parent) : QAbstractButton(parent), m_font(editorFont(14.5))
{
    setText(text);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

QSize EditorCheck::sizeHint() const
{
    // A text 60 wide gives 8 + 18 + 8 + 60 + 8 = 102.
    return {kCheckPad + kCheckSize + kCheckGap + QFontMetrics(m_font).horizontalAdvance(text()) + kCheckPad,
            EditorBox::kMinHeight};
}

void EditorCheck::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintWash(p, QRectF(rect()), EditorBox::kRadius, m_hovered, hasFocus(), isDown());
    const QRectF box(kCheckPad, (height() - kCheckSize) / 2.0, kCheckSize, kCheckSize);
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(MailColors::lavender());
        p.drawRoundedRect(box, 4, 4);
        p.save();
        p.translate(box.topLeft());
        glyphs::checkMark(p, kCheckSize, MailColors::onAccent());
        p.restore();
    } else {
        p.setPen(QPen(MailColors::textMuted(), 1.6));
        p.setBrush(Qt::NoBrush);
        // Insetting by half the 1.6 pen keeps the outline within the same 18-pixel square as the
        // filled state, so the box does not grow when unchecked.
        p.drawRoundedRect(box.adjusted(0.8, 0.8, -0.8, -0.8), 4, 4);
    }
    p.setFont(m_font);
    p.setPen(MailColors::text());
    // QRectF::right() is the exact edge, 8 + 18 = 26, so the text starts at 34. The rectangle runs
    // to the widget's edge, right padding included.
    p.drawText(QRectF(box.right() + kCheckGap, 0, width() - box.right() - kCheckGap, height()),
               Qt::AlignVCenter | Qt::AlignLeft, text());
}

void EditorCheck::keyPressEvent(QKeyEvent* event)
{
    if (isPress(event) && !event->isAutoRepeat()) {
        event->accept();
        // click() also flips the checked state, since the button is checkable, and emits the same
        // signals as a mouse click.
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void EditorCheck::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void EditorCheck::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

// ---- FilledButton

FilledButton::FilledButton(const QString& text, QWidget* parent) : QAbstractButton(parent), m_font(editorFont(14, 600))
{
    setText(text);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

QSize FilledButton::sizeHint() const
{
    // The text is drawn centred, so the extra 40 leaves 20 on each side.
    return {QFontMetrics(m_font).horizontalAdvance(text()) + 40, 40};
}

void FilledButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(MailColors::lavender());
    const QRectF r(rect());
    p.drawRoundedRect(r, 10, 10);
    if (m_hovered || hasFocus() || isDown()) {
        // The wash uses the text colour over the accent fill, with pressed again ahead of focus
        // and hover. The pen is still off from the fill above.
        QColor wash = MailColors::onAccent();
        wash.setAlphaF(isDown() ? 0.16f : hasFocus() ? 0.14f : 0.08f);
        p.setBrush(wash);
        p.drawRoundedRect(r, 10, 10);
    }
    p.setFont(m_font);
    p.setPen(MailColors::onAccent());
    p.drawText(r, Qt::AlignCenter, text());
}

void FilledButton::keyPressEvent(QKeyEvent* event)
{
    if (isPress(event) && !event->isAutoRepeat()) {
        event->accept();
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void FilledButton::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void FilledButton::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

// ---- WrapRow

WrapRow::WrapRow(int gap, int runGap, QWidget* parent) : QWidget(parent), m_gap(gap), m_runGap(runGap)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a parent layout would not ask for a height that fits the width, and
    // wrapped runs could be cut off.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrapRow::add(QWidget* child)
{
    // The row becomes the child's Qt parent and so deletes it. A child added while the row is
    // already visible must be shown by the caller, and is skipped in placing while hidden.
    child->setParent(this);
    m_children.append(child);
    relayout();
}

void WrapRow::relayout()
{
    // Children are moved at once, because no resize event comes if the row keeps its size.
    // updateGeometry() then lets the parent adjust the height to a changed number of runs.
    place(width(), true);
    updateGeometry();
}

QSize WrapRow::sizeHint() const
{
    int width = 0;
    for (QWidget* child : m_children) {
        if (child->isHidden())
            continue;
        // The gap is added only once there is some width, so none precedes the first visible
        // child: widths 100 and 80 with a gap of 8 give 188.
        width += (width > 0 ? m_gap : 0) + child->sizeHint().width();
    }
    // Measures without moving anything. The max passes a width of at least 1 even when no child is
    // visible.
    return {width, place(std::max(width, 1), false)};
}

QSize WrapRow::minimumSizeHint() const
{
    // One run high: the height for the real width comes from heightForWidth.
    int width = 0;
    int height = 0;
    for (QWidget* child : m_children) {
        if (child->isHidden())
            continue;
        // The widest child decides, since children can wrap onto runs of their own.
        width = std::max(width, child->minimumSizeHint().width());
        height = std::max(height, child->sizeHint().expandedTo(child->minimumSize()).height());
    }
    return {width, height};
}

void WrapRow::resizeEvent(QResizeEvent*)
{
    place(width(), true);
}

// With `apply` false this only measures; with true it also moves the children. It can be const
// because the row's own fields do not change.
int WrapRow::place(int width, bool apply) const
{
    QList<WrappedItem> items;
    for (QWidget* child : m_children) {
        // isHidden() is used because isVisible() is false for children of a window not yet shown,
        // which would make the row measure as empty. Hidden children are left out altogether and
        // so leave no gap. A size hint below a child's set minimum is raised to it, since Qt would
        // not let the child be smaller.
        if (!child->isHidden())
            items.append({child, child->sizeHint().expandedTo(child->minimumSize())});
    }
    return placeInWrappedRuns(items, width, m_gap, m_runGap, apply);
}
