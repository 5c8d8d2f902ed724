/*
 * Draws and operates one menu line, either an entry or a divider. The constructor settles what the
 * line can do: focus, height, shortcut hint and leading widget. sizeHint(), labelRect() and
 * paintEvent() share the same helpers for the space before and after the label, so measuring and
 * painting agree. Keys move the focus between sibling rows or trigger a click, which the owner of
 * the row handles.
 */
#include "mail_menu_row.h"

#include "mail_glyphs.h"

#include "platform/form_factor.h"
#include "theme/mail_colors.h"
#include "theme/mail_theme.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <initializer_list>

// Looked up at each use and not stored, so measuring and painting follow the current form factor.
const MailMenuRow::Metrics& MailMenuRow::metrics()
{
    return isPhoneForm() ? phoneMetrics : desktopMetrics;
}

MailMenuRow::MailMenuRow(MailMenuEntry entry, QWidget* parent) : QAbstractButton(parent), m_entry(std::move(entry))
{
    setObjectName(m_entry.key);
    setText(m_entry.label);
    // Key hints are for a keyboard; a phone has none.
    if (isPhoneForm())
        m_entry.shortcut.clear();
    // Returns before the leading widget is created, so a divider never has one.
    if (m_entry.isDivider()) {
        setFocusPolicy(Qt::NoFocus);
        setEnabled(false);
        setFixedHeight(dividerHeight);
        return;
    }
    setEnabled(m_entry.enabled);
    // The focus policy is what arrow keys test, here and in MailMenuCard::focusEdge(), so it has
    // to follow the enabled flag.
    setFocusPolicy(m_entry.enabled ? Qt::StrongFocus : Qt::NoFocus);
    setFixedHeight(m_entry.height);
    setFont(labelFont());
    setAccessibleName(m_entry.label);
    if (m_entry.leading) {
        // The factory may return null; m_leading then stays null and the icon, if there is one, is
        // used instead.
        m_leading = m_entry.leading();
        if (m_leading) {
            m_leading->setParent(this);
            m_leading->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
    }
}

QFont MailMenuRow::labelFont() const
{
    MailTextStyle style = buttonText(buildMailTheme().textTheme);
    style.size = 14;
    style.weight = 600;
    return style.font(QWidget::font());
}

// Starts from the row's font, which the constructor set to labelFont(), and changes only the size.
// Pixels become points through the screen's density: 12 pixels at 96 dpi are 12 * 72 / 96 = 9
// points.
QFont MailMenuRow::shortcutFont() const
{
    QFont f = QWidget::font();
    f.setPointSizeF(shortcutTextSize * 72.0 / logicalDpiY());
    return f;
}

// A leading widget outranks the icon. The gap is part of the result, so a row with neither starts
// its label right at the padding.
int MailMenuRow::leadingWidth() const
{
    if (m_leading)
        return m_leading->sizeHint().width() + metrics().leadingGap;
    if (!m_entry.icon.isNull())
        return metrics().iconSize + metrics().leadingGap;
    return 0;
}

// One mark at most, in the order check, chevron, shortcut. paintEvent() chooses in the same order;
// if the two differed, the label could run under the mark.
int MailMenuRow::trailingWidth() const
{
    if (m_entry.checked)
        return trailingGap + metrics().checkSize;
    if (m_entry.submenu)
        return trailingGap + metrics().chevronSize;
    if (!m_entry.shortcut.isEmpty())
        return shortcutGap + QFontMetrics(shortcutFont()).horizontalAdvance(m_entry.shortcut);
    return 0;
}

QSize MailMenuRow::sizeHint() const
{
    // Two indents are the least a divider needs, so it hardly affects the card's width.
    if (m_entry.isDivider())
        return {2 * metrics().dividerIndent, dividerHeight};
    const int label = QFontMetrics(labelFont()).horizontalAdvance(m_entry.label);
    return {2 * metrics().paddingSides + leadingWidth() + label + trailingWidth(), m_entry.height};
}

// What is left between the two sides. A row of 200 with side padding 16, 32 in front and 28 behind
// leaves 200 - 32 - 32 - 28 = 108 for the label.
QRect MailMenuRow::labelRect() const
{
    const Metrics& m = metrics();
    const QRect inner = rect().adjusted(m.paddingSides, m.paddingVertical, -m.paddingSides, -m.paddingVertical);
    return inner.adjusted(leadingWidth(), 0, -trailingWidth(), 0);
}

void MailMenuRow::resizeEvent(QResizeEvent*)
{
    if (m_leading) {
        // The widget keeps its preferred size and is centred vertically; leadingWidth() reserves
        // that same width.
        const QSize hint = m_leading->sizeHint();
        m_leading->setGeometry(QRect(QPoint(metrics().paddingSides, (height() - hint.height()) / 2), hint));
    }
}

bool MailMenuRow::hitButton(const QPoint& pos) const
{
    return rect().contains(pos);
}

void MailMenuRow::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void MailMenuRow::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

void MailMenuRow::keyPressEvent(QKeyEvent* event)
{
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::NoModifier && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        event->accept();
        click();
        return;
    }
    if (mods == Qt::NoModifier && (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up)) {
        event->accept();
        const bool down = event->key() == Qt::Key_Down;
        QWidget* column = parentWidget();
        if (!column)
            return;
        // Direct children come in the order they were added to the column, which is the order on
        // screen. Down from the first of item, divider, item skips index 1 and lands on 2.
        const auto rows = column->findChildren<MailMenuRow*>(Qt::FindDirectChildrenOnly);
        const int at = int(rows.indexOf(this));
        for (int i = at + (down ? 1 : -1); i >= 0 && i < rows.size(); i += down ? 1 : -1) {
            if (rows[i]->focusPolicy() != Qt::NoFocus) {
                rows[i]->setFocus(down ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                return;
            }
        }
        // At either end the focus stays put. The key is already accepted, so it does not travel on
        // to the overlay, which would jump to the first or last row.
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void MailMenuRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_entry.isDivider()) {
        QPen pen(MailColors::line(), dividerThickness);
        // A flat cap ends the line exactly at the indents; a square cap would lengthen it by half
        // the pen width at both ends.
        pen.setCapStyle(Qt::FlatCap);
        p.setPen(pen);
        const double y = height() / 2.0;
        const int indent = metrics().dividerIndent;
        p.drawLine(QPointF(indent, y), QPointF(width() - indent, y));
        return;
    }
    if (isEnabled() && (m_hovered || hasFocus() || isDown())) {
        QColor overlay = MailColors::text();
        overlay.setAlphaF(isDown() ? 0.12f : hasFocus() ? 0.10f : 0.05f);
        p.fillRect(rect(), overlay);
    }
    const Metrics& m = metrics();
    const QRect inner = rect().adjusted(m.paddingSides, m.paddingVertical, -m.paddingSides, -m.paddingVertical);
    if (!m_leading && !m_entry.icon.isNull()) {
        const QRect box(inner.left(), (height() - m.iconSize) / 2, m.iconSize, m.iconSize);
        // The icon's shape is kept through its alpha and filled with the muted text colour, so
        // icons of any colour look alike. The painter's scope ends before the result is drawn.
        QPixmap mask = m_entry.icon.pixmap(QSize(m.iconSize, m.iconSize), devicePixelRatioF());
        QPixmap tinted(mask.size());
        tinted.setDevicePixelRatio(mask.devicePixelRatio());
        tinted.fill(Qt::transparent);
        {
            QPainter t(&tinted);
            t.drawPixmap(0, 0, mask);
            t.setCompositionMode(QPainter::CompositionMode_SourceIn);
            t.fillRect(tinted.rect(), MailColors::textMuted());
        }
        p.drawPixmap(box, tinted);
    }
    const QRect label = labelRect();
    p.setFont(labelFont());
    p.setPen(MailColors::text());
    // At the width from sizeHint() the label fits whole; in a narrower card it ends in an
    // ellipsis.
    p.drawText(label, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(p.font()).elidedText(m_entry.label, Qt::ElideRight, label.width()));
    if (m_entry.checked) {
        // QRect::right() is left + width - 1, so 1 is added to get the true edge: from 16 with
        // width 168 it returns 183, and a check of 20 spans 164 to 184.
        paintCheck(p, QRectF(inner.right() + 1 - m.checkSize, (height() - m.checkSize) / 2.0, m.checkSize, m.checkSize),
                   MailColors::lavender());
    } else if (m_entry.submenu) {
        paintChevron(p, QRectF(inner.right() + 1 - m.chevronSize, (height() - m.chevronSize) / 2.0, m.chevronSize,
                                m.chevronSize),
                     MailColors::textMuted());
    } else if (!m_entry.shortcut.isEmpty()) {
        p.setFont(shortcutFont());
        p.setPen(MailColors::textFaint());
        p.drawText(inner, Qt::AlignVCenter | Qt::AlignRight, m_entry.shortcut);
    }
}

// The stock icons on a 24-unit grid, drawn with round ends like their rounded icon forms.
namespace {

// Passes a line width of 2.2 in place of the default 2, so the check and the chevron have equal
// weight.
void strokeOnGrid(QPainter& p, const QRectF& box, const QColor& color, std::initializer_list<QPointF> points)
{
    glyphs::strokeOnGrid(p, box, color, points, 2.2);
}

}  // namespace

void MailMenuRow::paintCheck(QPainter& p, const QRectF& box, const QColor& color)
{
    // Both strokes run at 45 degrees: 4.5 across and 4.5 down, then 9.5 across and 9.5 up, since y
    // grows downwards.
    strokeOnGrid(p, box, color, {{5, 12.5}, {9.5, 17}, {19, 7.5}});
}

void MailMenuRow::paintChevron(QPainter& p, const QRectF& box, const QColor& color)
{
    // The tip lies at y = 12, halfway down the grid, with both arms 5.5 across and 5.5 high.
    strokeOnGrid(p, box, color, {{9.5, 6.5}, {15, 12}, {9.5, 17.5}});
}

void MailMenuRow::paintMoreVertical(QPainter& p, const QRectF& box, const QColor& color)
{
    // Only the width sets the scale, so the box should be square. A box of 48 gives s = 2: dots of
    // radius 4 at heights 12, 24 and 36. MailMenuButton uses this too, and save/restore leaves its
    // painter as it was.
    const double s = box.width() / 24.0;
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (const double y : {6.0, 12.0, 18.0})
        p.drawEllipse(box.topLeft() + QPointF(12 * s, y * s), 2 * s, 2 * s);
    p.restore();
}
