/*
 * Builds a row of buttons and keeps at most one of them marked. A click only hands a view to the
 * callback; the mark moves when setCurrent is called. Painting is split: the parent draws the
 * wash, the outline and the dividers, and each button draws its label and check mark on top.
 */
#include "calendar/compact/view_segments.h"

#include "calendar/calendar_painting.h"
#include "theme/mail_colors.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace {

// The order here is the order on screen. A label also ends up in its button's object name, so
// rewording it changes that name too.
const std::pair<const char*, CalendarView> kSegments[] = {
    {"Day", CalendarView::day}, {"3 Days", CalendarView::threeDays}, {"Month", CalendarView::month}};

QColor accentWash()
{
    QColor c = MailColors::lavender();
    c.setAlphaF(0.18f);
    return c;
}

// One segment: its label, and a check mark in front while marked.
class Segment : public QAbstractButton
{
public:
    Segment(const QString& text, QWidget* parent) : QAbstractButton(parent)
    {
        setText(text);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(CalendarViewSegments::kHeight);
    }
    // The parent is repainted as well, since the wash behind the label is drawn there.
    void setMarked(bool marked)
    {
        if (marked == m_marked)
            return;
        m_marked = marked;
        update();
        if (parentWidget())
            parentWidget()->update();
    }
    bool marked() const { return m_marked; }
    // Measured at weight 600, the marked weight, so the hint stays the same when the mark moves.
    // The extra 48 holds the 18 wide check and 15 on either side.
    QSize sizeHint() const override
    {
        const QFontMetricsF fm(calpaint::pixelFont(14, 600));
        return {int(std::ceil(fm.horizontalAdvance(text()))) + 48, CalendarViewSegments::kHeight};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QFont font = calpaint::pixelFont(14, m_marked ? 600 : 500);
        const QFontMetricsF fm(font);
        const double textWidth = fm.horizontalAdvance(text());
        const double check = m_marked ? 18 : 0;
        // Check and label are centred as one group. At width 120 with a marked label 42 wide, x is
        // 30: the check's points run from 31 to 42 and the label from 48 to 90.
        double x = (width() - textWidth - check) / 2;
        const QColor ink = m_marked ? MailColors::lavender() : MailColors::text();
        if (m_marked) {
            const double cy = height() / 2.0;
            QPen pen(ink, 1.8);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            p.setPen(pen);
            p.drawPolyline(QPolygonF({QPointF(x + 1, cy), QPointF(x + 4.5, cy + 3.5), QPointF(x + 12, cy - 4)}));
            x += check;
        }
        p.setFont(font);
        p.setPen(ink);
        p.drawText(QRectF(x, 0, textWidth + 2, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    bool m_marked = false;
};

}  // namespace

CalendarViewSegments::CalendarViewSegments(std::function<void(CalendarView)> onChoose, QWidget* parent)
    : QWidget(parent), m_onChoose(std::move(onChoose))
{
    setObjectName(QStringLiteral("calendar-view-segments"));
    setFixedHeight(kHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (const auto& [label, view] : kSegments) {
        auto* segment = new Segment(QString::fromLatin1(label), this);
        segment->setObjectName(QStringLiteral("calendar-view-") + QString::fromLatin1(label));
        // setCurrent reads this number back to match a button to its view.
        segment->setProperty("calendarView", int(view));
        // A plain copy, because a lambda can't capture a structured binding before C++20.
        const CalendarView v = view;
        connect(segment, &QAbstractButton::clicked, this, [this, v] {
            // Un-choosing the marked segment asks for the current view again.
            const CalendarView wanted = m_marked == v ? m_current : v;
            if (m_onChoose)
                m_onChoose(wanted);
        });
        row->addWidget(segment, 1);
        m_segments.append(segment);
    }
}

// The mark is cleared first, so a view without a segment leaves it empty while m_current still
// holds that view. The callback isn't called from here, so it may call setCurrent itself.
void CalendarViewSegments::setCurrent(CalendarView view)
{
    m_current = view;
    m_marked.reset();
    for (QAbstractButton* button : std::as_const(m_segments)) {
        const bool marked = button->property("calendarView").toInt() == int(view);
        static_cast<Segment*>(button)->setMarked(marked);
        if (marked)
            m_marked = view;
    }
}

void CalendarViewSegments::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixel inset centres the 1 wide outline on whole pixels, which keeps it crisp and
    // inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = r.height() / 2;
    for (int i = 0; i < m_segments.size(); ++i) {
        if (!static_cast<Segment*>(m_segments.at(i))->marked())
            continue;
        // The marked segment's wash, clipped to the pill.
        QPainterPath pill;
        pill.addRoundedRect(r, radius, radius);
        const QRect g = m_segments.at(i)->geometry();
        QPainterPath band;
        // Intersecting gives an end segment a round outer side and a straight inner one; a middle
        // segment stays a rectangle.
        band.addRect(QRectF(g.left(), r.top(), g.width(), r.height()));
        p.fillPath(pill.intersected(band), accentWash());
    }
    // Lines come after the wash so that it doesn't tint them.
    p.setPen(QPen(MailColors::line(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, radius, radius);
    // Starts at 1: the first segment's left edge is the outline itself.
    for (int i = 1; i < m_segments.size(); ++i) {
        const double x = m_segments.at(i)->geometry().left() + 0.5;
        p.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
    }
}
