/*
 * Lets the user drag toolbar actions into a new order and switch two of them on or off. The strip
 * turns mouse events into a pair of indexes for the store's move, and the switch rows call its
 * setEnabled. When the store signals a change, the settings widget waits for the next turn of the
 * event loop, throws its body away and builds a new one from the store. The store is held by
 * QPointer and tested before use, so the widgets can be built without one or outlive it.
 */
#include "settings/phone_reader_action_settings.h"

#include "platform/async.h"
#include "settings/settings_card.h"
#include "settings/settings_font.h"
#include "settings/settings_switch_row.h"
#include "theme/mail_colors.h"
#include "widgets/painted_text.h"
#include "widgets/reader_action_glyphs.h"

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

// ---- ReaderActionCell

ReaderActionCell::ReaderActionCell(PhoneReaderAction action, QWidget* parent) : QWidget(parent), m_action(action)
{
    setObjectName(QStringLiteral("reorder-") + phoneReaderActionName(action));
    setAccessibleName(phoneReaderActionLabel(action));
    // The strip takes the presses and drags.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ReaderActionCell::setDragged(bool dragged)
{
    if (dragged == m_dragged)
        return;
    m_dragged = dragged;
    if (dragged) {
        // Elevation 6 in the palette's shadow colour.
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(12);
        shadow->setOffset(0, 3);
        shadow->setColor(MailColors::shadow());
        setGraphicsEffect(shadow);
    } else {
        // setGraphicsEffect deletes the effect it replaces, so this both removes and frees the
        // shadow.
        setGraphicsEffect(nullptr);
    }
    update();
}

QFont ReaderActionCell::labelFont() const
{
    const QString label = phoneReaderActionLabel(m_action);
    // Leaves 2 px free at each side of the centred label: a 60 px cell gives 56. The floor of 1
    // keeps the room positive for a cell that has no width yet.
    const double room = qMax(1, width() - 4);
    double size = kLabelSize;
    QFont font = settingsFont(size);
    // Shrunk to fit, never grown.
    while (size > 6 && QFontMetricsF(font).horizontalAdvance(label) > room) {
        // Goes from 12 down to 6 in at most twelve steps. At 6 the loop ends even if the label is
        // still too wide.
        size -= 0.5;
        font = settingsFont(size);
    }
    return font;
}

void ReaderActionCell::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_dragged) {
        p.setPen(Qt::NoPen);
        p.setBrush(MailColors::surfaceRaised());
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kRadius, kRadius);
    }
    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    // Icon, gap and label are centred as one block. With a label line of 17 px it is 27 + 4 + 17 =
    // 48 high, so it starts at 12 in a cell of 72.
    const double block = kIconSize + kGap + metrics.height();
    const double top = (height() - block) / 2;
    const QColor ink = m_action == PhoneReaderAction::reply ? MailColors::lavender() : MailColors::textMuted();
    p.save();
    // The painter is moved to the icon's corner for the glyph alone; the label's rectangle below
    // is in cell coordinates and needs the restore.
    p.translate((width() - kIconSize) / 2.0, top);
    readerActionGlyph(m_action)(p, kIconSize, ink);
    p.restore();
    p.setFont(font);
    p.setPen(MailColors::textMuted());
    p.drawText(QRectF(0, top + kIconSize + kGap, width(), metrics.height()), Qt::AlignHCenter | Qt::AlignTop,
               phoneReaderActionLabel(m_action));
}

// ---- ReaderActionStrip

ReaderActionStrip::ReaderActionStrip(PhoneReaderActions* store, QWidget* parent) : QWidget(parent), m_store(store)
{
    setObjectName(QStringLiteral("reader-action-strip"));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Cells take the store's order, so an index in m_cells is also the index that move expects.
    // The list is read once; later changes in the store show up in a new strip.
    if (store)
        for (PhoneReaderAction action : store->actions())
            m_cells.append(new ReaderActionCell(action, this));
    layoutCells();
}

double ReaderActionStrip::cellWidth() const
{
    return m_cells.isEmpty() ? 0 : double(width()) / double(m_cells.size());
}

void ReaderActionStrip::layoutCells()
{
    const double w = cellWidth();
    for (int i = 0; i < m_cells.size(); ++i) {
        // The dragged cell follows the pointer, so a resize during a drag must not pull it back to
        // its slot.
        if (m_dragging && i == m_pressed)
            continue;
        // Neighbours round the same product for their shared edge, which leaves no gap or overlap.
        // Six cells in 320 px have edges at 0, 53, 107, 160, 213, 267 and 320, so they are 53 or
        // 54 wide.
        const int left = int(std::lround(i * w));
        const int right = int(std::lround((i + 1) * w));
        m_cells[i]->setGeometry(left, 0, right - left, height());
    }
}

int ReaderActionStrip::cellAt(double x) const
{
    const double w = cellWidth();
    // A width of 0 also stands for a strip without cells, so past this point the division and the
    // upper bound below are valid.
    if (w <= 0 || x < 0 || x >= width())
        return -1;
    return qBound(0, int(x / w), int(m_cells.size()) - 1);
}

void ReaderActionStrip::resizeEvent(QResizeEvent*)
{
    layoutCells();
}

void ReaderActionStrip::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // A press outside the cells gives -1, which makes the move and release handlers do nothing.
    // The drag starts with the first move, so a plain click reorders nothing.
    m_pressed = cellAt(event->position().x());
    m_dragging = false;
    // Remembers where the cell was grabbed, so its left edge doesn't jump to the pointer. Pressing
    // at 130 on a cell that starts at 107 gives 23; moving to 200 then puts the cell at 177.
    if (m_pressed >= 0)
        m_grabOffset = event->position().x() - m_cells[m_pressed]->x();
    event->accept();
}

void ReaderActionStrip::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pressed < 0)
        return;
    ReaderActionCell* cell = m_cells[m_pressed];
    if (!m_dragging) {
        m_dragging = true;
        cell->setDragged(true);
        cell->raise();
    }
    // The dragged cell stays inside the strip.
    const double x = qBound(0.0, event->position().x() - m_grabOffset, double(width() - cell->width()));
    cell->move(int(std::lround(x)), 0);
    event->accept();
}

void ReaderActionStrip::mouseReleaseEvent(QMouseEvent* event)
{
    // The state is copied and cleared first. If m_dragging were still set, layoutCells would skip
    // the pressed index and leave the dropped cell between slots.
    const int from = m_pressed;
    const bool dropped = m_dragging;
    m_pressed = -1;
    m_dragging = false;
    event->accept();
    if (from < 0 || !dropped)
        return;
    ReaderActionCell* cell = m_cells[from];
    // The cell's centre picks the slot, not the pointer. In the strip of six, a 54 px cell dropped
    // at 177 has its centre at 204, and 204 / 53.33 gives slot 3.
    const int to = cellAt(cell->x() + cell->width() / 2.0);
    cell->setDragged(false);
    // Shown in its new place at once; the store's change then rebuilds the strip.
    if (to >= 0 && to != from)
        m_cells.move(from, to);
    // Also runs when the slot is unchanged, to bring the cell back to its place.
    layoutCells();
    if (m_store && to >= 0)
        fireAndForget(m_store->move(from, to), QStringLiteral("Moving an email action failed"));
}

// ---- PhoneReaderActionSettings

namespace {

// The box has no parent yet; it gets one when the caller adds it to a widget's layout. Adding the
// child to the box's own layout makes the box its parent.
QWidget* padded(QWidget* child, QMargins margins)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(margins);
    layout->addWidget(child);
    return box;
}

}  // namespace

PhoneReaderActionSettings::PhoneReaderActionSettings(PhoneReaderActions* actions, QWidget* parent)
    : QWidget(parent), m_actions(actions)
{
    setObjectName(QStringLiteral("phone-reader-action-settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (actions)
        connect(actions, &PhoneReaderActions::changed, this, [this] {
            // Deferred: the change may come from a click inside the part being replaced.
            if (m_rebuildScheduled)
                return;
            // Several changes before the timer fires end in one rebuild. The flag is cleared
            // before rebuild runs, so a change raised during it schedules another. With this as
            // the timer's context, nothing runs once the widget is gone.
            m_rebuildScheduled = true;
            QTimer::singleShot(0, this, [this] {
                m_rebuildScheduled = false;
                rebuild();
            });
        });
    rebuild();
}

// Gives nullptr for an action without a switch. A rebuild replaces the rows, so don't keep the
// pointer across a change of the store.
SettingsSwitchRow* PhoneReaderActionSettings::switchRow(PhoneReaderAction action) const
{
    if (action == PhoneReaderAction::block)
        return m_block;
    if (action == PhoneReaderAction::replyAll)
        return m_replyAll;
    return nullptr;
}

void PhoneReaderActionSettings::rebuild()
{
    // Takes the old strip, rows and error text with it. The member pointers to them dangle until
    // they are set again below, so nothing in between may read them.
    delete m_body;
    m_body = new QWidget(this);
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* hint = new PaintedText(13, 400, &MailColors::textMuted);
    hint->setObjectName(QStringLiteral("reader-actions-hint"));
    hint->setMaxLines(0);
    hint->setText(QStringLiteral("Drag the icons to reorder the toolbar in an email."));
    column->addWidget(padded(hint, QMargins(4, 0, 4, 10)));

    m_strip = new ReaderActionStrip(m_actions);
    const QList<PhoneReaderAction> current = m_actions ? m_actions->actions() : QList<PhoneReaderAction>{};
    // The switch callbacks hold this guarded copy instead of the widget; once the store is
    // destroyed a switch does nothing.
    QPointer<PhoneReaderActions> store = m_actions;
    const auto switchFor = [&](PhoneReaderAction action) {
        auto* row = new SettingsSwitchRow(phoneReaderActionLabel(action), std::nullopt, readerActionGlyph(action),
                                          nullptr, current.contains(action), [store, action](bool on) {
                                              if (store)
                                                  fireAndForget(store->setEnabled(action, on),
                                                                QStringLiteral("Switching an email action failed"));
                                          });
        row->setObjectName(QStringLiteral("show-") + phoneReaderActionName(action));
        return row;
    };
    m_block = switchFor(PhoneReaderAction::block);
    m_replyAll = switchFor(PhoneReaderAction::replyAll);
    column->addWidget(new SettingsCard({m_strip, m_block, m_replyAll}));

    m_error = new PaintedText(13, 400, &MailColors::errorText);
    m_error->setObjectName(QStringLiteral("reader-actions-error"));
    m_error->setMaxLines(0);
    const std::optional<QString> error = m_actions ? m_actions->error() : std::nullopt;
    m_error->setText(error.value_or(QString()));
    // The box is hidden rather than the text, so its 8 px top margin takes no room while there is
    // no error.
    QWidget* errorBox = padded(m_error, QMargins(4, 8, 4, 0));
    errorBox->setVisible(error.has_value());
    column->addWidget(errorBox);

    layout()->addWidget(m_body);
}
