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

#include <QKeyEvent>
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
    int ahead = (8 - local.weekday()) % 7;
    if (ahead == 0)
        ahead = 7;
    return {local.addSecs(10800), at9(today.addDays(1)), at9(today.addDays(ahead))};
}

// ---- ScheduleChoice

ScheduleChoice::ScheduleChoice(PaintedIcon::PaintFunction icon, QString label, QString subtitle, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_label(std::move(label)), m_subtitle(std::move(subtitle))
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(m_label);
    setAccessibleDescription(m_subtitle);
}

ScheduleChoice::ScheduleChoice(QString label, const Timestamp& time, QWidget* parent)
    : ScheduleChoice(&compose::scheduleSendGlyph, std::move(label), scheduledTime(time), parent)
{
}

QSize ScheduleChoice::sizeHint() const
{
    return {360, m_subtitle.isEmpty() ? 56 : 64};
}

void ScheduleChoice::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hasFocus() || m_hovered || isDown()) {
        p.setPen(Qt::NoPen);
        p.setBrush(compose::withAlpha(MailColors::text(), isDown() ? 0.12 : (hasFocus() ? 0.10 : 0.06)));
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }
    p.save();
    p.translate(16, (height() - kIconSize) / 2.0);
    m_icon(p, kIconSize, MailColors::textMuted());
    p.restore();
    const double left = 16 + kIconSize + 16;
    const double width = this->width() - left - 16;
    const QFont title = compose::font(16);
    const QFont subtitle = compose::font(14);
    const QFontMetricsF tm(title);
    p.setFont(title);
    p.setPen(MailColors::text());
    if (m_subtitle.isEmpty()) {
        p.drawText(QRectF(left, 0, width, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   tm.elidedText(m_label, Qt::ElideRight, width));
        return;
    }
    const QFontMetricsF sm(subtitle);
    const double top = (height() - tm.height() - 2 - sm.height()) / 2;
    p.drawText(QRectF(left, top, width, tm.height()), Qt::AlignVCenter | Qt::AlignLeft,
               tm.elidedText(m_label, Qt::ElideRight, width));
    p.setFont(subtitle);
    p.setPen(MailColors::textMuted());
    p.drawText(QRectF(left, top + tm.height() + 2, width, sm.height()), Qt::AlignVCenter | Qt::AlignLeft,
               sm.elidedText(m_subtitle, Qt::ElideRight, width));
}

void ScheduleChoice::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void ScheduleChoice::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ScheduleChoice::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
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

    const SendLaterTimes times = sendLaterTimes(m_now);
    const auto add = [&](ScheduleChoice* choice, const QString& key, std::function<void()> press) {
        choice->setObjectName(key);
        connect(choice, &ScheduleChoice::clicked, this, std::move(press));
        choice->installEventFilter(this);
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
    Navigator::closeRouteOf(this, QVariant::fromValue<qint64>(time.microsSinceEpoch()));
}

bool SendLaterSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const qsizetype at = m_choices.indexOf(static_cast<ScheduleChoice*>(watched));
        if (at >= 0 && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier
            && (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up)) {
            const qsizetype next = at + (key->key() == Qt::Key_Down ? 1 : -1);
            if (next >= 0 && next < m_choices.size())
                m_choices[next]->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<> SendLaterSheet::pickDateAndTime()
{
    QPointer<SendLaterSheet> self(this);
    const QDate today = m_now.date();
    auto picking = showDatePicker(this, today.addDays(1), today, today.addDays(365));
    const std::optional<QDate> day = co_await picking;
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
    if (!result || !result->isValid())
        co_return std::nullopt;
    co_return std::optional<Timestamp>(Timestamp::fromMicros(result->toLongLong(), false));
}
