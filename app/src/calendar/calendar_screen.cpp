/*
 * Shows the calendar as a full page: toolbar, invitation card, loading line, and a month or time
 * grid as the body. The controller holds the view, the focused day and the events; buttons, keys
 * and swipes change it, its changed signal leads to controllerChanged, and rebuild copies the new
 * state into the widgets. The screen itself keeps only the selected event id, the compact layout
 * flag and the state of the calendar list. Details, editor and invitation dialogs come from
 * calendarScreenSeams and run as coroutines that give the keyboard back afterwards.
 */
#include "calendar/calendar_screen.h"

#include "calendar/calendar_format.h"
#include "calendar/calendar_painting.h"
#include "calendar/calendar_screen_parts.h"
#include "calendar/compact/calendar_list_sheet.h"
#include "calendar/compact/period_swipe.h"
#include "calendar/compact/phone_month.h"
#include "calendar/compact/view_segments.h"
#include "calendar/month_grid.h"
#include "calendar/quick_add.h"
#include "calendar/time_grid.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/form_factor.h"
#include "theme/mail_colors.h"
#include "widgets/glyph_button.h"
#include "widgets/label_button.h"
#include "widgets/mail_glyphs.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/toast_host.h"
#include "widgets/touch_area.h"

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace calscreen {

// The toolbar title: one line, cut with an ellipsis.
class TitleLabel : public QWidget
{
public:
    TitleLabel(double size, QWidget* parent) : QWidget(parent), m_font(calpaint::pixelFont(size, 600))
    {
        setObjectName(QStringLiteral("calendar-title"));
        // The fixed height comes from the font, while the width takes whatever the toolbar's
        // buttons leave over.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(int(std::ceil(QFontMetricsF(m_font).height())) + 2);
        setMinimumWidth(40);
    }
    void setText(const QString& text)
    {
        if (text == m_text)
            return;
        m_text = text;
        update();
    }
    // The full title, even while the painted one is cut short.
    const QString& text() const { return m_text; }
    QSize sizeHint() const override
    {
        return {int(std::ceil(QFontMetricsF(m_font).horizontalAdvance(m_text))) + 4, height()};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(m_font);
        p.setPen(MailColors::text());
        p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetricsF(m_font).elidedText(m_text, Qt::ElideRight, width()));
    }

private:
    QFont m_font;
    QString m_text;
};

// Lies over the whole page while the calendar list is not fully closed:
// the dimmed page and the panel sliding in from the left.
class ListLayer : public QWidget
{
public:
    // Takes the panel over as a child, so it is deleted with the layer. Setting a parent hides a
    // widget in Qt, hence the show call.
    ListLayer(CalendarListPanel* panel, std::function<void()> onDimClick, QWidget* parent)
        : QWidget(parent), m_panel(panel), m_onDimClick(std::move(onDimClick))
    {
        setObjectName(QStringLiteral("calendar-list-layer"));
        m_panel->setParent(this);
        m_panel->show();
    }
    CalendarListPanel* panel() const { return m_panel; }
    // Takes linear progress from 0 to 1 and eases it here, so the animation can stay linear. At
    // 0.5 the eased value is 1 - 0.5³ = 0.875: the panel is an eighth of its width short of fully
    // open, and the scrim's opacity is 0.3 * 0.875, about 0.26.
    void setValue(double t)
    {
        m_eased = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(std::clamp(t, 0.0, 1.0));
        place();
        update();
    }
    void place()
    {
        const int w = CalendarListPanel::kWidth;
        m_panel->setGeometry(int(std::lround(-(1 - m_eased) * w)), 0, w, height());
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QColor scrim = MailColors::scrim();
        scrim.setAlphaF(float(0.3 * m_eased));
        p.fillRect(rect(), scrim);
    }
    // The base handler is not called and the event stays accepted, so a press on the dimmed part
    // does not reach the page below.
    void mousePressEvent(QMouseEvent* event) override
    {
        if (!m_panel->geometry().contains(event->position().toPoint()) && m_onDimClick)
            m_onDimClick();
    }

private:
    CalendarListPanel* m_panel;
    std::function<void()> m_onDimClick;
    double m_eased = 0;
};

}  // namespace calscreen

using namespace calscreen;

namespace {

QString longMonth(int month)
{
    return QLocale::c().monthName(month, QLocale::LongFormat);
}

// The ISO form of the local date; it becomes part of a time grid's object name, by which
// rebuildBody recognises the grid.
QString dayKey(const Timestamp& day)
{
    return day.toLocal().date().toString(Qt::ISODate);
}

// The grids take events by value, so what they show does not change under them when the controller
// replaces its cached objects.
QList<CalendarEvent> values(const QList<CalendarEventPtr>& events)
{
    QList<CalendarEvent> out;
    out.reserve(events.size());
    for (const CalendarEventPtr& e : events)
        out.append(*e);
    return out;
}

// Keeps the keyboard on the screen: nothing inside a body takes the focus.
void noFocusInside(QWidget* w)
{
    w->setFocusPolicy(Qt::NoFocus);
    const QList<QWidget*> children = w->findChildren<QWidget*>();
    for (QWidget* child : children)
        child->setFocusPolicy(Qt::NoFocus);
}

}  // namespace

// The toolbar, banner box and loading line must exist before the final rebuild, which writes to
// all three. A null controller is allowed: the page then has its frame but no body.
CalendarScreen::CalendarScreen(CalendarController* controller, QList<CalendarAccountEntry> accounts,
                               CalendarLoadContacts loadContacts, bool showCalendarList, Clock& clock,
                               QWidget* parent)
    : QWidget(parent), m_controller(controller), m_accounts(std::move(accounts)),
      m_loadContacts(std::move(loadContacts)), m_clock(clock)
{
    setObjectName(QStringLiteral("calendar-screen"));
    setAccessibleName(QStringLiteral("Calendar shortcuts"));
    setFocusPolicy(Qt::StrongFocus);

    m_listAnimation = new QVariantAnimation(this);
    m_listAnimation->setDuration(kListAnimationMs);
    connect(m_listAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setListValue(value.toDouble()); });
    // Also runs when the opening animation ends, which the first check filters out. Removal waits
    // for this point so that the panel stays visible while it slides out.
    connect(m_listAnimation, &QVariantAnimation::finished, this, [this] {
        if (m_listForward || m_listValue > 0)
            return;
        // Fully closed: the layer goes, and the keyboard comes back here.
        if (m_layer) {
            m_layer->hide();
            m_layer->deleteLater();
            m_layer = nullptr;
        }
        if (isVisible()) {
            rebuild();
            takeFocus();
        }
    });

    m_swipe = new PeriodSwipe(
        m_clock,
        [this](int n) {
            if (m_controller)
                m_controller->step(n);
        },
        this);
    // Swiping is off until setCompact turns it on for a narrow page.
    m_swipe->setActive(false);

    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_toolbar = buildToolbar();
    m_column->addWidget(m_toolbar);
    m_bannerBox = new QWidget(this);
    m_bannerBox->setObjectName(QStringLiteral("calendar-invitations"));
    auto* bannerRow = new QHBoxLayout(m_bannerBox);
    bannerRow->setContentsMargins(16, 0, 16, 10);
    bannerRow->addStretch(1);
    m_bannerBox->hide();
    m_column->addWidget(m_bannerBox);
    m_loading = new LoadingLine(this);
    m_column->addWidget(m_loading);

    if (m_controller) {
        if (isPhoneForm())
            m_controller->preferView();
        m_controller->openOnToday();
        // Connected after the view and day are set, so those calls do not reach controllerChanged
        // while the page is still being put together.
        connect(m_controller, &CalendarController::changed, this, &CalendarScreen::controllerChanged);
    }
    // On phones the list is a sheet opened from the toolbar only.
    if (showCalendarList && !isPhoneForm()) {
        // Opened without animation: the flag and the progress are set to their end state together,
        // as the code that toggles and closes the list relies on both.
        m_listForward = true;
        setListValue(1);
    }
    if (m_controller) {
        const CalendarController::Range range = m_controller->visibleRange();
        // Nothing waits for the load; the rebuild below shows what is already cached.
        fireAndForget(m_controller->ensureLoaded(range.first, range.second), QStringLiteral("Calendar load failed"));
    }
    rebuild();
}

// The animation and the controller call back into this object, so both are cut off before its
// members go.
CalendarScreen::~CalendarScreen()
{
    m_listAnimation->stop();
    if (m_controller)
        m_controller->disconnect(this);
}

// Runs once at the start and again at each layout switch. It points m_title, m_listButton and
// m_tabs at the new widgets, so the caller can delete the old bar afterwards.
QWidget* CalendarScreen::buildToolbar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("calendar-toolbar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(m_compact ? 8 : 12, m_compact ? 8 : 12, m_compact ? 12 : 16, m_compact ? 8 : 12);
    row->setSpacing(6);

    auto* back = new GlyphButton(&glyphs::arrowBack, 20, QSize(36, 36), 10, bar);
    back->setObjectName(QStringLiteral("calendar-back"));
    back->setHint(QStringLiteral("Back to mail · Esc"));
    connect(back, &QAbstractButton::clicked, this, &CalendarScreen::close);
    row->addWidget(back);
    row->addSpacing(6);

    m_title = new TitleLabel(m_compact ? 18 : 22, bar);
    row->addWidget(m_title, 1);

    auto* previous = new GlyphButton(&calscreen::chevronLeft, 20, QSize(34, 34), 10, bar);
    previous->setObjectName(QStringLiteral("calendar-previous"));
    previous->setHint(QStringLiteral("Previous · K"));
    connect(previous, &QAbstractButton::clicked, this, [this] {
        if (m_controller)
            m_controller->step(-1);
    });
    row->addWidget(previous);
    auto* next = new GlyphButton(&calscreen::chevronRight, 20, QSize(34, 34), 10, bar);
    next->setObjectName(QStringLiteral("calendar-next"));
    next->setHint(QStringLiteral("Next · J"));
    connect(next, &QAbstractButton::clicked, this, [this] {
        if (m_controller)
            m_controller->step(1);
    });
    row->addWidget(next);

    // These pointers lead into the previous bar, which is about to be deleted; in the compact
    // layout the list stays empty.
    m_tabs.clear();
    if (!m_compact) {
        // The compact layout has no Today button and no view tabs: its view switch sits below.
        buildWideControls(row, bar);
    } else {
        row->addSpacing(2);
    }

    m_listButton = new GlyphButton(&calscreen::calendarList, 20, QSize(36, 36), 10, bar);
    m_listButton->setObjectName(QStringLiteral("calendar-list-button"));
    m_listButton->setHint(QStringLiteral("Calendars · L"));
    connect(m_listButton, &QAbstractButton::clicked, this, &CalendarScreen::toggleList);
    row->addWidget(m_listButton);
    row->addSpacing(4);

    // The compact one is the "+" alone.
    auto* create = new FilledButton(m_compact ? QString() : QStringLiteral("New Event"), &glyphs::plus, 13.5, bar);
    create->setObjectName(QStringLiteral("calendar-new-event"));
    create->setToolTip(m_compact ? QStringLiteral("New event") : QStringLiteral("New event · C"));
    connect(create, &QAbstractButton::clicked, this, [this] {
        fireAndForget(createEvent(std::nullopt), QStringLiteral("The event editor failed"));
    });
    row->addWidget(create);
    // Drawn 34 to 36 px: on a phone a finger just beside them still reaches them.
    if (isPhoneForm())
        for (QWidget* button : {static_cast<QWidget*>(back), static_cast<QWidget*>(previous),
                                static_cast<QWidget*>(next), static_cast<QWidget*>(m_listButton)})
            extendTouchArea(button);
    return bar;
}

void CalendarScreen::buildWideControls(QHBoxLayout* row, QWidget* bar)
{
    LabelButton::Look outlined;
    outlined.outlined = true;
    outlined.color = &MailColors::text;
    outlined.textSize = 13.5;
    outlined.padding = QMargins(14, 7, 14, 7);
    auto* today = new LabelButton(QStringLiteral("Today"), outlined, bar);
    today->setObjectName(QStringLiteral("calendar-today"));
    connect(today, &QAbstractButton::clicked, this, [this] {
        if (m_controller)
            m_controller->goToToday();
    });
    row->addSpacing(4);
    row->addWidget(today);
    row->addSpacing(8);

    const std::pair<QString, CalendarView> tabs[] = {{QStringLiteral("Day"), CalendarView::day},
                                                     {QStringLiteral("Week"), CalendarView::week},
                                                     {QStringLiteral("Month"), CalendarView::month}};
    for (const auto& [label, view] : tabs) {
        auto* tab = new ViewTab(label, bar);
        tab->setObjectName(QStringLiteral("calendar-view-") + label);
        // The hint takes the label's first letter as the key, which fits the D, W and M cases in
        // keyPressEvent; a new tab needs a matching case there.
        tab->setToolTip(label + QStringLiteral(" · ") + label.left(1));
        // rebuild reads this property to mark the current tab. The three-day view has no tab, so
        // none is marked there.
        tab->setProperty("calendarView", int(view));
        const CalendarView v = view;
        connect(tab, &QAbstractButton::clicked, this, [this, v] {
            if (m_controller)
                m_controller->setView(v);
        });
        row->addWidget(tab);
        m_tabs.append(tab);
    }
    row->addSpacing(8);
}

// Called on every resize, but does work only when the width crosses the limit. It then swaps the
// toolbar, adds or removes the view switch, and fills the new widgets through rebuild, since they
// start without title or marks.
void CalendarScreen::setCompact(bool compact)
{
    if (compact == m_compact)
        return;
    m_compact = compact;
    // The toolbar is made afresh, so every element key names one widget.
    QWidget* old = m_toolbar;
    m_toolbar = buildToolbar();
    m_column->replaceWidget(old, m_toolbar);
    delete old;
    // Deleting the box also deletes the switch inside it, so both pointers are cleared; rebuild
    // tests m_segments before using it.
    m_toolbar->show();
    // The view switch exists only while compact, so its keys name one widget too.
    delete m_segmentsBox;
    m_segmentsBox = nullptr;
    m_segments = nullptr;
    if (compact) {
        m_segmentsBox = new QWidget(this);
        auto* segmentsRow = new QHBoxLayout(m_segmentsBox);
        segmentsRow->setContentsMargins(12, 0, 12, 10);
        m_segments = new CalendarViewSegments(
            [this](CalendarView view) {
                if (m_controller)
                    m_controller->setView(view);
            },
            m_segmentsBox);
        segmentsRow->addWidget(m_segments);
        // Index 1 is the place right below the toolbar.
        m_column->insertWidget(1, m_segmentsBox);
        m_segmentsBox->show();
    }
    m_swipe->setActive(compact);
    // Widgets created later are stacked above their older siblings, so an open list has to be
    // brought back to the top.
    if (m_layer)
        m_layer->raise();
    rebuild();
}

// ------------------------------------------------------------------ texts

QString CalendarScreen::titleFor(CalendarView view, const Timestamp& focusedDay, bool compact)
{
    const QDate f = focusedDay.toLocal().date();
    const auto monthWord = [compact](int month) { return compact ? calpaint::shortMonth(month) : longMonth(month); };
    switch (view) {
    case CalendarView::day:
        return compact ? shortDate(focusedDay) : longDate(focusedDay);
    // The last day is the focused one plus two. From 30 January it is 1 February, so the second
    // month is named too; from 10 January the text ends in just 12.
    case CalendarView::threeDays: {
        const QDate l = addDays(focusedDay, 2).toLocal().date();
        QString text = calpaint::shortMonth(f.month()) + u' ' + QString::number(f.day()) + QStringLiteral(" – ");
        if (l.month() != f.month())
            text += calpaint::shortMonth(l.month()) + u' ';
        return text + QString::number(l.day());
    }
    // A week across two months uses short names in either layout and takes the year from its last
    // day, so one running from December 2025 into January 2026 shows 2026. Within one month only
    // the month and year are shown, without days.
    case CalendarView::week: {
        const Timestamp start = CalendarController::weekStart(focusedDay);
        const QDate s = start.toLocal().date();
        const QDate e = addDays(start, 6).toLocal().date();
        if (s.month() != e.month())
            return calpaint::shortMonth(s.month()) + QStringLiteral(" – ") + calpaint::shortMonth(e.month()) + u' '
                   + QString::number(e.year());
        return monthWord(s.month()) + u' ' + QString::number(s.year());
    }
    case CalendarView::month:
        return monthWord(f.month()) + u' ' + QString::number(f.year());
    }
    return {};
}

QString CalendarScreen::title() const
{
    return m_title->text();
}

// ------------------------------------------------------------------ rebuild

void CalendarScreen::controllerChanged()
{
    if (!m_controller)
        return;
    // The error is taken only while the page is visible; a hidden one leaves it with the
    // controller.
    if (m_controller->lastError() && isVisible()) {
        const std::optional<QString> error = m_controller->takeError();
        if (ToastHost* host = ToastHost::of(this)) {
            host->clearSnackBars();
            host->showSnackBar(mailSnackBar(QStringLiteral("Calendar: ") + *error));
        }
    }
    rebuild();
}

// Brings every part of the page in line with the controller. The null check here also covers
// rebuildBanner and, on this path, rebuildBody, which use the controller without testing it.
void CalendarScreen::rebuild()
{
    if (!m_controller)
        return;
    m_title->setText(titleFor(m_controller->view(), m_controller->focusedDay(), m_compact));
    if (m_segments)
        m_segments->setCurrent(m_controller->view());
    for (ViewTab* tab : std::as_const(m_tabs))
        tab->setMarked(tab->property("calendarView").toInt() == int(m_controller->view()));
    // Follows the direction of travel, so the button lights up as soon as the list starts to open.
    m_listButton->setActive(m_listForward);
    m_loading->setLoading(m_controller->loading());
    rebuildBanner();
    rebuildBody();
}

// Keeps the present card as long as its key is unchanged, since the controller can report changes
// that don't concern it. Anything the card shows has to be part of the key, or a change to it
// leaves the old card standing.
void CalendarScreen::rebuildBanner()
{
    const QList<CalendarEventPtr> invitations = m_controller->invitations();
    const auto build = calendarScreenSeams().buildInviteCard;
    QString key;
    // An empty key stands for no card: either nothing is waiting or no builder has been set.
    if (!invitations.isEmpty() && build) {
        const CalendarEvent& first = *invitations.first();
        const std::optional<RsvpStatus> answer = m_controller->answerTo(first);
        key = CalendarController::eventKey(first) + u'|' + QString::number(invitations.size()) + u'|'
              + QString::number(answer ? int(*answer) : -1) + u'|' + first.title + u'|' + first.start.toIso8601();
    }
    if (key == m_bannerKey)
        return;
    m_bannerKey = key;
    if (m_banner) {
        m_banner->hide();
        // A button on the card may be what led here, so the card is deleted only after control
        // returns to the event loop.
        m_banner->deleteLater();
        m_banner = nullptr;
    }
    m_bannerBox->setVisible(!key.isEmpty());
    if (key.isEmpty())
        return;
    const CalendarEvent first = *invitations.first();
    // The card can outlive a single call and the callbacks sit inside it, so they hold a guarded
    // pointer to the screen and their own copy of the event.
    QPointer<CalendarScreen> self(this);
    auto open = [self, first] {
        if (self)
            fireAndForget(self->openEvent(first), QStringLiteral("Event details failed"));
    };
    auto reviewAll = [self] {
        if (self)
            fireAndForget(self->reviewInvitations(), QStringLiteral("Invitations failed"));
    };
    // The number passed is how many more invitations wait behind this one: with three in the list
    // it is 2.
    m_banner = build(m_controller.data(), first, int(invitations.size()) - 1, open, reviewAll, m_bannerBox);
    if (!m_banner)
        return;
    m_banner->setMaximumWidth(kBannerWidth);
    // The constructor gave this box a QHBoxLayout with one stretch. The card goes in front of it,
    // so on a wide page the space beyond the card's maximum width stays to its right.
    auto* row = static_cast<QHBoxLayout*>(m_bannerBox->layout());
    row->insertWidget(0, m_banner, 1);
}

// Needs a controller. It gathers the inputs for the current view, then either hands them to the
// existing body, if that has the right type and object name, or builds a new body and swaps it in.
void CalendarScreen::rebuildBody()
{
    const CalendarController::Range range = m_controller->visibleRange();
    const CalendarView view = m_controller->view();
    const Timestamp now = m_clock.now();
    QPointer<CalendarScreen> self(this);
    const auto onOpen = [self](CalendarEvent event) {
        if (self)
            fireAndForget(self->openEvent(std::move(event)), QStringLiteral("Event details failed"));
    };
    QWidget* next = nullptr;
    if (view == CalendarView::month && m_compact) {
        PhoneMonthInputs inputs;
        inputs.firstDay = range.first;
        inputs.month = m_controller->focusedDay().toLocal().date().month();
        inputs.selectedDay = m_controller->focusedDay();
        inputs.today = now;
        QPointer<CalendarController> controller = m_controller;
        inputs.eventsOn = [controller](Timestamp day) {
            return controller ? values(controller->eventsOn(day)) : QList<CalendarEvent>();
        };
        // The view stays the month.
        inputs.onGoTo = [controller](Timestamp day) {
            if (controller)
                controller->goTo(day);
        };
        inputs.onOpenEvent = onOpen;
        inputs.selectedId = m_selectedId;
        // Both month widgets carry the same object name, so the cast is what tells them apart
        // after a layout switch.
        if (auto* month = qobject_cast<PhoneMonth*>(m_body); month && month->objectName() == u"calendar-month") {
            month->setInputs(std::move(inputs));
            m_swipe->watch(m_body);
            return;
        }
        next = new PhoneMonth(std::move(inputs), this);
        next->setObjectName(QStringLiteral("calendar-month"));
    } else if (view == CalendarView::month) {
        MonthGridInputs inputs;
        inputs.firstDay = range.first;
        inputs.month = m_controller->focusedDay().toLocal().date().month();
        inputs.today = now;
        QPointer<CalendarController> controller = m_controller;
        inputs.eventsOn = [controller](Timestamp day) {
            return controller ? values(controller->eventsOn(day)) : QList<CalendarEvent>();
        };
        inputs.onOpenEvent = onOpen;
        inputs.onOpenDay = [controller](Timestamp day) {
            if (!controller)
                return;
            controller->goTo(day);
            controller->setView(CalendarView::day);
        };
        inputs.selectedId = m_selectedId;
        if (auto* grid = qobject_cast<MonthGrid*>(m_body); grid && grid->objectName() == u"calendar-month") {
            grid->setInputs(std::move(inputs));
            m_swipe->watch(m_body);
            return;
        }
        next = new MonthGrid(std::move(inputs), this);
        next->setObjectName(QStringLiteral("calendar-month"));
    } else {
        TimeGridInputs inputs;
        // The end of the range is exclusive, so it gets no column of its own.
        for (Timestamp d = range.first; d.isBefore(range.second); d = addDays(d, 1))
            inputs.days.append(d);
        inputs.events = values(m_controller->eventsBetween(range.first, range.second));
        inputs.now = now;
        inputs.onOpen = onOpen;
        // A click in the grid passes its time slot along; the toolbar button and the keys create
        // an event without a start.
        inputs.onCreate = [self](Timestamp slot) {
            if (self)
                fireAndForget(self->createEvent(slot), QStringLiteral("The event editor failed"));
        };
        inputs.selectedId = m_selectedId;
        inputs.compact = false;
        inputs.showHeaders = true;
        // The name holds the view and the first day, so a week starting on 10 March 2025 ends in
        // "-2025-03-10". Stepping to another period therefore builds a new grid, while new events
        // within the same one only update it.
        const QString key = QStringLiteral("calendar-") + calendarViewName(view) + u'-' + dayKey(range.first);
        if (auto* grid = qobject_cast<TimeGrid*>(m_body); grid && grid->objectName() == key) {
            grid->setInputs(std::move(inputs));
            m_swipe->watch(m_body);
            return;
        }
        next = new TimeGrid(std::move(inputs), m_clock, this);
        next->setObjectName(key);
    }
    if (m_body) {
        // The old body may be the one whose click led here: it goes once that has returned.
        m_body->hide();
        m_column->removeWidget(m_body);
        m_body->deleteLater();
    }
    m_body = next;
    noFocusInside(m_body);
    m_swipe->watch(m_body);
    m_column->addWidget(m_body, 1);
    // A new body would otherwise cover the open calendar list.
    if (m_layer)
        m_layer->raise();
}

// ------------------------------------------------------------------ selection, opening, creating

QList<CalendarEventPtr> CalendarScreen::visibleEvents() const
{
    if (!m_controller)
        return {};
    const CalendarController::Range range = m_controller->visibleRange();
    return m_controller->eventsBetween(range.first, range.second);
}

// Stops at both ends instead of wrapping: with five events and the last selected, 4 + 1 is clamped
// back to 4.
void CalendarScreen::moveSelection(int delta)
{
    const QList<CalendarEventPtr> events = visibleEvents();
    if (events.isEmpty())
        return;
    int index = -1;
    for (int i = 0; i < events.size(); ++i) {
        if (m_selectedId && events.at(i)->id == *m_selectedId) {
            index = i;
            break;
        }
    }
    // With nothing selected, or a selection outside the visible range, Down starts at the first
    // event and Up at the last.
    if (index < 0)
        index = delta > 0 ? 0 : int(events.size()) - 1;
    else
        index = std::clamp(index + delta, 0, int(events.size()) - 1);
    m_selectedId = events.at(index)->id;
    rebuildBody();
}

void CalendarScreen::openSelected()
{
    const QList<CalendarEventPtr> events = visibleEvents();
    CalendarEventPtr chosen;
    for (const CalendarEventPtr& e : events) {
        if (m_selectedId && e->id == *m_selectedId) {
            chosen = e;
            break;
        }
    }
    // Without a visible selection, Enter opens the first listed event that has not ended. All-day
    // events sort first, so one that is still running is chosen ahead of a timed meeting.
    if (!chosen) {
        const Timestamp now = m_clock.now();
        for (const CalendarEventPtr& e : events) {
            if (e->end.isAfter(now)) {
                chosen = e;
                break;
            }
        }
    }
    if (chosen)
        fireAndForget(openEvent(*chosen), QStringLiteral("Event details failed"));
}

// The event is taken by value because the coroutine outlives the caller's copy. It becomes the
// selection before the details open, so the body already marks it behind them.
QCoro::Task<> CalendarScreen::openEvent(CalendarEvent event)
{
    QPointer<CalendarScreen> self(this);
    m_selectedId = event.id;
    if (m_controller)
        rebuildBody();
    const auto show = calendarScreenSeams().showEventDetails;
    if (!show)
        co_return;
    auto showing = show(this, m_controller.data(), std::move(event));
    co_await showing;
    // The screen may have been destroyed during the wait, so after the await only the guarded
    // pointer may be used.
    if (self)
        self->takeFocus();
}

QCoro::Task<> CalendarScreen::createEvent(std::optional<Timestamp> start)
{
    QPointer<CalendarScreen> self(this);
    const auto show = calendarScreenSeams().showEventEditor;
    if (!show)
        co_return;
    auto editing = show(this, m_accounts, m_controller.data(), m_loadContacts, std::move(start), std::nullopt);
    co_await editing;
    if (self)
        self->takeFocus();
}

QCoro::Task<> CalendarScreen::reviewInvitations()
{
    QPointer<CalendarScreen> self(this);
    if (!m_controller)
        co_return;
    const QList<CalendarEventPtr> invitations = m_controller->invitations();
    // A single invitation opens its details directly, and openEvent has already handed back the
    // focus by the time it returns.
    if (invitations.size() == 1) {
        auto opening = openEvent(*invitations.first());
        co_await opening;
        co_return;
    }
    const auto show = calendarScreenSeams().showInvitations;
    if (!show)
        co_return;
    auto showing = show(this, m_controller.data());
    co_await showing;
    if (self)
        self->takeFocus();
}

// Without a controller or a joinable meeting, a short message says so. If a meeting is found but
// no join handler is set, nothing happens.
void CalendarScreen::joinStartingMeeting()
{
    const CalendarEventPtr meeting = m_controller ? m_controller->meetingToJoin() : CalendarEventPtr();
    if (meeting && meeting->meeting) {
        if (const auto join = calendarScreenSeams().joinMeeting)
            join(*meeting->meeting);
        return;
    }
    if (ToastHost* host = ToastHost::of(this)) {
        host->clearSnackBars();
        host->showSnackBar(mailSnackBar(QStringLiteral("No meeting starting now")));
    }
}

void CalendarScreen::takeFocus()
{
    // A hidden page must not ask for the keyboard; showEvent does so once it appears.
    if (isVisible())
        setFocus(Qt::OtherFocusReason);
}

void CalendarScreen::close()
{
    Navigator::closeRouteOf(this);
}

// ------------------------------------------------------------------ list panel

CalendarListPanel* CalendarScreen::listPanel() const
{
    // Null while the list is fully closed, because the panel exists only together with its layer.
    return m_layer ? m_layer->panel() : nullptr;
}

// Stores the linear progress and creates the layer the first time it rises above 0. Going back to
// 0 does not delete the layer; the animation's finished handler does.
void CalendarScreen::setListValue(double value)
{
    m_listValue = value;
    if (value > 0 && !m_layer) {
        QPointer<CalendarScreen> self(this);
        auto* panel = new CalendarListPanel(m_controller.data(), m_accounts, [self] {
            if (self)
                self->closeList();
        });
        m_layer = new ListLayer(
            panel,
            [self] {
                if (self)
                    self->closeList();
            },
            this);
        // The layer is not part of the column layout, so its size is set by hand here and again in
        // resizeEvent.
        m_layer->setGeometry(rect());
        m_layer->show();
        m_layer->raise();
    }
    if (m_layer)
        m_layer->setValue(value);
}

void CalendarScreen::toggleList()
{
    // This depends on the device, not on the compact flag: a narrow desktop window still gets the
    // sliding panel. The flag m_sheetOpen keeps a second sheet from opening over the first.
    if (isPhoneForm()) {
        if (!m_sheetOpen)
            fireAndForget(showListSheet(), QStringLiteral("The calendar list failed"));
        return;
    }
    // The target decides, not the position, so toggling halfway through closing opens the list
    // again from where it stands.
    if (m_listForward) {
        closeList();
        return;
    }
    m_listForward = true;
    rebuild();
    m_listAnimation->stop();
    m_listAnimation->setStartValue(m_listValue);
    m_listAnimation->setEndValue(1.0);
    // Scaled to the distance left: from 0.25 it takes three quarters of the full time. The extra
    // millisecond keeps the duration above zero.
    m_listAnimation->setDuration(int(kListAnimationMs * (1 - m_listValue)) + 1);
    m_listAnimation->start();
}

QCoro::Task<> CalendarScreen::showListSheet()
{
    QPointer<CalendarScreen> self(this);
    m_sheetOpen = true;
    auto showing = showCalendarList(this, m_accounts, m_controller.data());
    co_await showing;
    // The flag is a member, so it can be reset only if the screen still exists.
    if (!self)
        co_return;
    self->m_sheetOpen = false;
    self->takeFocus();
}

// Only starts the slide back; the layer stays until the animation finishes. A call while the list
// is already closing restarts from the current position.
void CalendarScreen::closeList()
{
    if (!m_listForward && m_listValue <= 0)
        return;
    m_listForward = false;
    m_listButton->setActive(false);
    m_listAnimation->stop();
    m_listAnimation->setStartValue(m_listValue);
    m_listAnimation->setEndValue(0.0);
    m_listAnimation->setDuration(int(kListAnimationMs * m_listValue) + 1);
    m_listAnimation->start();
}

// ------------------------------------------------------------------ events

bool CalendarScreen::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
        if (key->key() == Qt::Key_J && (mods == Qt::ControlModifier || mods == Qt::MetaModifier)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void CalendarScreen::keyPressEvent(QKeyEvent* event)
{
    // Shift and the keypad flag are dropped, so Shift+D acts like D and the keypad's Enter works.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    const int key = event->key();
    // Must come before the modifier check, which passes on other Ctrl and Meta combinations, and
    // before the plain J case, which steps forward.
    if (key == Qt::Key_J && (mods == Qt::ControlModifier || mods == Qt::MetaModifier)) {
        joinStartingMeeting();
        return;
    }
    if (mods & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier) || !m_controller) {
        // An ignored key travels on to the parent widget, so shortcuts not meant for the calendar
        // can still be handled there.
        event->ignore();
        return;
    }
    switch (key) {
    case Qt::Key_D:
        m_controller->setView(CalendarView::day);
        return;
    case Qt::Key_W:
        m_controller->setView(CalendarView::week);
        return;
    case Qt::Key_M:
        m_controller->setView(CalendarView::month);
        return;
    case Qt::Key_T:
        m_controller->goToToday();
        return;
    case Qt::Key_L:
        toggleList();
        return;
    case Qt::Key_J:
    case Qt::Key_Right:
        m_controller->step(1);
        return;
    case Qt::Key_K:
    case Qt::Key_Left:
        m_controller->step(-1);
        return;
    case Qt::Key_Down:
        moveSelection(1);
        return;
    case Qt::Key_Up:
        moveSelection(-1);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        openSelected();
        return;
    case Qt::Key_C:
    case Qt::Key_B:
        fireAndForget(createEvent(std::nullopt), QStringLiteral("The event editor failed"));
        return;
    case Qt::Key_Escape:
        // The first Esc closes the list and a later one leaves the page. While the list is still
        // sliding out its value is above 0, so Esc does not leave yet.
        if (m_listForward || m_listValue > 0)
            closeList();
        else
            close();
        return;
    default:
        event->ignore();
    }
}

// No minimum width: the wide toolbar's own minimum could otherwise keep the page from shrinking
// below kCompactWidth, where the compact layout takes over.
QSize CalendarScreen::minimumSizeHint() const
{
    return {0, QWidget::minimumSizeHint().height()};
}

void CalendarScreen::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), MailColors::background());
}

void CalendarScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The only place that picks the layout, by the page's own width rather than by device. It runs
    // before the layer is resized.
    setCompact(width() < kCompactWidth);
    if (m_layer)
        m_layer->setGeometry(rect());
}

void CalendarScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The letter keys work only while the screen has the focus, so it takes it each time it is
    // shown.
    takeFocus();
}

// Finishes when the pushed page is closed, or at once, showing nothing, if there is no navigator
// or controller. The context is used only before the wait, so it need not outlive it. A null clock
// means the system clock.
QCoro::Task<> showCalendarScreen(QWidget* context, CalendarController* controller,
                                 QList<CalendarAccountEntry> accounts, CalendarLoadContacts loadContacts,
                                 bool showCalendarList, Clock* clock)
{
    Navigator* navigator = context ? Navigator::of(context) : nullptr;
    if (!navigator || !controller)
        co_return;
    auto* screen = new CalendarScreen(controller, std::move(accounts), std::move(loadContacts), showCalendarList,
                                      clock ? *clock : Clock::system());
    auto closing = navigator->pushAndWait(screen);
    co_await closing;
}
