/*
 * Offers three times computed from one reading of the clock, and a way to pick another date and
 * time. showSendLaterPicker opens the sheet and waits. A fixed row calls choose directly, while
 * the last row runs pickDateAndTime, which ends in choose unless a picker is cancelled or the
 * sheet has gone. choose closes the route with a count of microseconds, and the waiting coroutine
 * turns that back into a Timestamp.
 */
#include "send_later_sheet.h"

#include "compose/compose_style.h"
#include "inbox/scheduled_time.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "reader/reminder_picker.h"
#include "theme/mail_colors.h"
#include "widgets/adaptive_sheet.h"
#include "widgets/focus_once_shown.h"
#include "widgets/mail_glyphs.h"
#include "widgets/navigator.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {

Timestamp at9(const QDate& day)
{
    return Timestamp::local(day.year(), day.month(), day.day(), 9, 0);
}

constexpr int kIconSize = 24;

}  // namespace

SendLaterTimes sendLaterTimes(const Timestamp& now)
{
    const Timestamp local = now.toLocal();
    const QDate today = local.date();
    // Days to the next Monday, with Monday counted as 1: a Wednesday (3) gives 5 and a Sunday (7)
    // gives 1, the same day as tomorrow. A Monday gives 7 % 7 = 0, which is raised to a full week.
    int ahead = (8 - local.weekday()) % 7;
    if (ahead == 0)
        ahead = 7;
    return {local.addSecs(10800), at9(today.addDays(1)), at9(today.addDays(ahead))};
}

// ---- ScheduleChoice

ScheduleChoice::ScheduleChoice(PaintedIcon::PaintFunction icon, QString label, QString subtitle, QWidget* parent)
    : ChoiceRow(std::move(label), std::move(subtitle), parent), m_icon(icon)
{
}

ScheduleChoice::ScheduleChoice(QString label, const Timestamp& time, QWidget* parent)
    : ScheduleChoice(&compose::scheduleSendGlyph, std::move(label), scheduledTime(time), parent)
{
}

QSize ScheduleChoice::sizeHint() const
{
    return {360, subtitle().isEmpty() ? 56 : 64};
}

void ScheduleChoice::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintHighlight(p);
    p.save();
    // Moves the origin to the icon's corner. restore has to undo this before the text is drawn,
    // because the text rectangles are in widget coordinates.
    p.translate(16, (height() - kIconSize) / 2.0);
    m_icon(p, kIconSize, MailColors::textMuted());
    p.restore();
    const double left = 16 + kIconSize + 16;
    const double width = this->width() - left - 16;
    const QFont titleFont = compose::font(16);
    const QFont subtitleFont = compose::font(14);
    const QFontMetricsF tm(titleFont);
    p.setFont(titleFont);
    p.setPen(MailColors::text());
    if (subtitle().isEmpty()) {
        p.drawText(QRectF(left, 0, width, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   tm.elidedText(title(), Qt::ElideRight, width));
        return;
    }
    const QFontMetricsF sm(subtitleFont);
    // Centres the title, a gap of 2 and the subtitle as one block: line heights of 20 and 17 in a
    // row of 64 start it at 12.5 and put the subtitle at 34.5.
    const double top = (height() - tm.height() - 2 - sm.height()) / 2;
    p.drawText(QRectF(left, top, width, tm.height()), Qt::AlignVCenter | Qt::AlignLeft,
               tm.elidedText(title(), Qt::ElideRight, width));
    p.setFont(subtitleFont);
    p.setPen(MailColors::textMuted());
    p.drawText(QRectF(left, top + tm.height() + 2, width, sm.height()), Qt::AlignVCenter | Qt::AlignLeft,
               sm.elidedText(subtitle(), Qt::ElideRight, width));
}

// ---- SendLaterSheet

SendLaterSheet::SendLaterSheet(Timestamp now, QWidget* parent) : QWidget(parent), m_now(now.toLocal())
{
    setObjectName(QStringLiteral("send-later-sheet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 8, 18, 22);
    column->setSpacing(0);
    column->setSizeConstraint(QLayout::SetMinimumSize);
    auto* title = new QLabel(QStringLiteral("Send later"));
    title->setObjectName(QStringLiteral("send-later-title"));
    title->setFont(compose::font(24, 600));
    QPalette colours = title->palette();
    colours.setColor(QPalette::WindowText, MailColors::text());
    title->setPalette(colours);
    column->addWidget(title);
    column->addSpacing(10);

    // Computed once and copied into the press handlers, so a row returns the time it shows,
    // however long the sheet stays open.
    const SendLaterTimes times = sendLaterTimes(m_now);
    const auto add = [&](ScheduleChoice* choice, const QString& key, std::function<void()> press) {
        choice->setObjectName(key);
        connect(choice, &ScheduleChoice::clicked, this, std::move(press));
        column->addWidget(choice);
        m_choices << choice;
    };
    add(new ScheduleChoice(QStringLiteral("Later today"), times.laterToday), QStringLiteral("send-later-later-today"),
        [this, times] { choose(times.laterToday); });
    add(new ScheduleChoice(QStringLiteral("Tomorrow morning"), times.tomorrowMorning),
        QStringLiteral("send-later-tomorrow"), [this, times] { choose(times.tomorrowMorning); });
    add(new ScheduleChoice(QStringLiteral("Next Monday"), times.nextMonday), QStringLiteral("send-later-next-monday"),
        [this, times] { choose(times.nextMonday); });
    add(new ScheduleChoice(&glyphs::calendar, QStringLiteral("Pick date and time"), QString()),
        QStringLiteral("send-later-pick"), [this] { fireAndForget(pickDateAndTime(), QStringLiteral("Send later")); });
    requestFocusOnceShown(this, m_choices.first());
}

QSize SendLaterSheet::sizeHint() const
{
    return {520, QWidget::sizeHint().height()};
}

void SendLaterSheet::choose(const Timestamp& time)
{
    // The unit and the integer type have to match what showSendLaterPicker reads back from the
    // variant.
    Navigator::closeRouteOf(this, QVariant::fromValue<qint64>(time.microsSinceEpoch()));
}

QCoro::Task<> SendLaterSheet::pickDateAndTime()
{
    // The sheet can be closed or deleted while a picker is open. After each co_await only `self`
    // is used, not `this`, and a sheet that has gone or is no longer visible ends the coroutine
    // without a choice.
    QPointer<SendLaterSheet> self(this);
    const QDate today = m_now.date();
    auto picking = showDatePicker(this, today.addDays(1), today, today.addDays(365));
    const std::optional<QDate> day = co_await picking;
    // Cancelling either picker returns before choose, so it does not close the sheet and the other
    // rows can still be used.
    if (!day || !self || !self->isVisible())
        co_return;
    const QTime nine(9, 0);
    auto timing = showTimePicker(self, nine);
    const std::optional<QTime> time = co_await timing;
    if (!time || !self || !self->isVisible())
        co_return;
    self->choose(Timestamp::local(day->year(), day->month(), day->day(), time->hour(), time->minute()));
}

QCoro::Task<std::optional<Timestamp>> showSendLaterPicker(QWidget* context, const Clock* clock)
{
    const Timestamp now = (clock ? *clock : Clock::system()).now().toLocal();
    auto showing = showAdaptiveSheet(context, new SendLaterSheet(now));
    const std::optional<QVariant> result = co_await showing;
    // A missing or invalid result counts as no choice, which keeps a dismissed sheet from being
    // read as time 0.
    if (!result || !result->isValid())
        co_return std::nullopt;
    co_return std::optional<Timestamp>(Timestamp::fromMicros(result->toLongLong(), false));
}
