/*
 * Builds the date row and the time row and keeps them in step with an EventEditorTimes that
 * belongs to the caller. A click or menu choice changes those times first, then changed() either
 * tells the owner or, without a callback, calls refresh(). The widgets hold no state of their own
 * that counts: refresh() derives texts, check mark and visibility from the times. With a callback
 * set, nothing here redraws after a change, so the owner has to call refresh().
 */
#include "event_editor_when.h"

#include "calendar/calendar_format.h"
#include "calendar/event_editor_controls.h"
#include "platform/async.h"
#include "platform/form_factor.h"
#include "reader/reminder_picker.h"
#include "theme/mail_colors.h"
#include "widgets/mail_glyphs.h"
#include "widgets/mail_menu.h"
#include "widgets/mail_menu_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {

constexpr int kIconSize = 20;
constexpr int kPartGap = 8;

// Runs on every refresh so the label follows a theme change; the early return avoids setting an
// equal palette, which would only cause needless palette events and repaints.
void mute(QLabel* label)
{
    const QColor colour = MailColors::textMuted();
    if (label->palette().color(QPalette::WindowText) == colour)
        return;
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// One row: the glyph in the icon column, the parts beside it.
QWidget* iconRow(PaintedIcon::PaintFunction glyph, WrapRow* parts, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* column = new QWidget(row);
    column->setFixedWidth(EventEditorWhen::kIconColumn);
    auto* columnLayout = new QVBoxLayout(column);
    // Level with the middle of the first run of 40-high boxes.
    columnLayout->setContentsMargins(0, (EditorBox::kMinHeight - kIconSize) / 2, 0, 0);
    // The top margin is (40 - 20) / 2 = 10, so the glyph stays beside the first run even when the
    // parts wrap to more.
    columnLayout->addWidget(new MutedGlyph(glyph, kIconSize, column), 0, Qt::AlignLeft | Qt::AlignTop);
    columnLayout->addStretch(1);
    layout->addWidget(column);
    // The layout reparents `parts` to the row, so hiding the row hides the glyph and its parts
    // together.
    layout->addWidget(parts, 1);
    return row;
}

// Sets no colour; refresh() does that through mute(). The minimum height matches the boxes, which
// keeps the text level with them.
QLabel* mutedLabel(const QString& key, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(key);
    label->setFont(editorFont(14));
    label->setMinimumHeight(EditorBox::kMinHeight);
    label->setContentsMargins(4, 0, 0, 0);
    return label;
}

}  // namespace

// `times` is kept by reference, not copied, so it must outlive this widget.
EventEditorWhen::EventEditorWhen(EventEditorTimes& times, std::function<void()> onChanged, QWidget* parent)
    : QWidget(parent), m_times(times), m_onChanged(std::move(onChanged))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    m_dateParts = new WrapRow(kPartGap, 8, this);
    m_day = new EditorBoxButton;
    m_day->setObjectName(QStringLiteral("event-day"));
    connect(m_day, &QAbstractButton::clicked, this, [this] { fireAndForget(pickDay(), QStringLiteral("Day picker")); });
    m_dateParts->add(m_day);
    m_dayArrow = new MutedGlyph(editor_glyphs::arrowForward, 18);
    m_dateParts->add(m_dayArrow);
    m_lastDay = new EditorBoxButton;
    m_lastDay->setObjectName(QStringLiteral("event-last-day"));
    connect(m_lastDay, &QAbstractButton::clicked, this,
            [this] { fireAndForget(pickLastDay(), QStringLiteral("Last-day picker")); });
    m_dateParts->add(m_lastDay);
    m_allDay = new EditorCheck(QStringLiteral("All day"));
    m_allDay->setObjectName(QStringLiteral("event-all-day"));
    // The check mark follows the times, not the button's own toggling.
    connect(m_allDay, &QAbstractButton::clicked, this, [this] { setAllDay(!m_times.allDay); });
    m_dateParts->add(m_allDay);
    m_days = mutedLabel(QStringLiteral("event-days"), nullptr);
    m_dateParts->add(m_days);
    column->addWidget(iconRow(glyphs::calendar, m_dateParts, this));

    m_timeParts = new WrapRow(kPartGap, 8, this);
    // The menu button takes the box as its child, so the box is also handed back through `boxOut`;
    // refresh() needs it to change the text.
    const auto timeButton = [this](const QString& key, bool isStart, EditorBox** boxOut) {
        auto* box = new EditorBox;
        // The phone's narrow sheet gives the time boxes no minimum.
        box->setMinimumBoxWidth(isPhoneForm() ? 0 : 116);
        *boxOut = box;
        MailMenuButton::Options options;
        // Reads the times when the builder runs, so the entries reflect the values then and not
        // those at construction.
        options.itemBuilder = [this, isStart] {
            const Timestamp value = isStart ? m_times.start : m_times.end;
            QList<MailMenuEntry> entries;
            // Both menus offer the quarter hours of the start's day. An end chosen at or before
            // the start therefore falls under setEnd()'s 15-minute rule.
            for (const Timestamp& time : editorTimes(m_times.start)) {
                MailMenuItemOptions item;
                // A time off the quarter hours, such as 9:05, matches no entry and leaves the menu
                // without a check.
                item.checked = time.isAtSameMomentAs(value);
                // The moment travels through the QVariant as whole microseconds, and onSelected
                // must read it back in the same unit.
                item.value = QVariant::fromValue<qint64>(time.microsSinceEpoch());
                entries.append(mailMenuItem(timeBoxLabel(time), item));
            }
            return entries;
        };
        options.onSelected = [this, isStart](QVariant value) {
            const Timestamp time = Timestamp::fromMicros(value.toLongLong(), false);
            if (isStart)
                setStart(time);
            else
                setEnd(time);
        };
        options.position = MailMenuButton::Position::under;
        options.constraints = MailMenuConstraints{0, QWIDGETSIZE_MAX, 0, 320};
        options.child = box;
        auto* button = new MailMenuButton(options);
        button->setObjectName(key);
        return button;
    };
    m_start = timeButton(QStringLiteral("event-start"), true, &m_startBox);
    m_timeParts->add(m_start);
    m_timeParts->add(new MutedGlyph(editor_glyphs::arrowForward, 18));
    m_end = timeButton(QStringLiteral("event-end"), false, &m_endBox);
    m_timeParts->add(m_end);
    m_length = mutedLabel(QStringLiteral("event-length"), nullptr);
    m_timeParts->add(m_length);
    m_timeRow = iconRow(glyphs::clock, m_timeParts, this);
    column->addWidget(m_timeRow);

    refresh();
}

void EventEditorWhen::refresh()
{
    const EventEditorTimes& t = m_times;
    m_day->box()->setText(shortDate(t.start));
    // The wide minimum applies only while the day box stands without a last-day box; with two
    // boxes each shrinks to its content.
    m_day->box()->setMinimumBoxWidth(!t.allDay && t.sameDay() ? 200 : 0);
    const bool showsLastDay = t.showsLastDay();
    m_dayArrow->setVisible(showsLastDay);
    m_lastDay->setVisible(showsLastDay);
    const QDate last = t.shownLastDay();
    m_lastDay->box()->setText(shortDate(Timestamp::local(last.year(), last.month(), last.day())));
    // setChecked() does not emit clicked, so this cannot call setAllDay() again.
    m_allDay->setChecked(t.allDay);
    // The count appears from two days on: the 3rd to the 5th shows "3 days", a single all-day date
    // shows none.
    const bool manyDays = t.allDay && t.lastDay.toLocal().date() > t.start.toLocal().date();
    m_days->setVisible(manyDays);
    m_days->setText(QStringLiteral("%1 days").arg(t.dayCount()));
    m_timeRow->setVisible(!t.allDay);
    m_startBox->setText(timeBoxLabel(t.start));
    m_endBox->setText(timeBoxLabel(t.end));
    m_length->setText(durationLabel(t.lengthMinutes()));
    mute(m_days);
    mute(m_length);
    // Has to follow the text and visibility changes above, since the rows place their visible
    // children by the sizes these have now.
    m_dateParts->relayout();
    m_timeParts->relayout();
    for (QWidget* w : {static_cast<QWidget*>(m_day), static_cast<QWidget*>(m_lastDay), static_cast<QWidget*>(m_start),
                       static_cast<QWidget*>(m_end), static_cast<QWidget*>(m_allDay)})
        w->update();
    // Wrapping or a hidden time row can change the height, so the parent layout is told to ask
    // again.
    updateGeometry();
}

void EventEditorWhen::changed()
{
    if (m_onChanged)
        m_onChanged();
    else
        refresh();
}

QCoro::Task<> EventEditorWhen::pickDay()
{
    // The widget can be destroyed while the picker is open, so after the co_await only `self` is
    // used, and it is tested before isVisible().
    QPointer<EventEditorWhen> self(this);
    const QDate current = m_times.start.toLocal().date();
    // For a start in 2030 the picker runs from 1 January 2028 to 1 January 2035.
    const QDate first(current.year() - 2, 1, 1);
    const QDate last(current.year() + 5, 1, 1);
    auto picking = showDatePicker(this, current, first, last);
    const std::optional<QDate> picked = co_await picking;
    if (!picked || !self || !self->isVisible())
        co_return;
    self->m_times.pickDay(*picked);
    self->changed();
}

QCoro::Task<> EventEditorWhen::pickLastDay()
{
    QPointer<EventEditorWhen> self(this);
    // The start's date is the earliest choice, so the picked last day cannot come before it.
    const QDate first = m_times.start.toLocal().date();
    const QDate last(first.year() + 5, 1, 1);
    QDate current = m_times.shownLastDay();
    // Brings a stale last day into the picker's range; the times themselves do not change unless a
    // day is picked.
    if (current < first)
        current = first;
    auto picking = showDatePicker(this, current, first, last);
    const std::optional<QDate> picked = co_await picking;
    if (!picked || !self || !self->isVisible())
        co_return;
    self->m_times.pickLastDay(*picked);
    self->changed();
}

void EventEditorWhen::setStart(const Timestamp& time)
{
    m_times.setStart(time);
    changed();
}

// The times may correct the value before it is shown: an end of 9:00 for a 9:00 start comes back
// as 9:15.
void EventEditorWhen::setEnd(const Timestamp& time)
{
    m_times.setEnd(time);
    changed();
}

void EventEditorWhen::setAllDay(bool on)
{
    m_times.setAllDay(on);
    changed();
}
