/*
 * Shows a filterable list of commands over the current screen and runs the chosen one. Typing goes
 * through filterChanged, which rebuilds m_visible, a list of indexes into m_commands, and hands
 * the matching commands to the model; row numbers therefore refer to m_visible. The arrow keys
 * reach move through the event filter, and Enter or a click ends in run, which closes the route
 * before it calls the action. The highlight lives in the palette, and the model and delegate ask
 * for it while painting. showCommandPalette puts it all in an overlay and waits for it to close.
 */
#include "palette/command_palette.h"

#include "widgets/palette_field.h"
#include "palette/key_cap_painting.h"
#include "widgets/palette_overlay.h"
#include "theme/mail_colors.h"
#include "widgets/avatar_painting.h"
#include "widgets/focus_once_shown.h"
#include "widgets/mail_glyphs.h"
#include "widgets/navigator.h"
#include "widgets/painted_icon.h"
#include "widgets/tavrin_shortcuts.h"
#include "widgets/thin_scroll_bar.h"

#include <QAbstractListModel>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

// The visible commands as list rows: title, shown key text and the row's key.
class PaletteCommandModel : public QAbstractListModel
{
public:
    enum Role { KeyTextRole = Qt::UserRole + 1, RowKeyRole, HighlightedRole };

    PaletteCommandModel(const CommandPalette* palette, QObject* parent) : QAbstractListModel(parent), m_palette(palette)
    {
    }

    void setRows(QList<PaletteCommand> rows)
    {
        // The reset makes the view drop its old indexes; the rows may be swapped only between the
        // two calls.
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }

    // The list is flat, so a valid parent, meaning a row, has no children.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_rows.size())
            return {};
        const PaletteCommand& command = m_rows.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
            return command.title;
        case KeyTextRole:
            return command.keyHint.isEmpty() ? QString() : platformKeys(command.keyHint);
        case RowKeyRole:
            return QStringLiteral("command-palette-row-") + QString::number(index.row());
        case HighlightedRole:
            // Asked from the palette each time and not stored, so moving the highlight needs a
            // repaint but no model change.
            return index.row() == m_palette->highlightedIndex();
        default:
            return {};
        }
    }

private:
    const CommandPalette* m_palette;
    QList<PaletteCommand> m_rows;
};

namespace {

QFont titleFont()
{
    return avatar::fontAt(QGuiApplication::font(), 14, 500);
}

// A row: the title, and the key cap at its end when there is a hint.
class CommandRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // move() works out scroll positions as row number times kRowHeight, so the rows must
        // really have this height.
        return {option.rect.width(), CommandPalette::kRowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF row = option.rect;
        if (index.data(PaletteCommandModel::HighlightedRole).toBool()) {
            QColor fill = MailColors::lavender();
            fill.setAlphaF(0.16f);
            QPainterPath path;
            path.addRoundedRect(row, 10, 10);
            painter->fillPath(path, fill);
        }
        const QString key = index.data(PaletteCommandModel::KeyTextRole).toString();
        // Laid out from the right: in a row from 0 to 400 with a cap 40 wide, the cap spans 348 to
        // 388, right becomes 336, and the title gets 324 from x = 12. Without a cap the title runs
        // up to 388.
        double right = row.right() - 12;
        if (!key.isEmpty()) {
            const QSizeF cap = keycap::size(key);
            const QRectF box(right - cap.width(), row.center().y() - cap.height() / 2, cap.width(), cap.height());
            keycap::paint(*painter, box, key, true);
            right = box.left() - 12;
        }
        painter->setFont(titleFont());
        painter->setPen(MailColors::text());
        // A wide cap in a narrow row could make the width negative, so it stops at zero.
        const QRectF text(row.left() + 12, row.top(), std::max(0.0, right - row.left() - 12), row.height());
        const QString title = QFontMetricsF(titleFont()).elidedText(index.data().toString(), Qt::ElideRight,
                                                                     text.width());
        painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft, title);
        painter->restore();
    }
};

}  // namespace

CommandPalette::CommandPalette(QList<PaletteCommand> commands, QWidget* parent)
    : QWidget(parent), m_commands(std::move(commands))
{
    setObjectName(QStringLiteral("command-palette"));
    setAttribute(Qt::WA_TranslucentBackground);
    setMaximumWidth(kWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_field = addPaletteField(column, this, kFieldHeight, glyphs::bolt, QStringLiteral("command-palette-input"),
                              QStringLiteral("Type a command…"));

    // The 8 px around the rows stay clear of them; the rows scroll inside.
    m_listArea = new QWidget(this);
    auto* areaLayout = new QVBoxLayout(m_listArea);
    areaLayout->setContentsMargins(kListMargin, kListMargin, kListMargin, kListMargin);
    m_list = new QListView(m_listArea);
    m_list->setObjectName(QStringLiteral("command-palette-list"));
    m_list->setFrameShape(QFrame::NoFrame);
    // The list takes no focus, so typing and the arrow keys stay with the filter field while rows
    // are clicked.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setUniformItemSizes(true);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view's own selection is off because the delegate draws the highlight from
    // HighlightedRole.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAttribute(Qt::WA_TranslucentBackground);
    m_list->viewport()->setCursor(Qt::PointingHandCursor);
    styleThinScrollBar(m_list->verticalScrollBar());
    m_model = new PaletteCommandModel(this, this);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new CommandRowDelegate(m_list));
    areaLayout->addWidget(m_list);
    column->addWidget(m_listArea);

    connect(m_field, &QLineEdit::textChanged, this, &CommandPalette::filterChanged);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) { run(index.row()); });
    // Focus given to the palette as a whole lands in the filter field.
    setFocusProxy(m_field);
    // No text has changed yet, so the first fill is done by hand. It uses the field, the list area
    // and the model, so it has to come after they are created.
    filterChanged();
}

CommandPalette::~CommandPalette() = default;

QList<PaletteCommand> CommandPalette::visible() const
{
    QList<PaletteCommand> out;
    // Keeps the order of m_visible, so row n of the model is the command that run(n) starts.
    for (int i : m_visible)
        out.append(m_commands.at(i));
    return out;
}

int CommandPalette::listAreaHeight() const
{
    // At least one row is kept even with no match, which leaves room for the message in
    // paintEvent; beyond kMaxRows the list scrolls.
    const int rows = std::clamp(int(m_visible.size()), 1, kMaxRows);
    return rows * kRowHeight + 2 * kListMargin;
}

QRect CommandPalette::rowRect(int index) const
{
    // The result is in viewport coordinates and shifts as the list scrolls.
    return m_list->visualRect(m_model->index(index, 0));
}

QSize CommandPalette::sizeHint() const
{
    return {kWidth, kFieldHeight + 1 + listAreaHeight()};
}

void CommandPalette::filterChanged()
{
    // Surrounding blanks and case are ignored, and the text may match anywhere in a title. Matches
    // stay in the order of m_commands, without ranking.
    const QString filter = m_field->text().trimmed().toLower();
    m_visible.clear();
    for (int i = 0; i < m_commands.size(); ++i)
        if (filter.isEmpty() || m_commands.at(i).title.toLower().contains(filter))
            m_visible.append(i);
    // The old highlight could lie past the end of the shorter list, so it returns to the first row
    // before the model is refilled.
    m_highlighted = 0;
    m_model->setRows(visible());
    m_listArea->setFixedHeight(listAreaHeight());
    m_list->verticalScrollBar()->setValue(0);
    // sizeHint depends on the number of matches, so the layout has to ask again; the repaint adds
    // or removes the empty message.
    updateGeometry();
    update();
}

void CommandPalette::move(int step)
{
    const int count = int(m_visible.size());
    if (count == 0)
        return;
    // Stops at both ends and does not wrap around.
    m_highlighted = std::clamp(m_highlighted + step, 0, count - 1);
    m_list->viewport()->update();
    // The margin sits outside the scrolled rows here, so "8 px to spare"
    // is the row against the viewport's own edge.
    QScrollBar* bar = m_list->verticalScrollBar();
    const int top = m_highlighted * kRowHeight;
    const int offset = bar->value();
    const int view = m_list->viewport()->height();
    // Scrolls just far enough to show the whole row. With rows of 40 px, a view of 200 and offset
    // 0, row 5 starts at 200 and ends at 240, past the view, so the target is 40; a row already in
    // full view leaves the offset alone.
    int target = offset;
    if (offset > top)
        target = top;
    else if (top + kRowHeight > offset + view)
        target = top + kRowHeight - view;
    bar->setValue(std::clamp(target, 0, bar->maximum()));
}

void CommandPalette::runHighlighted()
{
    if (m_visible.isEmpty())
        return;
    run(std::clamp(m_highlighted, 0, int(m_visible.size()) - 1));
}

void CommandPalette::run(int index)
{
    // index is a row of the filtered list; the lookup below turns it into a position in
    // m_commands.
    if (index < 0 || index >= m_visible.size())
        return;
    // The palette goes first, so the action finds the screen as it was.
    const std::function<void()> action = m_commands.at(m_visible.at(index)).action;
    // action is a local copy, so it can still be called if closing the route destroys this
    // palette. For the same reason no member is used from here on.
    Navigator::closeRouteOf(this, QVariant(index));
    // Calling an empty std::function would throw, so a command without an action just closes the
    // palette.
    if (action)
        action();
}

bool CommandPalette::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The keypad's Enter key carries the keypad modifier, so that one is masked out.
        // Combinations with Shift, Ctrl or the like are passed on and do not steer the list.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return QWidget::eventFilter(watched, event);
        switch (key->key()) {
        case Qt::Key_Down:
            move(1);
            // Returning true consumes the key, so the line edit does not act on it as well.
            return true;
        case Qt::Key_Up:
            move(-1);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            runHighlighted();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CommandPalette::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(MailColors::line(), 1));
    p.setBrush(MailColors::surface());
    // The half-pixel inset keeps the 1 px outline inside the widget, where it would otherwise be
    // cut at the edges.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    if (!m_visible.isEmpty())
        return;
    // The one empty row says why it is empty.
    const QRect row = m_listArea->geometry().adjusted(kListMargin + 12, kListMargin, -kListMargin - 12, -kListMargin);
    // The extra 12 px in the rectangle above match the delegate's title inset, so the message
    // starts where a title would.
    p.setFont(titleFont());
    p.setPen(MailColors::textMuted());
    p.drawText(row, Qt::AlignVCenter | Qt::AlignLeft, kNoMatch);
}

QCoro::Task<> showCommandPalette(QWidget* context, QList<PaletteCommand> commands)
{
    Navigator* navigator = Navigator::of(context);
    // Without a navigator there is nowhere to show the palette, so the task finishes at once and
    // no command runs.
    if (!navigator)
        co_return;
    auto* palette = new CommandPalette(std::move(commands));
    QColor scrim = MailColors::scrim();
    scrim.setAlphaF(0.48f);
    auto* overlay = new PaletteOverlay(palette, scrim, -0.52, 32);
    NavigatorRoute* route = navigator->pushOverlay(overlay);
    requestFocusOnceShown(context, palette->filterField());
    auto closing = route->result();
    // The row number passed on closing is dropped, since run calls the action itself. Nothing
    // after this uses context, which may be gone by the time the task resumes.
    co_await closing;
}
