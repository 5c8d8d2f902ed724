/*
 * Lays out, paints and handles input for the list of calendars with check boxes, and for the side
 * panel that scrolls it. Controller data is sorted into groups, and rebuild() flattens these into
 * rows with fixed rectangles; painting, hit testing and keyboard movement all read those same
 * rows. A click or key does not alter a check box directly: it asks the controller to change
 * visibility, and the controller's changed signal leads back to rebuild(). Collapsed groups and
 * the highlight are remembered by key, so they survive each rebuild. Keys the list does not use
 * travel up to the panel, which closes on Escape.
 */
#include "calendar/calendar_list.h"

#include "calendar/calendar_controller.h"
#include "calendar/calendar_painting.h"
#include "platform/async.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/glyph_button.h"
#include "widgets/mail_glyphs.h"
#include "widgets/touch_scroll.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kRowHeight = 40;
constexpr int kHeaderHeight = 36;
constexpr int kHeadingText = 18;
constexpr double kBox = 18;

// Turns one 0 .. 255 sRGB component into linear light between 0 and 1, as the luminance sum in
// darkColour() needs. Near black the curve is a straight line, above that a power.
double channel(int c)
{
    const double v = c / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

}  // namespace

CalendarList::CalendarList(CalendarController* controller, QList<CalendarAccountEntry> accounts, bool autofocus,
                           QMargins insets, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_accounts(std::move(accounts)), m_autofocus(autofocus),
      m_insets(insets)
{
    setObjectName(QStringLiteral("calendar-list"));
    setAccessibleName(QStringLiteral("Calendar list"));
    setFocusPolicy(autofocus ? Qt::StrongFocus : Qt::NoFocus);
    setMouseTracking(false);
    if (m_controller) {
        connect(m_controller, &CalendarController::changed, this, &CalendarList::rebuild);
        // The load is not waited for, so the first rebuild() below works with whatever the
        // controller already knows and may show only the message row.
        fireAndForget(m_controller->loadCalendarLists(), QStringLiteral("Could not load the calendar lists"));
    }
    rebuild();
}

bool CalendarList::darkColour(QRgb colour)
{
    const double l = 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour))
                     + 0.0722 * channel(qBlue(colour));
    // The limit falls at a luminance of about 0.337. Pure red has 0.2126, giving 0.2626 squared =
    // 0.069, so its mark is white; pure green has 0.7152, giving 0.586, so its mark is dark.
    return (l + 0.05) * (l + 0.05) <= 0.15;
}

QList<CalendarList::Group> CalendarList::groupsFor(const CalendarController& controller,
                                                   const QList<CalendarAccountEntry>& accounts)
{
    QList<Group> groups;
    for (const CalendarAccountEntry& account : accounts) {
        const QList<MailCalendar> calendars = controller.knownCalendars(account.id);
        for (const bool mine : {true, false}) {
            Group group;
            group.account = account.id;
            group.key = account.id + (mine ? QStringLiteral("/mine") : QStringLiteral("/other"));
            group.title = mine ? QStringLiteral("My calendars") : QStringLiteral("Other calendars");
            for (const MailCalendar& c : calendars) {
                // The same test is compared with true and then with false, so a calendar lands in
                // exactly one of its account's two groups.
                if ((c.owned || c.primary) == mine)
                    group.items.append(c);
            }
            // Empty groups are dropped, so no header stands without calendars and an empty result
            // means that no calendar is known for these accounts.
            if (!group.items.isEmpty())
                groups.append(group);
        }
    }
    return groups;
}

// Recomputes all rows from the controller, with y as the running top edge of the next row. It must
// run after anything that changes the groups, the collapsed set, visibility or the width, because
// the other methods trust the stored rectangles.
void CalendarList::rebuild()
{
    m_groups = m_controller ? groupsFor(*m_controller, m_accounts) : QList<Group>();
    m_rows.clear();
    const double left = m_insets.left();
    const double width = std::max(0, this->width() - m_insets.left() - m_insets.right());
    double y = m_insets.top();
    if (m_groups.isEmpty()) {
        Row row;
        row.kind = Row::message;
        row.text = m_controller && m_controller->lastError() ? *m_controller->lastError()
                                                             : QStringLiteral("Loading calendars…");
        row.rect = QRectF(left, y, width, kRowHeight);
        m_rows.append(row);
        y += kRowHeight;
    }
    QString previousAccount;
    for (const Group& group : std::as_const(m_groups)) {
        // Account headings appear only when there are at least two accounts, and once per account:
        // groupsFor() keeps an account's groups next to each other, so comparing with the previous
        // group is enough.
        if (m_accounts.size() >= 2 && group.account != previousAccount) {
            const double above = m_rows.isEmpty() ? 4 : 18;
            Row heading;
            heading.kind = Row::heading;
            for (const CalendarAccountEntry& a : std::as_const(m_accounts)) {
                if (a.id == group.account)
                    heading.text = a.label;
            }
            heading.rect = QRectF(left, y + above, width, kHeadingText);
            m_rows.append(heading);
            y += above + kHeadingText;
        }
        previousAccount = group.account;
        Row header;
        header.kind = Row::header;
        header.text = group.title;
        header.key = group.key;
        header.rect = QRectF(left, y, width, kHeaderHeight);
        m_rows.append(header);
        y += kHeaderHeight;
        // The header row has already been added, so a collapsed group can still be clicked open.
        // Its calendars get no rows and are therefore out of reach of the mouse and keyboard too.
        if (m_collapsed.contains(group.key))
            continue;
        for (const MailCalendar& c : group.items) {
            Row row;
            row.kind = Row::calendar;
            row.text = c.name;
            row.key = c.key();
            row.item = c;
            // The controller needs no check here, since without one there are no groups. The value
            // is a snapshot that holds until the next rebuild.
            row.shown = m_controller->isShown(c);
            row.rect = QRectF(left, y, width, kRowHeight);
            m_rows.append(row);
            y += kRowHeight;
        }
    }
    // With one account, no top inset, a bottom inset of 12 and one open group of three calendars,
    // this is 36 + 3 * 40 + 12 = 168.
    const int height = int(std::ceil(y)) + m_insets.bottom();
    // Changing the minimum height can resize the widget and so call rebuild() again. The height
    // does not depend on the width, so the second pass finds it unchanged and the cycle ends.
    if (height != m_height) {
        m_height = height;
        setMinimumHeight(height);
        updateGeometry();
    }
    update();
}

// Only headers and calendars can be looked up; a calendar inside a collapsed group has no row and
// gives nullopt.
std::optional<QRectF> CalendarList::elementRect(const QString& key) const
{
    for (const Row& row : m_rows) {
        if ((row.kind == Row::header && key == QStringLiteral("calendar-group-") + row.key)
            || (row.kind == Row::calendar && key == QStringLiteral("calendar-toggle-") + row.key))
            return row.rect;
    }
    return std::nullopt;
}

QSize CalendarList::sizeHint() const
{
    return {CalendarListPanel::kWidth, m_height};
}

QList<MailCalendar> CalendarList::reachable() const
{
    QList<MailCalendar> out;
    for (const Row& row : m_rows) {
        if (row.kind == Row::calendar)
            out.append(row.item);
    }
    return out;
}

void CalendarList::moveHighlight(int delta)
{
    const QList<MailCalendar> items = reachable();
    if (items.isEmpty())
        return;
    int index = -1;
    for (int i = 0; i < items.size(); ++i) {
        if (m_highlight && items.at(i).key() == *m_highlight)
            index = i;
    }
    // Without a highlight, or when the highlighted calendar has no row now, moving down starts at
    // the first calendar and moving up at the last. Otherwise the index stops at either end and
    // does not wrap.
    if (index < 0)
        index = delta > 0 ? 0 : int(items.size()) - 1;
    else
        index = std::clamp(index + delta, 0, int(items.size()) - 1);
    m_highlight = items.at(index).key();
    update();
}

void CalendarList::toggleHighlighted()
{
    if (!m_highlight || !m_controller)
        return;
    // The search covers visible rows only, so a highlight left inside a collapsed group toggles
    // nothing. The current state is asked of the controller, not read from the row snapshot.
    for (const MailCalendar& c : reachable()) {
        if (c.key() == *m_highlight) {
            toggle(c, !m_controller->isShown(c));
            return;
        }
    }
}

void CalendarList::toggleGroup(const QString& groupKey)
{
    // remove() returns true when the key was present, so one call either expands the group or,
    // failing that, marks it collapsed.
    if (!m_collapsed.remove(groupKey))
        m_collapsed.insert(groupKey);
    rebuild();
}

void CalendarList::toggle(const MailCalendar& calendar, bool shown)
{
    if (m_controller)
        fireAndForget(m_controller->setShown(calendar, shown), QStringLiteral("Could not change a calendar"));
}

void CalendarList::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    rebuild();
    if (!m_autofocus || m_focusTaken)
        return;
    // Set before the timer fires, so hiding and showing the widget again does not queue a second
    // focus request or take focus back later.
    m_focusTaken = true;
    // After the first frame, and only while still on screen.
    QPointer<CalendarList> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->isVisible())
            self->setFocus(Qt::OtherFocusReason);
    });
}

void CalendarList::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    rebuild();
}

void CalendarList::keyPressEvent(QKeyEvent* event)
{
    // Keypad and Shift are masked out so that keypad Enter and shifted keys still work; a
    // combination with Ctrl, Alt or Meta is left to the parent.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (!m_autofocus || mods != Qt::NoModifier) {
        event->ignore();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Down:
        moveHighlight(1);
        return;
    case Qt::Key_Up:
        moveHighlight(-1);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        toggleHighlighted();
        return;
    default:
        event->ignore();
    }
}

// Account headings and the message row do not count as hits, so clicking them does nothing.
int CalendarList::rowAt(QPointF pos) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        const Row& row = m_rows.at(i);
        if ((row.kind == Row::header || row.kind == Row::calendar) && row.rect.contains(pos))
            return i;
    }
    return -1;
}

void CalendarList::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton ? rowAt(event->position()) : -1;
}

void CalendarList::mouseReleaseEvent(QMouseEvent* event)
{
    const int index = rowAt(event->position());
    // The pressed row is cleared before any early return, so a press cannot carry over to a later
    // release. A click counts only when press and release hit the same row; dragging off it
    // cancels.
    const int pressed = std::exchange(m_pressed, -1);
    if (event->button() != Qt::LeftButton || index < 0 || index != pressed)
        return;
    // A copy is needed: toggleGroup() rebuilds and clears m_rows while still using the key passed
    // to it, which a reference into the list would leave dangling.
    const Row row = m_rows.at(index);
    if (row.kind == Row::header)
        toggleGroup(row.key);
    else
        toggle(row.item, !row.shown);
}

void CalendarList::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont body = calpaint::pixelFont(14, 400);
    const QFont header = calpaint::pixelFont(13, 600);
    const QFont heading = calpaint::pixelFont(12.5, 500);
    for (const Row& row : std::as_const(m_rows)) {
        const QRectF r = row.rect;
        switch (row.kind) {
        case Row::message:
        case Row::heading: {
            p.setFont(row.kind == Row::heading ? heading : body);
            p.setPen(MailColors::textMuted());
            const QRectF text = r.adjusted(16, 0, -16, 0);
            p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                       QFontMetricsF(p.font()).elidedText(row.text, Qt::ElideRight, text.width()));
            break;
        }
        case Row::header: {
            p.setFont(header);
            p.setPen(MailColors::textMuted());
            const bool open = !m_collapsed.contains(row.key);
            p.save();
            // The origin moves to the centre of the 16-pixel glyph, turns there, then steps back
            // by half its size. This order makes the chevron spin in place, pointing down when the
            // group is open.
            p.translate(r.left() + 16 + 8, r.center().y());
            if (open)
                p.rotate(90);
            p.translate(-8, -8);
            glyphs::chevronRight(p, 16, MailColors::textMuted());
            p.restore();
            p.drawText(r.adjusted(16 + 16 + 8, 0, -16, 0), Qt::AlignVCenter | Qt::AlignLeft, row.text);
            break;
        }
        case Row::calendar: {
            if (m_highlight && *m_highlight == row.key) {
                p.setPen(Qt::NoPen);
                p.setBrush(MailColors::surfaceSoft());
                p.drawRoundedRect(r.adjusted(8, 2, -8, -2), 8, 8);
            }
            const QColor colour = QColor::fromRgb(row.item.color);
            const QRectF box(r.left() + 18, r.center().y() - kBox / 2, kBox, kBox);
            p.setPen(QPen(colour, 2));
            p.setBrush(row.shown ? QBrush(colour) : QBrush(Qt::NoBrush));
            // A 2-pixel pen straddles its path, so insetting by 1 keeps the outer edge of the
            // stroke exactly on the 18-pixel box.
            p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 3, 3);
            if (row.shown) {
                QColor mark = darkColour(row.item.color) ? QColor(Qt::white) : QColor(0, 0, 0, 222);
                p.save();
                p.translate(box.topLeft());
                glyphs::checkMark(p, kBox, mark);
                p.restore();
            }
            p.setFont(body);
            p.setPen(row.shown ? MailColors::text() : MailColors::textMuted());
            // The text starts at 18 + 18 + 12 = 48 pixels: left margin, box and gap.
            const QRectF text = r.adjusted(18 + kBox + 12, 0, -16, 0);
            p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                       QFontMetricsF(body).elidedText(row.text, Qt::ElideRight, text.width()));
            break;
        }
        }
    }
}

// ------------------------------------------------------------------ panel

CalendarListPanel::CalendarListPanel(CalendarController* controller, QList<CalendarAccountEntry> accounts,
                                     std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("calendar-list-panel"));
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 14, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 0, 12, 0);
    auto* title = new QLabel(QStringLiteral("Calendars"), this);
    QFont titleFont = calpaint::pixelFont(20 * 4.0 / 3.0, 600);
    titleFont.setPointSizeF(20);
    title->setFont(titleFont);
    header->addWidget(title, 1);
    auto* close = new GlyphButton(&glyphs::cross, 18, QSize(32, 32), 8, this);
    close->setObjectName(QStringLiteral("calendar-list-close"));
    close->setHint(QStringLiteral("Close · Esc"));
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    header->addWidget(close);
    layout->addLayout(header);

    auto* hint = new QLabel(QStringLiteral("Show or hide each calendar on this device"), this);
    hint->setFont(calpaint::pixelFont(13, 400));
    hint->setContentsMargins(20, 4, 20, 10);
    layout->addWidget(hint);
    // Style sheets hold fixed colour values, so they must be written again on each palette change.
    // The direct call below sets the first colours, as the signal reports only later changes.
    const auto colourTexts = [title, hint] {
        title->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(MailColors::text().name()));
        hint->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(MailColors::textMuted().name()));
    };
    colourTexts();
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, colourTexts);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Lets the list follow the viewport's width, while the minimum height set in rebuild() makes
    // it scroll once it is taller than the viewport.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    TouchScroll::attach(m_scroll);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    // Created without a parent because setWidget() below hands ownership to the scroll area.
    // Autofocus is on, as the list handles arrow keys only in that mode.
    m_list = new CalendarList(controller, std::move(accounts), true, QMargins(0, 0, 0, 12));
    m_list->setAutoFillBackground(false);
    m_scroll->setWidget(m_list);
    layout->addWidget(m_scroll, 1);
}

void CalendarListPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), MailColors::panel());
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(MailColors::line(), 0.8));
    // A 0.8-wide line centred 0.4 from the right edge covers exactly the last 0.8 pixels, so none
    // of it is clipped.
    p.drawLine(QPointF(width() - 0.4, 0), QPointF(width() - 0.4, height()));
}

// Escape gets here because the list ignores keys it does not handle. It counts as handled even
// when no close callback was given.
void CalendarListPanel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (m_onClose)
            m_onClose();
        return;
    }
    event->ignore();
}
