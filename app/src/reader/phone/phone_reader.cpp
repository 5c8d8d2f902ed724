#include "phone_reader.h"

#include "phone_reader_bar.h"

#include "platform/clock.h"
#include "reader/show_next_frame.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/avatar_painting.h"
#include "widgets/overlay_scroll_bar.h"
#include "widgets/thin_scroll_bar.h"
#include "widgets/touch_scroll.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Movement before a press counts as a drag one way or the other.
constexpr double kSlop = 12;
// The release speed is read over the last stretch of the drag.

}  // namespace

PhoneReader::PhoneReader(Clock& clock, QWidget* parent) : QWidget(parent), m_clock(clock)
{
    setObjectName(QStringLiteral("phone-reader-swipe"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_bar = new PhoneReaderBar(this);
    outer->addWidget(m_bar);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("phone-reader"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar lies over the column: the e-mail pages were laid out ahead at
    // the column's full width and keep it.
    m_scrollBar = new OverlayScrollBar(m_scroll);
    // A finger scrolls the column, with a bounce at the ends.
    if (TouchScroll* touch = TouchScroll::attach(m_scroll, m_clock))
        touch->setBounces(true);
    m_column = new QWidget;
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setContentsMargins(20, 8, 20, 28);
    m_columnLayout->setSpacing(0);
    m_subject = new QLabel(m_column);
    m_subject->setObjectName(QStringLiteral("phone-reader-subject"));
    m_subject->setTextFormat(Qt::PlainText);
    m_subject->setWordWrap(true);
    m_subject->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_subject->setContentsMargins(4, 0, 4, 0);
    QFont subjectFont = avatar::fontAt(QGuiApplication::font(), 32, 700);
    subjectFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.6);
    m_subject->setFont(subjectFont);
    m_columnLayout->addWidget(m_subject);
    m_columnLayout->addSpacing(26);
    m_itemsLayout = new QVBoxLayout;
    m_itemsLayout->setSpacing(0);
    m_keyed = std::make_unique<ReaderItemColumn>(m_column, m_itemsLayout);
    m_columnLayout->addLayout(m_itemsLayout);
    m_columnLayout->addStretch(1);
    m_scroll->setWidget(m_column);
    outer->addWidget(m_scroll, 1);

    applyColors();
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, &PhoneReader::applyColors);
    // Drags that start on any child are watched on their way to it.
    qApp->installEventFilter(this);
}

PhoneReader::~PhoneReader()
{
    qApp->removeEventFilter(this);
}

void PhoneReader::setInputs(PhoneReaderInputs inputs)
{
    m_inputs = std::move(inputs);
    m_bar->setLabel(m_inputs.backLabel);
    m_bar->setBack(m_inputs.back);
    m_subject->setText(m_inputs.thread ? m_inputs.thread->subject : QString());
}

void PhoneReader::setItems(QList<ReaderItem> items)
{
    m_keyed->setItems(std::move(items));
}

void PhoneReader::setShowMessages(bool show, std::function<void()> showNow)
{
    m_keyed->setShown(show, std::move(showNow));
}

void PhoneReader::applyColors()
{
    applyReaderColors(this, m_subject, m_scroll, m_column);
    styleThinScrollBar(m_scrollBar);
}

// ---- the sideways drag

bool PhoneReader::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || (widget != this && !isAncestorOf(widget)))
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    // An event a child ignores reaches its parents too; every step below
    // reads the absolute position, so seeing it twice changes nothing.
    if (type == QEvent::MouseButtonPress) {
        if (mouse->button() == Qt::LeftButton && (!m_pressed || mouse->globalPosition() != m_pressAt))
            press(mouse->globalPosition());
    } else if (type == QEvent::MouseMove) {
        if (m_pressed && (mouse->buttons() & Qt::LeftButton))
            move(mouse->globalPosition());
    } else if (mouse->button() == Qt::LeftButton && m_pressed) {
        release(mouse->globalPosition());
    }
    return false;
}

void PhoneReader::press(const QPointF& global)
{
    m_pressed = true;
    m_dragging = false;
    m_vertical = false;
    m_pressAt = global;
    m_speed.clear();
    sample(global.x());
}

void PhoneReader::move(const QPointF& global)
{
    const QPointF moved = global - m_pressAt;
    if (!m_dragging && !m_vertical) {
        if (std::abs(moved.x()) < kSlop && std::abs(moved.y()) < kSlop)
            return;
        if (std::abs(moved.y()) > std::abs(moved.x())) {
            m_vertical = true;  // the column's scroll, not a swipe
            return;
        }
        m_dragging = true;
        m_distance = 0;
    }
    if (!m_dragging)
        return;
    m_distance = moved.x();
    sample(global.x());
    follow(m_distance);
}

void PhoneReader::release(const QPointF& global)
{
    const bool dragging = m_dragging;
    m_pressed = false;
    m_dragging = false;
    if (!dragging)
        return;
    m_distance = global.x() - m_pressAt.x();
    sample(global.x());
    const double speed = m_speed.speed();
    const bool back = m_distance > kBackDistance || (m_distance > kFlingDistance && speed > kFlingSpeed);
    // Going back, the page leaves from where the finger left it; else it returns.
    if (!back || !m_onSwipeBack)
        follow(0);
    if (back && m_onSwipeBack)
        m_onSwipeBack();
}

void PhoneReader::follow(double offset)
{
    m_follow = std::max(0.0, offset);
    const int x = int(std::lround(m_follow));
    for (QWidget* part : {static_cast<QWidget*>(m_bar), static_cast<QWidget*>(m_scroll)})
        part->move(x, part->y());
}

void PhoneReader::sample(double x)
{
    m_speed.add(m_clock.now().microsSinceEpoch(), x);
}
