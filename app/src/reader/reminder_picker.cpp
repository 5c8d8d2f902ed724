/*
 * Asks when a thread should come back, through sheets and cards that a coroutine awaits.
 * showReminderPicker() opens a ReminderSheet with three ready times and a custom entry, which
 * awaits a date card, then a time card, and joins the answers. A choice travels as a QVariant: the
 * widget closes its route with the value and the awaiting coroutine unpacks it, while a route
 * closed without one comes back as nullopt. The times are counted in local time from one moment,
 * read before the sheet opens.
 */
#include "reminder_picker.h"

#include "reader/reader_icons.h"
#include "reader/sheet_parts.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/form_factor.h"
#include "theme/mail_colors.h"
#include "widgets/flat_button_style.h"
#include "widgets/adaptive_sheet.h"
#include "widgets/bottom_sheet.h"
#include "widgets/focus_once_shown.h"
#include "widgets/navigator.h"
#include "widgets/popup_card.h"

#include <QCalendarWidget>
#include <QGridLayout>
#include <QHeaderView>
#include <QTableView>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextCharFormat>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <tuple>

namespace {

Timestamp at9(const QDate& day)
{
    return Timestamp::local(day.year(), day.month(), day.day(), 9, 0);
}

// Enter or keypad Enter in the watched field presses `button`.
class EnterClicks : public QObject
{
public:
    // The button is held as a bare pointer, so it must live as long as the field can receive keys;
    // the time card holds both.
    EnterClicks(QPushButton* button, QObject* parent) : QObject(parent), m_button(button) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // Typed text may not have reached the field's value yet. OK reads that value, so
                // the text is taken over first, or the old time could be returned.
                if (auto* spin = qobject_cast<QAbstractSpinBox*>(watched))
                    spin->interpretText();
                m_button->click();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPushButton* m_button;
};

// Our colours on the toolkit's calendar; days outside the range drawn faint.
void styleCalendar(QCalendarWidget* calendar)
{
    // A plain format for Saturday and Sunday replaces the toolkit's own weekend colour.
    QTextCharFormat plain;
    plain.setForeground(MailColors::text());
    calendar->setWeekdayTextFormat(Qt::Saturday, plain);
    calendar->setWeekdayTextFormat(Qt::Sunday, plain);
    QTextCharFormat header;
    header.setForeground(MailColors::textMuted());
    header.setBackground(Qt::transparent);
    calendar->setHeaderTextFormat(header);
    calendar->setStyleSheet(
        QStringLiteral("#qt_calendar_navigationbar { background: transparent; }"
                       "#qt_calendar_navigationbar QToolButton { color: %1; background: transparent; border: none;"
                       " font-size: 15px; font-weight: 600; padding: 4px 8px; }"
                       "#qt_calendar_navigationbar QSpinBox { color: %1; background: transparent; border: none; }")
            .arg(MailColors::text().name(QColor::HexArgb)));
    QPalette colours = calendar->palette();
    colours.setColor(QPalette::Base, MailColors::surface());
    colours.setColor(QPalette::AlternateBase, MailColors::surface());
    colours.setColor(QPalette::Text, MailColors::text());
    colours.setColor(QPalette::Highlight, MailColors::lavender());
    colours.setColor(QPalette::HighlightedText, MailColors::onAccent());
    calendar->setPalette(colours);
    // The arrows are found by the object names Qt gives them inside the calendar. If a name is not
    // found, that arrow keeps its icon and the rest still works.
    if (auto* prev = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_prevmonth")))
        prev->setIcon(ReaderIcons::icon(&ReaderIcons::chevronLeft, 20, MailColors::text()));
    if (auto* next = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_nextmonth")))
        next->setIcon(ReaderIcons::icon(&ReaderIcons::chevronRight, 20, MailColors::text()));
    // Marks the out-of-range days of one page. The page shows six weeks and starts at most 7 days
    // before the 1st, so first - 7 to first + 42 covers it, neighbouring months included. The
    // limits are read here, so they must be set before styleCalendar() runs. Formats are added and
    // not taken off again, so a range widened later would leave its new days faint.
    const auto fadeOutside = [calendar](int year, int month) {
        QTextCharFormat faint;
        faint.setForeground(MailColors::textFaint());
        const QDate first(year, month, 1);
        for (QDate d = first.addDays(-7); d <= first.addDays(42); d = d.addDays(1)) {
            if (d < calendar->minimumDate() || d > calendar->maximumDate())
                calendar->setDateTextFormat(d, faint);
        }
    };
    QObject::connect(calendar, &QCalendarWidget::currentPageChanged, calendar, fadeOutside);
    // The signal comes with a change of page, so the page already open is done by hand.
    fadeOutside(calendar->yearShown(), calendar->monthShown());
}

// A finger's least target on a phone.
constexpr int kTouch = 44;

// The calendar under a finger: arrows and day cells of at least a finger's
// size, the month and year a title (their desktop menu and spin box need a pointer).
void fitCalendarToFingers(QCalendarWidget* calendar)
{
    for (const char* name : {"qt_calendar_prevmonth", "qt_calendar_nextmonth"}) {
        if (auto* arrow = calendar->findChild<QToolButton*>(QString::fromLatin1(name))) {
            arrow->setMinimumSize(kTouch, kTouch);
            arrow->setIconSize(QSize(24, 24));
        }
    }
    // Deaf to the mouse, these two buttons serve as plain text; the arrows remain for changing the
    // month.
    for (const char* name : {"qt_calendar_monthbutton", "qt_calendar_yearbutton"}) {
        if (auto* title = calendar->findChild<QToolButton*>(QString::fromLatin1(name)))
            title->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Appended to the present style sheet, so this must run after styleCalendar(), which sets the
    // whole sheet anew and would wipe it out.
    calendar->setStyleSheet(calendar->styleSheet()
                            + QStringLiteral("#qt_calendar_navigationbar QToolButton::menu-indicator { image: none; width: 0; }"));
    QFont days = calendar->font();
    days.setPixelSize(16);
    calendar->setFont(days);
    // The weekday row and six weeks share the height evenly.
    calendar->setMinimumSize(7 * kTouch, kTouch + 7 * kTouch);
}

// Hours and minutes stepped by buttons a finger can hit, AM and PM swapped by one.
QWidget* timeSteppers(QTimeEdit* edit)
{
    auto* steppers = new QWidget;
    steppers->setObjectName(QStringLiteral("time-picker-steppers"));
    auto* grid = new QGridLayout(steppers);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    // addSecs() carries between the fields and wraps at midnight: 9:59 AM plus a minute is 10:00
    // AM, and 11:30 PM plus an hour is 12:30 AM. There is no date here to move along.
    const auto step = [edit](int seconds) { edit->setTime(edit->time().addSecs(seconds)); };
    const auto button = [](const QString& text, const QString& key, const QString& name) {
        auto* b = new QToolButton;
        b->setObjectName(key);
        b->setText(text);
        b->setAccessibleName(name);
        b->setMinimumSize(kTouch, kTouch);
        b->setAutoRepeat(true);
        // Without focus of their own, the buttons leave it in the time field, where Enter presses
        // OK.
        b->setFocusPolicy(Qt::NoFocus);
        b->setStyleSheet(QStringLiteral("QToolButton { color: %1; background: %2; border: none; border-radius: 22px;"
                                        " font-size: 22px; font-weight: 600; padding: 0 12px; }")
                             .arg(MailColors::lavender().name(QColor::HexArgb),
                                  MailColors::surfaceSoft().name(QColor::HexArgb)));
        return b;
    };
    int column = 0;
    // Hour fills grid columns 0 and 1, minute 3 and 4. Columns 2 and 5 are narrow gaps, which
    // leaves column 6 for the AM / PM button.
    for (const auto& [title, key, seconds] : {std::tuple{QStringLiteral("Hour"), QStringLiteral("hour"), 3600},
                                              std::tuple{QStringLiteral("Minute"), QStringLiteral("minute"), 60}}) {
        auto* label = new QLabel(title);
        label->setFont(sheetFont(13));
        label->setStyleSheet(cssColor(MailColors::textMuted()));
        label->setAlignment(Qt::AlignCenter);
        grid->addWidget(label, 0, column, 1, 2);
        auto* down = button(QStringLiteral("\u2212"), QStringLiteral("time-picker-%1-down").arg(key),
                            QStringLiteral("Earlier ") + title.toLower());
        auto* up = button(QStringLiteral("+"), QStringLiteral("time-picker-%1-up").arg(key),
                          QStringLiteral("Later ") + title.toLower());
        QObject::connect(down, &QToolButton::clicked, edit, [step, seconds] { step(-seconds); });
        QObject::connect(up, &QToolButton::clicked, edit, [step, seconds] { step(seconds); });
        grid->addWidget(down, 1, column);
        grid->addWidget(up, 1, column + 1);
        column += 2;
        grid->setColumnMinimumWidth(column, 4);
        ++column;
    }
    auto* half = button(QStringLiteral("AM / PM"), QStringLiteral("time-picker-ampm"), QStringLiteral("AM or PM"));
    // A repeating button, held down, would keep flipping between the halves of the day.
    half->setAutoRepeat(false);
    // Depends on the exact text "font-size: 22px" in the shared button style. If that text changes
    // there, nothing is replaced here and the long label keeps the big size.
    half->setStyleSheet(half->styleSheet().replace(QStringLiteral("font-size: 22px"), QStringLiteral("font-size: 14px")));
    // Half a day on, wrapping at midnight: 9:00 AM becomes 9:00 PM, and a second press gives 9:00
    // AM again.
    QObject::connect(half, &QToolButton::clicked, edit, [step] { step(12 * 3600); });
    grid->addWidget(half, 1, column);
    return steppers;
}

// A card with `body` above Cancel and OK; closes its route with `value()` on OK.
// `beside`: the buttons stand in a column right of the body (a screen too
// short for them below it).
QWidget* pickerCard(QWidget* body, const QString& key, std::function<QVariant()> value, QPushButton** okOut,
                    bool beside = false)
{
    auto* content = new QWidget;
    content->setObjectName(key);
    QBoxLayout* layout = beside ? static_cast<QBoxLayout*>(new QHBoxLayout(content)) : new QVBoxLayout(content);
    layout->setContentsMargins(beside ? QMargins(16, 0, 16, 4) : QMargins(16, 16, 16, 12));
    layout->setSpacing(12);
    layout->addWidget(body, 1);
    QBoxLayout* buttons = beside ? static_cast<QBoxLayout*>(new QVBoxLayout) : new QHBoxLayout;
    // The stretch in front pushes the buttons to the far end: to the right in a row, to the bottom
    // in a column.
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(key + QStringLiteral("-cancel"));
    cancel->setStyleSheet(flatButtonStyle(MailColors::lavender()));
    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setObjectName(key + QStringLiteral("-ok"));
    ok->setStyleSheet(flatButtonStyle(MailColors::lavender()));
    if (isPhoneForm()) {
        for (QPushButton* b : {cancel, ok})
            b->setStyleSheet(b->styleSheet() + QStringLiteral("QPushButton { min-height: %1px; min-width: 32px; }").arg(kTouch));
    }
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    // Closing with nullopt is how the awaiting picker learns that nothing was chosen.
    QObject::connect(cancel, &QPushButton::clicked, content, [content] { Navigator::closeRouteOf(content, std::nullopt); });
    // value() runs at the click, not when the card is built, so it returns what the body holds by
    // then. What it reads must therefore live as long as the card.
    QObject::connect(ok, &QPushButton::clicked, content, [content, value] { Navigator::closeRouteOf(content, value()); });
    *okOut = ok;
    return content;
}

}  // namespace

// The day sums are done on the local date, so "tomorrow" and "Monday" are the user's own, whatever
// zone now came in.
ReminderTimes reminderTimes(const Timestamp& now)
{
    const Timestamp local = now.toLocal();
    ReminderTimes t;
    t.tomorrowMorning = at9(local.date().addDays(1));
    const Timestamp later = local.addSecs(3 * 3600);
    // Three hours on, unless that passes midnight: 2 PM gives 5 PM, but 10 PM would give 1 AM, so
    // tomorrow at 9 AM is used and the first two choices coincide. Comparing the day of the month
    // is enough for so short a step.
    t.laterToday = later.day() != local.day() ? t.tomorrowMorning : later;
    // Counts on weekday() running from 1 on Monday to 7 on Sunday: Wednesday adds 5 days, Sunday 1
    // and Monday 7, so on a Monday the choice is a week away, not today.
    t.nextMonday = at9(local.date().addDays(8 - local.weekday()));
    return t;
}

// US English whatever the system language, to match the fixed English labels around it: "Mon, Jan
// 5 · 9:00 AM".
QString reminderSubtitle(const Timestamp& time)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QDateTime dt = time.toLocal().toQDateTime();
    return english.toString(dt.date(), QStringLiteral("ddd, MMM d")) + QStringLiteral(" · ")
         + english.toString(dt.time(), QStringLiteral("h:mm AP"));
}

// ---- ReminderChoice

ReminderChoice::ReminderChoice(PaintedIcon::PaintFunction icon, QString title, QString subtitle, QWidget* parent)
    : ChoiceRow(std::move(title), std::move(subtitle), parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(16);
    row->addWidget(new PaintedIcon(icon, 24, MailColors::lavender(), nullptr));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Read back through the accessors, because the parameters of the same names were moved into
    // the base class and no longer hold the text.
    auto* t = new QLabel(this->title());
    t->setFont(sheetFont(16));
    t->setStyleSheet(cssColor(MailColors::text()));
    auto* s = new QLabel(this->subtitle());
    s->setFont(sheetFont(14));
    s->setStyleSheet(cssColor(MailColors::textMuted()));
    texts->addWidget(t);
    texts->addWidget(s);
    row->addLayout(texts, 1);
    row->addWidget(new PaintedIcon(&ReaderIcons::chevronRight, 24, MailColors::textFaint(), nullptr));
    // Lets a press on an icon or label reach the row, which makes the whole row one target. It has
    // to follow the building of the row, since findChildren() sees just the children present by
    // then.
    for (QWidget* child : findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    setMinimumHeight(64);
}

// ---- ReminderSheet

ReminderSheet::ReminderSheet(Timestamp now, QWidget* parent) : QWidget(parent), m_now(now.toLocal())
{
    setObjectName(QStringLiteral("reminder-sheet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 10, 14, 24);
    column->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("Remind me"));
    title->setFont(sheetFont(21, 600));
    title->setStyleSheet(cssColor(MailColors::text()));
    title->setContentsMargins(10, 8, 10, 0);
    column->addWidget(title);
    column->addSpacing(5);
    auto* hint = new QLabel(QStringLiteral("This thread leaves Inbox and returns at the selected time."));
    hint->setFont(sheetFont(13.5));
    hint->setStyleSheet(cssColor(MailColors::textMuted()));
    hint->setWordWrap(true);
    hint->setContentsMargins(10, 0, 10, 0);
    column->addWidget(hint);
    column->addSpacing(12);

    // Worked out once and copied into the handlers, so a press returns the very time its subtitle
    // shows, however long the sheet has been open.
    const ReminderTimes times = reminderTimes(m_now);
    // Also fills m_choices in the order shown; the focus request at the end takes its first entry,
    // so at least one choice must have been added by then.
    const auto add = [&](PaintedIcon::PaintFunction icon, const QString& t, const QString& s, const QString& key,
                         std::function<void()> press) {
        auto* choice = new ReminderChoice(icon, t, s);
        choice->setObjectName(key);
        connect(choice, &ReminderChoice::clicked, this, press);
        column->addWidget(choice);
        m_choices << choice;
    };
    add(&ReaderIcons::twilight, QStringLiteral("Later today"), reminderSubtitle(times.laterToday),
        QStringLiteral("reminder-later-today"), [this, times] { choose(times.laterToday); });
    add(&ReaderIcons::sun, QStringLiteral("Tomorrow morning"), reminderSubtitle(times.tomorrowMorning),
        QStringLiteral("reminder-tomorrow"), [this, times] { choose(times.tomorrowMorning); });
    add(&ReaderIcons::briefcase, QStringLiteral("Next Monday"), reminderSubtitle(times.nextMonday),
        QStringLiteral("reminder-next-monday"), [this, times] { choose(times.nextMonday); });
    // Unlike the other three, this press does not close the sheet. customPick() runs on while the
    // sheet stays open and closes it once a usable date and time are chosen.
    add(&ReaderIcons::calendarMonth, QStringLiteral("Pick date & time"), QStringLiteral("Choose an exact return time"),
        QStringLiteral("reminder-custom"),
        [this] { fireAndForget(customPick(), QStringLiteral("Reminder picker")); });
    requestFocusOnceShown(this, m_choices.first());
}

QSize ReminderSheet::sizeHint() const
{
    // Asks for a fixed 520 px of width, so the length of the texts does not decide it; the height
    // still follows the content.
    return {520, QWidget::sizeHint().height()};
}

// Ends the sheet's route with the time as microseconds in a qint64. showReminderPicker() reads
// that form back, so a change of type or unit must be made in both.
void ReminderSheet::choose(const Timestamp& time)
{
    Navigator::closeRouteOf(this, QVariant::fromValue<qint64>(time.microsSinceEpoch()));
}

void ReminderSheet::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    const double radius = 22;
    // Rounds the two top corners and leaves the bottom ones square. Qt counts arc angles
    // anticlockwise from three o'clock, so 180 with a sweep of -90 runs from the left edge up to
    // the top, and 90 with -90 from the top to the right edge.
    QPainterPath path;
    path.moveTo(r.left(), r.bottom());
    path.lineTo(r.left(), r.top() + radius);
    path.arcTo(QRectF(r.left(), r.top(), 2 * radius, 2 * radius), 180, -90);
    path.lineTo(r.right() - radius, r.top());
    path.arcTo(QRectF(r.right() - 2 * radius, r.top(), 2 * radius, 2 * radius), 90, -90);
    path.lineTo(r.right(), r.bottom());
    path.closeSubpath();
    p.fillPath(path, MailColors::surface());
}

QCoro::Task<> ReminderSheet::customPick()
{
    // The sheet can be deleted while a card is open, so after an await it is reached through self
    // and no longer through this. The moment now is copied into the coroutine for the same reason.
    QPointer<ReminderSheet> self(this);
    const Timestamp now = m_now;
    // Today can be picked, as a later hour may still lie ahead, though the card opens on tomorrow.
    // The range ends on the first of January five years on.
    const QDate first = now.date();
    const QDate last(now.year() + 5, 1, 1);
    auto picking = showDatePicker(this, reminderTimes(now).tomorrowMorning.date(), first, last);
    const std::optional<QDate> day = co_await picking;
    // Stops when the card gave no day, or when the sheet was deleted or hidden meanwhile, so no
    // time card opens for a sheet that is gone.
    if (!day || !self || !self->isVisible())
        co_return;
    auto timing = showTimePicker(self, QTime(9, 0));
    const std::optional<QTime> time = co_await timing;
    if (!time || !self || !self->isVisible())
        co_return;
    const Timestamp chosen = Timestamp::local(day->year(), day->month(), day->day(), time->hour(), time->minute());
    // A moment already past changes nothing; the sheet stays open.
    if (chosen.isAfter(now))
        self->choose(chosen);
}

// A null clock means the system clock. The result is nullopt when the sheet closes without a
// choice, so a caller can tell that apart from a chosen time.
QCoro::Task<std::optional<Timestamp>> showReminderPicker(QWidget* context, Clock* clock)
{
    const Timestamp now = (clock ? *clock : Clock::system()).now().toLocal();
    auto showing = showAdaptiveSheet(context, new ReminderSheet(now));
    const std::optional<QVariant> result = co_await showing;
    if (!result || !result->isValid())
        co_return std::nullopt;
    co_return std::optional<Timestamp>(Timestamp::fromMicros(result->toLongLong(), false));
}

QCoro::Task<std::optional<QDate>> showDatePicker(QWidget* context, QDate initial, QDate first, QDate last)
{
    auto* calendar = new QCalendarWidget;
    calendar->setObjectName(QStringLiteral("date-picker-calendar"));
    calendar->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    // The limits come before the selection and before styleCalendar(), which reads them to fade
    // the days outside.
    calendar->setMinimumDate(first);
    calendar->setMaximumDate(last);
    calendar->setSelectedDate(initial);
    calendar->setCurrentPage(initial.year(), initial.month());
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setGridVisible(false);
    calendar->setMinimumSize(320, 260);
    styleCalendar(calendar);
    if (isPhoneForm())
        fitCalendarToFingers(calendar);
    QPushButton* ok = nullptr;
    QWidget* content = pickerCard(calendar, QStringLiteral("date-picker"),
                                  [calendar] { return QVariant(calendar->selectedDate()); }, &ok,
                                  isPhoneForm() && isShortScreen(context));
    // Enter or a double click on a day counts as OK. pickerCard() has to run first, since it fills
    // in ok.
    QObject::connect(calendar, &QCalendarWidget::activated, ok, &QPushButton::click);
    requestFocusOnceShown(context, calendar);
    auto showing = showPopupCard(context, new PopupCard(content, 20));
    const std::optional<QVariant> picked = co_await showing;
    if (!picked || !picked->isValid())
        co_return std::nullopt;
    co_return std::optional<QDate>(picked->toDate());
}

QCoro::Task<std::optional<QTime>> showTimePicker(QWidget* context, QTime initial)
{
    auto* edit = new QTimeEdit(initial);
    edit->setObjectName(QStringLiteral("time-picker-edit"));
    edit->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    edit->setDisplayFormat(QStringLiteral("h:mm AP"));
    edit->setFont(sheetFont(28));
    edit->setMinimumWidth(220);
    edit->setAlignment(Qt::AlignCenter);
    // On a desktop the card's body is the field itself; on a phone it becomes a column with the
    // field and its steppers. The value is read from edit either way.
    QWidget* body = edit;
    if (isPhoneForm()) {
        // The spin box's own arrows are too small for a finger: steppers under it instead.
        edit->setButtonSymbols(QAbstractSpinBox::NoButtons);
        edit->setMinimumHeight(56);
        body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(16);
        column->addWidget(edit);
        column->addWidget(timeSteppers(edit), 0, Qt::AlignHCenter);
    }
    QPushButton* ok = nullptr;
    QWidget* content = pickerCard(body, QStringLiteral("time-picker"), [edit] { return QVariant(edit->time()); }, &ok);
    // Watches the field that has the keyboard focus and is owned by it, so the filter goes when
    // the field does. It needs the OK button, hence its place after pickerCard().
    edit->installEventFilter(new EnterClicks(ok, edit));
    requestFocusOnceShown(context, edit);
    auto showing = showPopupCard(context, new PopupCard(content, 20));
    const std::optional<QVariant> picked = co_await showing;
    if (!picked || !picked->isValid())
        co_return std::nullopt;
    // Just a time of day, with no check against the present; customPick() joins it to the date and
    // compares the two with now.
    co_return std::optional<QTime>(picked->toTime());
}
