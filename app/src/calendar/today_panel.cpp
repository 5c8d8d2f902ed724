/*
 * Shows today's agenda as a title line with date and weather pill above a scrolling list of rows.
 * rebuild() reads the controller's events for today, makes new rows and swaps them into the scroll
 * area; place() then sets the geometry, which depends on that new content. The open animation
 * scales the height in sizeHint(), so the parent layout reveals or hides the body while the body
 * itself keeps its size. Rows handle no mouse events: presses and releases travel up to the panel,
 * and activateAt() finds the row under the point and runs its action.
 */
#include "calendar/today_panel.h"

#include "calendar/calendar_controller.h"
#include "calendar/calendar_format.h"
#include "calendar/calendar_painting.h"
#include "calendar/calendar_screen_seams.h"
#include "calendar/quick_add.h"
#include "calendar/weather_pill.h"
#include "platform/async.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/clock_animation.h"
#include "widgets/mail_glyphs.h"
#include "widgets/thin_scroll_bar.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleHints>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace todaypanel {

// Left and right margin in pixels, shared by the title line, the rows and the dividers so that
// their edges line up.
constexpr int kSide = 20;

// A tappable line of the agenda; the panel runs it on a tap.
class Row : public QWidget
{
public:
    Row(std::function<void()> action, int height, QWidget* parent) : QWidget(parent), m_action(std::move(action))
    {
        setFixedHeight(height);
        setCursor(Qt::PointingHandCursor);
    }

    // Runs a copy of the action, so the callable and its captures stay alive even if the action
    // destroys this row. An empty action does nothing.
    void activate() const
    {
        if (m_action) {
            const auto action = m_action;
            action();
        }
    }

private:
    std::function<void()> m_action;
};

// A 0.8 px line in the palette's line colour, 20 px short of either side.
class Divider : public QWidget
{
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(MailColors::line());
        // Clamped because a widget narrower than both margins would give a negative width: 30 px
        // wide gives 30 - 40 = -10, drawn as 0.
        p.drawRect(QRectF(kSide, 0, std::max(0, width() - 2 * kSide), 0.8));
    }
};

// "No timed events today".
class EmptyLine : public QWidget
{
public:
    explicit EmptyLine(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("today-no-events"));
        setFixedHeight(48);
    }
    static QString text() { return QStringLiteral("No timed events today"); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QFont font = calpaint::pixelFont(15, 400);
        const QFontMetricsF fm(font);
        p.setFont(font);
        p.setPen(MailColors::textMuted());
        calpaint::drawLine(p, fm, kSide, 0, height(), fm.elidedText(text(), Qt::ElideRight, width() - 2 * kSide));
    }
};

// Joins titles for reading aloud or display: A, B and C become "A, B & C", two become "A & B", one
// stays as it is and an empty list gives an empty string.
QString joinedTitles(const QList<CalendarEventPtr>& events)
{
    QStringList titles;
    for (const CalendarEventPtr& e : events)
        titles.append(e->title);
    if (titles.size() < 2)
        return titles.join(QString());
    // Taken out of the list first, so the comma join covers just the titles before it.
    const QString last = titles.takeLast();
    return titles.join(QStringLiteral(", ")) + QStringLiteral(" & ") + last;
}

// Today's all-day events in one row: "All day", a bar in the first event's
// colour, the title (or the count) over the location (or the titles).
class AllDayRow : public Row
{
public:
    static constexpr int kHeight = 62;

    // `events` must not be empty, since the initialiser list reads the first one's colour;
    // rebuild() creates this row after checking that.
    AllDayRow(const QList<CalendarEventPtr>& events, std::function<void()> action, QWidget* parent)
        : Row(std::move(action), kHeight, parent), m_colour(QColor::fromRgb(events.first()->color))
    {
        setObjectName(QStringLiteral("today-all-day"));
        // A single event may have an empty location; paintEvent() then drops the second line and
        // centres the title alone.
        if (events.size() == 1) {
            m_first = events.first()->title;
            m_second = events.first()->location;
        } else {
            m_first = QString::number(events.size()) + QStringLiteral(" all-day events");
            m_second = joinedTitles(events);
        }
        setAccessibleName(m_first);
        setAccessibleDescription(m_second);
    }

    const QString& firstLine() const { return m_first; }
    const QString& secondLine() const { return m_second; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QFont label = calpaint::pixelFont(15, 400);
        const QFontMetricsF labelMetrics(label);
        p.setFont(label);
        p.setPen(MailColors::textMuted());
        calpaint::drawLine(p, labelMetrics, kSide, 0, height(),
                           labelMetrics.elidedText(QStringLiteral("All day"), Qt::ElideRight, 72));

        // The label column is 72 px wide, the same limit the label is elided to, so long text
        // cannot run into the bar.
        const double barX = kSide + 72;
        QColor bar = m_colour;
        bar.setAlphaF(0.55f);
        p.setPen(Qt::NoPen);
        p.setBrush(bar);
        p.drawRoundedRect(QRectF(barX, (height() - 30) / 2.0, 8, 30), 4, 4);

        constexpr double chevron = 20;
        const double textX = barX + 8 + 14;
        // What is left between the bar and the chevron, with an 8 px gap. At width 320 the text
        // starts at 20 + 72 + 8 + 14 = 114 and gets 320 - 20 - 20 - 8 - 114 = 158 px.
        const double textW = std::max(0.0, width() - kSide - chevron - 8 - textX);
        const QFont title = calpaint::pixelFont(16, 400);
        const QFont detail = calpaint::pixelFont(13.5, 400);
        const QFontMetricsF tm(title);
        const QFontMetricsF dm(detail);
        const double titleH = tm.height();
        // Includes the 2 px gap between the lines, so both are centred as one block. With line
        // heights of 20 and 16, top is (62 - 20 - 18) / 2 = 12.
        const double detailH = m_second.isEmpty() ? 0 : dm.height() + 2;
        const double top = (height() - titleH - detailH) / 2.0;
        p.setFont(title);
        p.setPen(MailColors::text());
        calpaint::drawLine(p, tm, textX, top, titleH, tm.elidedText(m_first, Qt::ElideRight, textW));
        if (!m_second.isEmpty()) {
            p.setFont(detail);
            p.setPen(MailColors::textMuted());
            calpaint::drawLine(p, dm, textX, top + titleH + 2, dm.height(),
                               dm.elidedText(m_second, Qt::ElideRight, textW));
        }
        // Moves the origin to the chevron's corner, vertically centred. It comes last because it
        // would shift whatever is painted after it.
        p.translate(width() - kSide - chevron, (height() - chevron) / 2.0);
        glyphs::chevronRight(p, chevron, MailColors::textMuted());
    }

private:
    QColor m_colour;
    QString m_first;
    QString m_second;
};

// One timed event: a dot in its colour, its time range and its title; an
// event that has ended is drawn at half strength.
class TimedRow : public Row
{
public:
    static constexpr int kHeight = 48;

    // `ended` is decided by the caller and stays fixed for the life of the row, so an event that
    // ends later is dimmed at the next rebuild().
    TimedRow(const CalendarEvent& event, bool ended, std::function<void()> action, QWidget* parent)
        : Row(std::move(action), kHeight, parent), m_colour(QColor::fromRgb(event.color)),
          m_range(timeRange(event.start, event.end)), m_title(event.title), m_ended(ended)
    {
        setObjectName(QStringLiteral("today-") + event.id);
        setAccessibleName(m_range + QStringLiteral(", ") + m_title);
    }

    bool ended() const { return m_ended; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Set before the first drawing call, so the dot, the range and the title all fade
        // together.
        if (m_ended)
            p.setOpacity(0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(m_colour);
        p.drawEllipse(QRectF(kSide, (height() - 12) / 2.0, 12, 12));
        const double rangeX = kSide + 12 + 14;
        const QFont range = calpaint::pixelFont(15, 400);
        const QFontMetricsF rm(range);
        p.setFont(range);
        p.setPen(MailColors::textMuted());
        // The range column is 128 px wide; eliding at 122 keeps 6 px free before the title. The
        // range starts at 46 and the title at 174, which leaves the title 126 px in a 320 px
        // panel.
        calpaint::drawLine(p, rm, rangeX, 0, height(), rm.elidedText(m_range, Qt::ElideRight, 128 - 6));
        const double titleX = rangeX + 128;
        const QFont title = calpaint::pixelFont(16, 400);
        const QFontMetricsF tm(title);
        p.setFont(title);
        p.setPen(MailColors::text());
        calpaint::drawLine(p, tm, titleX, 0, height(),
                           tm.elidedText(m_title, Qt::ElideRight, std::max(0.0, width() - kSide - titleX)));
    }

private:
    QColor m_colour;
    QString m_range;
    QString m_title;
    bool m_ended;
};

}  // namespace todaypanel

using namespace todaypanel;

// Without a controller the agenda stays empty, and without an animation the panel counts as fully
// open. The child widgets are created before the closing rebuild(), which uses them.
TodayPanel::TodayPanel(CalendarController* controller, std::function<void()> onOpenCalendar, ClockAnimation* open,
                       int headerHeight, QWidget* parent, CurrentWeather& weather)
    : QWidget(parent), m_controller(controller), m_onOpenCalendar(std::move(onOpenCalendar)), m_open(open),
      m_headerHeight(headerHeight)
{
    setObjectName(QStringLiteral("calendar-today"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_weather = new WeatherPill(16, this, weather);
    m_topDivider = new Divider(this);
    m_body = new QScrollArea(this);
    m_body->setObjectName(QStringLiteral("today-body"));
    m_body->setFrameShape(QFrame::NoFrame);
    m_body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_body->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Lets the content follow the viewport's width, so the rows stretch with the panel and elide
    // their text to fit.
    m_body->setWidgetResizable(true);
    m_body->viewport()->setAutoFillBackground(false);
    m_body->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    styleThinScrollBar(m_body->verticalScrollBar());

    // The pill changes its size when a reading arrives; it reacts first.
    connect(&weather, &CurrentWeather::changed, this, &TodayPanel::place);
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, [this] {
        styleThinScrollBar(m_body->verticalScrollBar());
        update();
    });
    // m_shownClosed remembers whether the previous value was closed. Going from 0 to 0.1 rebuilds
    // once; going on from 0.1 to 0.2 just updates the geometry and repaints.
    if (m_open) {
        connect(m_open, &ClockAnimation::valueChanged, this, [this](double value) {
            // Opening shows the rows afresh: ended events dim, a new day shows.
            if (m_shownClosed && value > 0)
                rebuild();
            // Updated after the test above, which needs the state from before this step.
            m_shownClosed = value <= 0;
            updateGeometry();
            update();
        });
        // Takes the starting state from the animation, so a panel created already open does not
        // rebuild on its next step.
        m_shownClosed = m_open->value() <= 0;
    }
    if (m_controller) {
        // Connected before the load is started, so a change signalled by it reaches rebuild().
        connect(m_controller, &CalendarController::changed, this, &TodayPanel::rebuild);
        const Timestamp today = m_controller->today();
        fireAndForget(m_controller->ensureLoaded(today, addDays(today, 1)), QStringLiteral("Calendar load failed"));
    }
    // Fills the panel with what is available now, without waiting for the load.
    rebuild();
}

TodayPanel::~TodayPanel() = default;

// Height of the divider plus the content, limited by the panel's maximum height. Two timed rows
// need 48 + 1 + 48 = 97, giving 98. With a header of 56 and a maximum of 257, content of 300 is
// cut to 200, giving 201, and the scroll area scrolls the rest.
int TodayPanel::fullBodyHeight() const
{
    const QWidget* content = m_body->widget();
    const int natural = content ? content->sizeHint().height() : 0;
    const int room = std::max(0, maximumHeight() - m_headerHeight - 1);
    return 1 + std::min(natural, room);
}

// The header keeps its full height and the body alone scales: a header of 56 and a body of 98 at
// 0.5 give 56 + 49 = 105. Clamping keeps an animation value outside 0 to 1 from making the panel
// too tall or shorter than its header.
QSize TodayPanel::sizeHint() const
{
    const double open = m_open ? std::clamp(m_open->value(), 0.0, 1.0) : 1.0;
    return {320, m_headerHeight + int(std::round(fullBodyHeight() * open))};
}

// The minimum height equals the hint, so a layout cannot squeeze the panel below its current
// opening; the width may shrink freely.
QSize TodayPanel::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

// Replaces all rows instead of updating them, so no row keeps stale data. "Now" and "today" are
// read once here and apply to the whole pass.
void TodayPanel::rebuild()
{
    QList<CalendarEventPtr> allDay;
    QList<CalendarEventPtr> timed;
    Timestamp now;
    Timestamp today;
    if (m_controller) {
        now = m_controller->clock().now();
        today = m_controller->today();
        for (const CalendarEventPtr& e : m_controller->eventsOn(today))
            (e->allDay ? allDay : timed).append(e);
    }
    // Carries its own leading separator, as paintEvent() draws it directly after the word "Today".
    m_date = QStringLiteral("  ·  ") + (m_controller ? shortDate(today) : QString());

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Row actions are copied before they run and may outlast the panel; the guarded pointer turns
    // null then, and the action does nothing.
    QPointer<TodayPanel> self(this);
    if (!allDay.isEmpty()) {
        std::function<void()> action;
        // One event opens its details. Several share this single row, so a tap cannot tell which
        // is meant and opens the calendar instead.
        if (allDay.size() == 1) {
            const CalendarEvent only = *allDay.first();
            action = [self, only] {
                if (self)
                    self->openDetails(only);
            };
        } else {
            action = [self] {
                if (self)
                    self->openCalendar();
            };
        }
        column->addWidget(new AllDayRow(allDay, std::move(action), content));
        column->addWidget(new Divider(content));
    }
    // Appears below the all-day row too when today has all-day events but no timed ones.
    if (timed.isEmpty())
        column->addWidget(new EmptyLine(content));
    for (qsizetype i = 0; i < timed.size(); ++i) {
        // Lines go between rows only: three events get two dividers. The all-day row has added its
        // own above.
        if (i > 0)
            column->addWidget(new Divider(content));
        // Copied by value, so the action still holds a complete event after the controller
        // replaces its list.
        const CalendarEvent event = *timed.at(i);
        const bool ended = !event.end.isAfter(now);
        column->addWidget(new TimedRow(
            event, ended,
            [self, event] {
                if (self)
                    self->openDetails(event);
            },
            content));
    }
    // Takes up spare height, which keeps the rows together at the top.
    column->addStretch(1);

    // The old rows may be the ones whose tap led here.
    if (QWidget* old = m_body->takeWidget()) {
        // takeWidget() passes ownership here, so the old content has to be disposed of.
        // deleteLater() waits until control is back in the event loop, so a row still on the call
        // stack survives until then.
        old->hide();
        old->deleteLater();
    }
    // Called after the layout is filled, as QScrollArea expects, and before place(), which
    // measures the new content.
    m_body->setWidget(content);
    // The bar's surface shows through (a scroll area fills its widget).
    content->setAutoFillBackground(false);
    place();
    updateGeometry();
    update();
}

// Runs after a resize, a weather change and a rebuild, since each can alter the pill's position or
// the body's height.
void TodayPanel::place()
{
    const QSize pill = m_weather->sizeHint();
    // Right-aligned at the side margin: in a 320 px panel an 80 px pill starts at 320 - 20 - 80 =
    // 220.
    m_weather->setGeometry(width() - kSide - pill.width(), (m_headerHeight - pill.height()) / 2, pill.width(),
                           pill.height());
    m_topDivider->setGeometry(0, m_headerHeight, width(), 1);
    // The body keeps its full height and is cut by this widget's lower edge.
    m_body->setGeometry(0, m_headerHeight + 1, width(), fullBodyHeight() - 1);
    updateGeometry();
    update();
}

void TodayPanel::resizeEvent(QResizeEvent*)
{
    place();
}

void TodayPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFont titleFont = calpaint::pixelFont(20, 700);
    const QFont dateFont = calpaint::pixelFont(16, 400);
    const QFontMetricsF tm(titleFont);
    const QFontMetricsF dm(dateFont);
    // One baseline for both, centred on the taller line.
    const double ascent = std::max(tm.ascent(), dm.ascent());
    const double descent = std::max(tm.descent(), dm.descent());
    // With a header of 56, an ascent of 19 and a descent of 5, the baseline is (56 - 24) / 2 + 19
    // = 35.
    const double baseline = (m_headerHeight - ascent - descent) / 2.0 + ascent;
    const QString today = QStringLiteral("Today");
    p.setFont(titleFont);
    p.setPen(MailColors::text());
    p.drawText(QPointF(kSide, baseline), today);
    const double dateX = kSide + tm.horizontalAdvance(today);
    // Right limit for the date: 8 px before the pill, or the side margin when the pill has no
    // width.
    const double pillLeft = m_weather->width() > 0 ? m_weather->x() - 8 : width() - kSide;
    p.setFont(dateFont);
    p.setPen(MailColors::textMuted());
    p.drawText(QPointF(dateX, baseline), dm.elidedText(m_date, Qt::ElideRight, std::max(0.0, pillLeft - dateX)));
}

// Also receives presses made on rows, which pass them up unhandled. Accepting stops them from
// going on to the panel's parent.
void TodayPanel::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    m_pressAt = event->position().toPoint();
    event->accept();
}

void TodayPanel::mouseReleaseEvent(QMouseEvent* event)
{
    // A tap is a left press and release less than the platform's drag distance apart, so a drag
    // does not open an event. If that distance is 10, a move of 4 across and 5 down still counts,
    // 6 and 4 does not.
    const bool tap = m_pressed && event->button() == Qt::LeftButton
        && (event->position().toPoint() - m_pressAt).manhattanLength()
            < QGuiApplication::styleHints()->startDragDistance();
    // Cleared before the action runs, so no old press is left over if the action brings in further
    // mouse events.
    m_pressed = false;
    if (tap)
        activateAt(event->position().toPoint());
}

// Walks from the deepest child at `pos` up to this panel and runs the first row met. Returns false
// where there is none, such as on the title line or a divider.
bool TodayPanel::activateAt(QPoint pos)
{
    for (QWidget* w = childAt(pos); w && w != this; w = w->parentWidget()) {
        // dynamic_cast because Row has no Q_OBJECT macro, which qobject_cast would need.
        if (const auto* row = dynamic_cast<const Row*>(w)) {
            row->activate();
            // Leaves at once: the action may have replaced the rows, so `w` must not be used for
            // another step.
            return true;
        }
    }
    return false;
}

// Does nothing when no function for showing details is set.
void TodayPanel::openDetails(const CalendarEvent& event)
{
    if (const auto show = calendarScreenSeams().showEventDetails)
        fireAndForget(show(this, m_controller.data(), event), QStringLiteral("Event details failed"));
}

void TodayPanel::openCalendar()
{
    if (m_onOpenCalendar) {
        // Copied for the same reason as in Row::activate(): the callback may destroy the object
        // that holds it.
        const auto open = m_onOpenCalendar;
        open();
    }
}
