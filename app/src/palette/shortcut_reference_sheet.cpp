/*
 * Shows the table from tavrinShortcuts() as a two-column painted grid inside a rounded, scrolling
 * modal sheet. The grid keeps no state: positions, key caps and elided texts are computed from a
 * cell's index and the current width, so painting and the query methods share one calculation. The
 * sheet builds its header and scroll area once and turns unmodified navigation keys into moves of
 * the scroll bar. showShortcutReference pushes the sheet as an overlay route and suspends until
 * that route delivers its result.
 */
#include "palette/shortcut_reference_sheet.h"

#include "widgets/palette_field.h"
#include "palette/key_cap_painting.h"
#include "theme/mail_colors.h"
#include "widgets/avatar_painting.h"
#include "widgets/focus_once_shown.h"
#include "widgets/glyph_button.h"
#include "widgets/mail_glyphs.h"
#include "widgets/modal_overlay.h"
#include "widgets/navigator.h"
#include "widgets/tavrin_shortcuts.h"
#include "widgets/thin_scroll_bar.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace {

QFont actionFont()
{
    // Shared by eliding and painting; if one of them used another font, the measured width would
    // no longer fit the drawn text.
    return avatar::fontAt(QGuiApplication::font(), 13, 400);
}

QString colorCss(const QColor& c)
{
    // HexArgb keeps the alpha channel, so a translucent theme colour stays translucent in the
    // style sheet.
    return QStringLiteral("color: %1;").arg(c.name(QColor::HexArgb));
}

}  // namespace

// ------------------------------------------------------------------ grid

ShortcutReferenceGrid::ShortcutReferenceGrid(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("shortcut-reference-grid"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The height is settled once from the row count, which works because heightForWidth ignores
    // its argument.
    setFixedHeight(heightForWidth(ShortcutReferenceSheet::kWidth));
}

int ShortcutReferenceGrid::cellCount() const
{
    return int(tavrinShortcuts().size());
}

int ShortcutReferenceGrid::heightForWidth(int) const
{
    // Rounds up so that an odd last cell gets its own line: 7 cells give (7 + 1) / 2 = 4 lines and
    // a height of 2 * 18 + 4 * 44 = 212.
    const int lines = (cellCount() + 1) / 2;
    return 2 * kMargin + lines * kCellHeight;
}

QSize ShortcutReferenceGrid::sizeHint() const
{
    return {ShortcutReferenceSheet::kWidth, heightForWidth(ShortcutReferenceSheet::kWidth)};
}

QRect ShortcutReferenceGrid::cellRect(int index) const
{
    const int columnWidth = (width() - 2 * kMargin - kColumnGap) / 2;
    const int column = index % 2;
    const int line = index / 2;
    return {kMargin + column * (columnWidth + kColumnGap), kMargin + line * kCellHeight, columnWidth, kCellHeight};
}

QRectF ShortcutReferenceGrid::keyCapRect(int index) const
{
    // The cap's width follows its key text, so the room left for the action differs from row to
    // row.
    const QRectF cell = cellRect(index);
    const QSizeF cap = keycap::size(shownKeys(index));
    return {cell.right() + 1 - cap.width(), cell.center().y() - cap.height() / 2, cap.width(), cap.height()};
}

QString ShortcutReferenceGrid::shownKeys(int index) const
{
    // Caps are measured and painted from this same text. The index must lie within the table.
    return platformKeys(tavrinShortcuts().at(index).keys);
}

QString ShortcutReferenceGrid::shownAction(int index) const
{
    // The key cap is never cut: the action gets what is left, 12 px clear of it.
    const double room = keyCapRect(index).left() - cellRect(index).left() - 12;
    // In a narrow grid the cap can leave less than nothing, hence the clamp to zero.
    return QFontMetricsF(actionFont()).elidedText(tavrinShortcuts().at(index).action, Qt::ElideRight,
                                                  std::max(0.0, room));
}

QColor ShortcutReferenceGrid::actionColor(int index) const
{
    return tavrinShortcuts().at(index).supported ? MailColors::text() : MailColors::textFaint();
}

void ShortcutReferenceGrid::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QList<TavrinShortcut>& rows = tavrinShortcuts();
    // Only lines near the exposed rectangle are drawn. A top of 150 gives (150 - 18) / 44 = 3;
    // doubling after the integer division lands on cell 6, the left cell of that line.
    const int first = std::max(0, (event->rect().top() - kMargin) / kCellHeight * 2);
    // Reaches one line past the bottom edge, then stops at the table's end. An empty table gives
    // -1 and the loop does not run.
    const int last = std::min(int(rows.size()) - 1, ((event->rect().bottom() - kMargin) / kCellHeight + 1) * 2 + 1);
    for (int i = first; i <= last; ++i) {
        const QRect cell = cellRect(i);
        const QRectF cap = keyCapRect(i);
        p.setFont(actionFont());
        p.setPen(actionColor(i));
        p.drawText(QRectF(cell.left(), cell.top(), cap.left() - cell.left() - 12, cell.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, shownAction(i));
        keycap::paint(p, cap, shownKeys(i), rows.at(i).supported);
    }
}

// ------------------------------------------------------------------ sheet

ShortcutReferenceSheet::ShortcutReferenceSheet(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("shortcut-reference"));
    // Keeps the corners outside the rounded rectangle of paintEvent see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    // A maximum rather than a fixed size lets the sheet shrink; the scroll area, the only
    // stretching item in the column, then gives up the height.
    setMaximumSize(kWidth, kHeight);
    // The sheet itself must hold the focus for keyPressEvent to be called; the scroll area below
    // refuses focus for the same reason.
    setFocusPolicy(Qt::StrongFocus);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(24, 18, 12, 14);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    auto* title = new QLabel(QStringLiteral("Keyboard shortcuts"), this);
    title->setObjectName(QStringLiteral("shortcut-reference-title"));
    title->setFont(avatar::fontAt(QGuiApplication::font(), 22, 700));
    title->setStyleSheet(colorCss(MailColors::text()));
    titles->addWidget(title);
    auto* subtitle = new QLabel(QStringLiteral("Every shortcut · the ones Mirl Mail has are highlighted"), this);
    subtitle->setFont(avatar::fontAt(QGuiApplication::font(), 13, 400));
    subtitle->setStyleSheet(colorCss(MailColors::textMuted()));
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    auto* close = new GlyphButton(glyphs::cross, 20, QSize(36, 36), 18, this);
    close->setObjectName(QStringLiteral("shortcut-reference-close"));
    close->setHint(QStringLiteral("Close"));
    // Closes the route instead of hiding the widget, because showShortcutReference waits for the
    // route's result.
    connect(close, &QAbstractButton::clicked, this, [this] { Navigator::closeRouteOf(this); });
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);

    column->addWidget(new DividerLine(this));

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("shortcut-reference-scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The grid follows the viewport's width and its columns narrow with it, so the horizontal bar
    // can stay off.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    styleThinScrollBar(m_scroll->verticalScrollBar());
    m_grid = new ShortcutReferenceGrid;
    // setWidget takes ownership of the parentless grid and switches its background filling on, so
    // the reset below has to come after this call.
    m_scroll->setWidget(m_grid);
    // The sheet's own rounded surface shows through.
    m_grid->setAutoFillBackground(false);
    column->addWidget(m_scroll, 1);
}

void ShortcutReferenceSheet::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(MailColors::surface());
    p.drawRoundedRect(QRectF(rect()), 16, 16);
}

void ShortcutReferenceSheet::keyPressEvent(QKeyEvent* event)
{
    QScrollBar* bar = m_scroll->verticalScrollBar();
    // The keypad flag is ignored so that arrow and paging keys of the number pad work too. With
    // any other modifier the key becomes 0, which no case matches, and the press goes to the base
    // class.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    switch (plain ? event->key() : 0) {
    case Qt::Key_Down:
        // One step is one grid line of 44 px; setValue clamps at both ends of the range.
        bar->setValue(bar->value() + ShortcutReferenceGrid::kCellHeight);
        break;
    case Qt::Key_Up:
        bar->setValue(bar->value() - ShortcutReferenceGrid::kCellHeight);
        break;
    case Qt::Key_PageDown:
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        break;
    case Qt::Key_PageUp:
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        break;
    case Qt::Key_Home:
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        break;
    case Qt::Key_End:
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

QCoro::Task<> showShortcutReference(QWidget* context)
{
    Navigator* navigator = Navigator::of(context);
    // Without a navigator nothing is opened and the task completes at once.
    if (!navigator)
        co_return;
    auto* sheet = new ShortcutReferenceSheet;
    auto* overlay = new ModalOverlay(sheet, std::nullopt, Qt::AlignCenter, QMargins(28, 28, 28, 28));
    NavigatorRoute* route = navigator->pushOverlay(overlay);
    // Scrolling by keyboard depends on this, since key presses go to the focused widget.
    requestFocusOnceShown(context, sheet);
    auto closing = route->result();
    // Nothing after the wait uses the route or the sheet, which may be gone once the overlay has
    // closed.
    co_await closing;
}
