/*
 * Builds the sheet form of the calendar list and shows it through showAdaptiveSheet. The sheet
 * stacks a fixed-height header over a CalendarList; the header widget holds only the button, while
 * the title is painted by the sheet itself underneath it. Pressing the button closes the route
 * that contains the sheet, which lets the coroutine waiting in showCalendarList finish.
 */
#include "calendar/compact/calendar_list_sheet.h"

#include "calendar/calendar_painting.h"
#include "theme/mail_colors.h"
#include "widgets/adaptive_sheet.h"
#include "widgets/label_button.h"
#include "widgets/navigator.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr int kSide = 20;

}  // namespace

CalendarListSheet::CalendarListSheet(CalendarController* controller, QList<CalendarAccountEntry> accounts,
                                     QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("calendar-list-sheet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 12);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setFixedHeight(kHeaderHeight);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(kSide, 0, 8, 0);
    row->addStretch(1);
    LabelButton::Look look;
    look.color = &MailColors::lavender;
    look.textSize = 15;
    look.weight = 600;
    m_done = new LabelButton(QStringLiteral("Done"), look, header);
    m_done->setObjectName(QStringLiteral("calendar-list-done"));
    connect(m_done, &QAbstractButton::clicked, this, [this] { Navigator::closeRouteOf(this); });
    row->addWidget(m_done);
    column->addWidget(header);

    m_list = new CalendarList(controller, std::move(accounts), false, QMargins(8, 0, 8, 0), this);
    column->addWidget(m_list);
}

void CalendarListSheet::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFont font = calpaint::pixelFont(17, 600);
    p.setFont(font);
    p.setPen(MailColors::text());
    // The header starts at the sheet's left edge, so the button's position inside it can be used
    // directly. With the button at 310, the title gets 310 - 20 - 8 = 282 pixels; a longer one is
    // elided, and a negative width is clamped to zero below.
    const double width = m_done->geometry().left() - kSide - 8;
    p.drawText(QRectF(kSide, 0, std::max(0.0, width), kHeaderHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(font).elidedText(QStringLiteral("Calendars"), Qt::ElideRight, std::max(0.0, width)));
}

QCoro::Task<> showCalendarList(QWidget* context, QList<CalendarAccountEntry> accounts, CalendarController* controller)
{
    auto* sheet = new CalendarListSheet(controller, std::move(accounts));
    auto showing = showAdaptiveSheet(context, sheet);
    co_await showing;
}
