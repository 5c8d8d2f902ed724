/*
 * Shows one day as a column: a header with day buttons, a note when loading failed, a card for a
 * meeting to join, and a time grid. The controller owns the day shown, and the buttons only change
 * it there. The controller's changed signal and palette changes both run rebuild, which reads
 * everything afresh and reuses or replaces the grid. Opening an event and joining a meeting go
 * through the screen seams and do nothing while those are unset.
 */
#include "calendar/day_sidebar.h"

#include "calendar/calendar_controller.h"
#include "calendar/calendar_format.h"
#include "calendar/calendar_painting.h"
#include "calendar/calendar_screen_parts.h"
#include "calendar/calendar_screen_seams.h"
#include "calendar/quick_add.h"
#include "calendar/time_grid.h"
#include "calendar/weather_pill.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/glyph_button.h"
#include "widgets/label_button.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace daysidebar {

// The card of the meeting that is starting: tinted with its colour, title
// and when, and a Join button at the right.
class JoinCard : public QWidget
{
public:
    // onJoin is called without a check, so it must not be empty. The stretch keeps the button at
    // the right, and the free space left of it is where paintEvent draws the texts.
    explicit JoinCard(std::function<void()> onJoin, QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("calendar-join-card"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 10, 10, 10);
        row->addStretch(1);
        m_join = new calscreen::FilledButton(QStringLiteral("Join"), nullptr, 13.5, this);
        m_join->setObjectName(QStringLiteral("calendar-join"));
        connect(m_join, &QAbstractButton::clicked, this, [onJoin] { onJoin(); });
        row->addWidget(m_join, 0, Qt::AlignVCenter);
        setFixedHeight(62);
    }

    void set(const QString& title, const QString& detail, QRgb colour)
    {
        m_title = title;
        m_detail = detail;
        m_colour = colour;
        update();
    }
    const QString& title() const { return m_title; }
    const QString& detail() const { return m_detail; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(calpaint::overSurface(QColor::fromRgb(m_colour), 0.20));
        p.drawRoundedRect(QRectF(rect()), 12, 12);
        // The text ends 10 before the button's laid-out edge. On a card 300 wide with a button 60
        // wide, the button starts at 230, so the text runs from 14 to 220. The max keeps the width
        // from going negative on a very narrow card.
        const double right = m_join->geometry().left() - 10;
        const QRectF text(14, 10, std::max(0.0, right - 14), height() - 20);
        const QFont titleFont = calpaint::pixelFont(14, 600);
        const QFont detailFont = calpaint::pixelFont(12.5, 400);
        p.setFont(titleFont);
        p.setPen(MailColors::text());
        // Title and detail each get half of the 42 high text area, 21 apiece, and are elided
        // rather than wrapped because the card's height is fixed.
        p.drawText(QRectF(text.left(), text.top(), text.width(), text.height() / 2), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(titleFont).elidedText(m_title, Qt::ElideRight, text.width()));
        p.setFont(detailFont);
        p.setPen(MailColors::textMuted());
        p.drawText(QRectF(text.left(), text.center().y(), text.width(), text.height() / 2),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(detailFont).elidedText(m_detail, Qt::ElideRight, text.width()));
    }

private:
    calscreen::FilledButton* m_join = nullptr;
    QString m_title;
    QString m_detail;
    QRgb m_colour = 0xFF4285F4;
};

}  // namespace daysidebar

namespace {

// Uses the local date, so all moments of one local day give the same key. rebuild relies on this
// to recognise a grid of the same day.
QString dayKey(const Timestamp& day)
{
    return day.toLocal().date().toString(Qt::ISODate);
}

// Plain text format stops QLabel from reading a text that looks like markup as rich text.
QLabel* textLabel(double px, int weight, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFont(calpaint::pixelFont(px, weight));
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

// The controller may be null: the sidebar then shows the clock's today with an empty grid, and the
// day buttons do nothing.
CalendarDaySidebar::CalendarDaySidebar(CalendarController* controller, std::function<void(Timestamp)> onNewEvent,
                                       Clock& clock, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_onNewEvent(std::move(onNewEvent)), m_clock(clock)
{
    setObjectName(QStringLiteral("calendar-sidebar"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 14, 10, 10);
    header->setSpacing(2);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(10);
    m_title = textLabel(17, 600, this);
    m_title->setObjectName(QStringLiteral("calendar-sidebar-title"));
    titleLine->addWidget(m_title);
    m_weather = new WeatherPill(14, this);
    titleLine->addWidget(m_weather, 0, Qt::AlignVCenter);
    titleLine->addStretch(1);
    titles->addLayout(titleLine);
    m_subtitle = textLabel(12.5, 400, this);
    titles->addWidget(m_subtitle);
    header->addLayout(titles, 1);

    auto* previous = new GlyphButton(&calscreen::chevronLeft, 18, QSize(30, 30), 8, this);
    previous->setObjectName(QStringLiteral("calendar-sidebar-previous"));
    previous->setHint(QStringLiteral("Previous day"));
    connect(previous, &QAbstractButton::clicked, this, &CalendarDaySidebar::previousDay);
    header->addWidget(previous, 0, Qt::AlignVCenter);
    LabelButton::Look look;
    look.textSize = 13;
    look.padding = QMargins(8, 5, 8, 5);
    m_today = new LabelButton(QStringLiteral("Today"), look, this);
    m_today->setObjectName(QStringLiteral("calendar-sidebar-today"));
    connect(m_today, &QAbstractButton::clicked, this, &CalendarDaySidebar::backToToday);
    header->addWidget(m_today, 0, Qt::AlignVCenter);
    auto* next = new GlyphButton(&calscreen::chevronRight, 18, QSize(30, 30), 8, this);
    next->setObjectName(QStringLiteral("calendar-sidebar-next"));
    next->setHint(QStringLiteral("Next day"));
    connect(next, &QAbstractButton::clicked, this, &CalendarDaySidebar::nextDay);
    header->addWidget(next, 0, Qt::AlignVCenter);
    m_layout->addLayout(header);

    // Said instead of letting a day that failed to load pass for a free one.
    m_failure = textLabel(12.5, 400, this);
    m_failure->setObjectName(QStringLiteral("calendar-sidebar-failure"));
    m_failure->setText(QStringLiteral("Events could not be loaded."));
    m_failure->setWordWrap(true);
    auto* failureBox = new QHBoxLayout;
    failureBox->setContentsMargins(16, 0, 16, 10);
    failureBox->addWidget(m_failure);
    m_layout->addLayout(failureBox);

    m_card = new daysidebar::JoinCard([this] { join(); }, this);
    auto* cardBox = new QHBoxLayout;
    cardBox->setContentsMargins(12, 0, 12, 10);
    cardBox->addWidget(m_card);
    m_layout->addLayout(cardBox);

    if (m_controller) {
        // Connected before the load is started, so that a change it reports reaches rebuild.
        connect(m_controller, &CalendarController::changed, this, &CalendarDaySidebar::rebuild);
        const Timestamp d = day();
        fireAndForget(m_controller->ensureLoaded(d, addDays(d, 1)), QStringLiteral("Calendar load failed"));
    }
    // The title colours are set as the header is built; a new palette builds it again.
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, &CalendarDaySidebar::rebuild);
    // The first build fills the labels and creates the grid, with or without a controller.
    rebuild();
}

// The day is asked for each time and not cached, so the sidebar can't drift from the controller.
Timestamp CalendarDaySidebar::day() const
{
    return m_controller ? m_controller->sidebarDay() : CalendarController::dayOf(m_clock.now());
}

QString CalendarDaySidebar::titleText() const
{
    return m_title->text();
}

QString CalendarDaySidebar::subtitleText() const
{
    return m_subtitle->text();
}

// isHidden tells whether the button itself was hidden. isVisible would also be false while the
// sidebar is not yet on screen.
bool CalendarDaySidebar::offersToday() const
{
    return !m_today->isHidden();
}

// The card keeps its last texts when it is hidden, so the hidden state is checked first; otherwise
// an earlier meeting's title would be returned.
QString CalendarDaySidebar::joinTitle() const
{
    return m_card->isHidden() ? QString() : m_card->title();
}

QString CalendarDaySidebar::failureText() const
{
    return m_failure->isHidden() ? QString() : m_failure->text();
}

QString CalendarDaySidebar::joinDetail() const
{
    return m_card->isHidden() ? QString() : m_card->detail();
}

// rebuild isn't called here; it runs once the controller emits changed.
void CalendarDaySidebar::previousDay()
{
    if (m_controller)
        m_controller->setSidebarDay(addDays(day(), -1));
}

void CalendarDaySidebar::nextDay()
{
    if (m_controller)
        m_controller->setSidebarDay(addDays(day(), 1));
}

// Reads the clock at the click, so a sidebar left open past midnight goes to the new day.
void CalendarDaySidebar::backToToday()
{
    if (m_controller)
        m_controller->setSidebarDay(m_clock.now());
}

// May run any number of times. The day and the present moment are read once at the top, so title,
// card and grid agree even if midnight passes meanwhile.
void CalendarDaySidebar::rebuild()
{
    const Timestamp d = day();
    const Timestamp now = m_clock.now();
    const bool isToday = calpaint::sameDay(d, now);
    m_title->setText(isToday ? QStringLiteral("Today") : shortDate(d));
    m_subtitle->setText(longDate(d));
    const QString text = MailColors::text().name(QColor::HexArgb);
    m_title->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(text));
    m_subtitle->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(MailColors::textMuted().name(QColor::HexArgb)));
    m_weather->setVisible(isToday);
    m_today->setVisible(!isToday);
    const QString month = CalendarController::monthKey(d);
    m_failure->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(MailColors::textMuted().name(QColor::HexArgb)));
    // Shown only for a month that failed and isn't loaded. A month that counts as both keeps its
    // events without the note.
    m_failure->setVisible(m_controller && m_controller->monthFailed(month) && !m_controller->isMonthLoaded(month));

    // Looked up only while today is shown. On other days m_meeting becomes null, which hides the
    // card and leaves join nothing to open.
    m_meeting = isToday && m_controller ? m_controller->meetingToJoin() : CalendarEventPtr();
    if (m_meeting) {
        // A meeting that starts exactly now is not after now, so it already reads "On now". The
        // provider is added only when the event carries meeting data.
        QString detail = m_meeting->start.isAfter(now) ? QStringLiteral("Starts ") + startsIn(m_meeting->start, now)
                                                       : QStringLiteral("On now");
        if (m_meeting->meeting)
            detail += QStringLiteral(" · ") + m_meeting->meeting->provider;
        m_card->set(m_meeting->title, detail, m_meeting->color);
    }
    m_card->setVisible(bool(m_meeting));

    TimeGridInputs inputs;
    inputs.days = {d};
    if (m_controller) {
        // Events are handed over as values, not as the controller's pointers.
        for (const CalendarEventPtr& e : m_controller->eventsOn(d))
            inputs.events.append(*e);
    }
    inputs.now = now;
    // The callbacks hold a QPointer, which turns null when the sidebar is destroyed, so a late
    // call does nothing.
    QPointer<CalendarDaySidebar> self(this);
    inputs.onOpen = [self](CalendarEvent event) {
        if (self)
            self->openEvent(std::move(event));
    };
    inputs.onCreate = [self](Timestamp slot) {
        if (self && self->m_onNewEvent)
            self->m_onNewEvent(slot);
    };
    inputs.compact = true;
    inputs.showHeaders = false;
    const QString key = QStringLiteral("sidebar-") + dayKey(d);
    // Same day: the existing grid just takes the new inputs, and the widget with its own state
    // survives a refresh. Another day falls through and gets a new grid.
    if (m_grid && m_grid->objectName() == key) {
        m_grid->setInputs(std::move(inputs));
        return;
    }
    if (m_grid) {
        // The old grid may be the one whose click led here.
        m_grid->hide();
        m_layout->removeWidget(m_grid);
        // Deletion waits for the event loop, so a click handler still running in the old grid can
        // return. Hiding it and taking it out of the layout work at once and make room for the new
        // one.
        m_grid->deleteLater();
    }
    m_grid = new TimeGrid(std::move(inputs), m_clock, this);
    // The next rebuild compares this name to decide whether the grid can stay.
    m_grid->setObjectName(key);
    m_layout->addWidget(m_grid, 1);
}

// The event is moved into the call, and the controller passed along may be null.
void CalendarDaySidebar::openEvent(CalendarEvent event)
{
    if (const auto show = calendarScreenSeams().showEventDetails)
        fireAndForget(show(this, m_controller.data(), std::move(event)), QStringLiteral("Event details failed"));
}

// Uses the meeting kept by the last rebuild, the one the card shows, rather than asking the
// controller again. Without a meeting, its meeting data or an opener, the click has no effect.
void CalendarDaySidebar::join()
{
    const auto open = calendarScreenSeams().joinMeeting;
    if (m_meeting && m_meeting->meeting && open)
        open(*m_meeting->meeting);
}
