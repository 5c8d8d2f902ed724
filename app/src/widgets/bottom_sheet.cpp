/*
 * Implements the phone's modal bottom sheet and the wrappers that go inside it. AboveKeyboard
 * turns the keyboard's height into a bottom margin, SheetScrollArea reports its content's height
 * so the sheet can fit it, and BottomSheetCard paints the surface with its round top. BottomSheet
 * computes the card's place in cardGeometry() and filters the card's mouse events: a drag on the
 * grab bar changes m_dragOffset, which cardGeometry() adds, and the release either dismisses the
 * sheet or puts it back.
 */
#include "bottom_sheet.h"

#include "toast_host.h"

#include "grab_bar.h"
#include "touch_area.h"
#include "navigator.h"
#include "thin_scroll_bar.h"

#include "platform/clock.h"
#include "platform/keyboard_inset.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "touch_scroll.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

bool isShortScreen(const QWidget* context)
{
    return context && context->window()->height() < kShortScreenHeight;
}

// A short screen may be filled completely, others up to 85 %: a window 800 high allows 680.
// Without a context no height limit is set here.
SheetConstraints phoneSheetConstraints(const QWidget* context)
{
    SheetConstraints constraints;
    if (context)
        constraints.maxHeight = isShortScreen(context) ? context->window()->height()
                                                       : int(std::floor(context->window()->height() * 0.85));
    return constraints;
}

// ---- AboveKeyboard

AboveKeyboard::AboveKeyboard(QWidget* child, int animationMs, QWidget* parent)
    : QWidget(parent), m_child(child), m_animationMs(animationMs)
{
    setObjectName(QStringLiteral("above-keyboard"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(child);
    connect(&KeyboardInset::instance(), &KeyboardInset::changed, this, [this] { follow(); });
    // With a duration of zero no animation object exists, and follow() then applies each inset at
    // once.
    if (m_animationMs > 0) {
        m_animation = new QVariantAnimation(this);
        m_animation->setDuration(m_animationMs);
        m_animation->setEasingCurve(QEasingCurve::OutCubic);
        connect(m_animation, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { apply(value.toInt()); });
    }
}

void AboveKeyboard::follow()
{
    // Measured against the window this widget is in once shown; the sheet sits on its bottom edge.
    const int target = KeyboardInset::instance().coveredHeight(this);
    // A hidden widget jumps to the target, since there is nothing to see moving; a running
    // animation is stopped first so it cannot overwrite the value.
    if (!m_animation || !isVisible()) {
        if (m_animation)
            m_animation->stop();
        apply(target);
        return;
    }
    m_animation->stop();
    // Starts from the margin in effect now, so a keyboard that changes midway continues from there
    // without a jump.
    m_animation->setStartValue(m_inset);
    m_animation->setEndValue(target);
    m_animation->start();
}

void AboveKeyboard::apply(int inset)
{
    // Repeated values, which whole-pixel animation steps can produce, cause neither a new layout
    // nor a signal.
    if (inset == m_inset)
        return;
    m_inset = inset;
    layout()->setContentsMargins(0, 0, 0, inset);
    emit insetChanged(inset);
}

void AboveKeyboard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A keyboard that is already up counts from the first frame.
    if (m_animation)
        m_animation->stop();
    // Measured again here because the window the widget belongs to may not have been settled
    // earlier.
    apply(KeyboardInset::instance().coveredHeight(this));
}

QWidget* aboveKeyboard(QWidget* context, QWidget* child)
{
    Q_UNUSED(context);  // the keyboard is measured against the window the child ends up in
    return new AboveKeyboard(child);
}

QWidget* withGrabBar(QWidget* child)
{
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("grab-bar-column"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new GrabBar(column);
    layout->addWidget(bar);
    // The stretch gives the child all the height the bar leaves.
    layout->addWidget(child, 1);
    extendTouchArea(bar);
    return column;
}

// ---- SheetScrollArea

SheetScrollArea::SheetScrollArea(QWidget* content, QWidget* parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("sheet-scroll"));
    TouchScroll::attach(this);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    styleThinScrollBar(verticalScrollBar());
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setWidget(content);
    // Has to follow setWidget(), which turns the content's background filling on; otherwise the
    // content would cover the sheet's own colour.
    content->setAutoFillBackground(false);
    content->installEventFilter(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

namespace {

// Wrapping content is asked for its height at the given width, with its minimum height as the
// floor. Other content, or a width of 0, goes by the size hint raised to both minimums; no content
// counts as 0.
int contentHeight(const QWidget* content, int width)
{
    if (!content)
        return 0;
    const QSize hint = content->sizeHint().expandedTo(content->minimumSizeHint()).expandedTo(content->minimumSize());
    if (content->hasHeightForWidth() && width > 0)
        return qMax(content->heightForWidth(width), content->minimumHeight());
    return hint.height();
}

}  // namespace

QSize SheetScrollArea::sizeHint() const
{
    const QWidget* content = widget();
    const int w = content ? content->sizeHint().width() : 0;
    return {w, contentHeight(content, w)};
}

// A zero minimum lets the sheet be shorter than its content, and the rest is then scrolled.
QSize SheetScrollArea::minimumSizeHint() const
{
    return {0, 0};
}

int SheetScrollArea::heightForWidth(int width) const
{
    return contentHeight(widget(), width);
}

bool SheetScrollArea::eventFilter(QObject* watched, QEvent* event)
{
    // The content wants a new size, so the layouts around this area must ask for its height again.
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

// ---- BottomSheetCard

BottomSheetCard::BottomSheetCard(QWidget* content, bool recessed, QWidget* parent)
    : QWidget(parent), m_content(content), m_recessed(recessed)
{
    setObjectName(QStringLiteral("bottom-sheet"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, qOverload<>(&QWidget::update));
}

QColor BottomSheetCard::backgroundColor() const
{
    return m_recessed ? MailColors::background() : MailColors::surfaceRaised();
}

GrabBar* BottomSheetCard::grabBar() const
{
    // Searches the whole subtree and gives null when the content was built without a bar; a drag
    // cannot start then.
    return findChild<GrabBar*>();
}

namespace {

QPainterPath sheetShape(const QRectF& rect, double radius)
{
    // Rounded at the top only: the sheet stands on the window's bottom edge.
    QPainterPath path;
    // The rectangle is extended downwards by the radius, so its lower round corners fall outside
    // `rect` and the intersection cuts them off. A sheet 300 high with radius 20 uses a shape 320
    // high and keeps the top 300.
    path.addRoundedRect(rect.adjusted(0, 0, 0, radius), radius, radius);
    QPainterPath clip;
    clip.addRect(rect);
    return path.intersected(clip);
}

}  // namespace

void BottomSheetCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(backgroundColor());
    p.drawPath(sheetShape(QRectF(rect()), kRadius));
}

void BottomSheetCard::resizeEvent(QResizeEvent*)
{
    if (!m_recessed)
        return;
    const QRegion clip(sheetShape(QRectF(rect()), kRadius).toFillPolygon().toPolygon());
    // A mask is in the child's own coordinates, hence the shift by its position.
    m_content->setMask(clip.translated(-m_content->pos()));
}

// ---- BottomSheet

BottomSheet::BottomSheet(QWidget* content, BottomSheetOptions options, std::optional<QColor> barrierColor,
                         QWidget* parent)
    : ModalOverlay(new BottomSheetCard(content, options.recessed), barrierColor, Qt::AlignBottom | Qt::AlignHCenter,
                   QMargins(), parent),
      m_options(std::move(options)),
      m_clock(nullptr)
{
    // The cast relies on the BottomSheetCard created for the base class above.
    m_card = static_cast<BottomSheetCard*>(card());
    m_card->installEventFilter(this);
}

// The order matters: the width is capped first because the height may depend on it, and the height
// limit comes after the card's minimum, so the limit wins. In a 400x800 window with a limit of
// 680, content 900 high gives y = 120. Dragging by 50 gives y = 170 at the same height, so the
// sheet slides out below the window.
QRect BottomSheet::cardGeometry() const
{
    if (!m_card)
        return {};
    const SheetConstraints limits = m_options.constraints ? m_options.constraints(this) : SheetConstraints{};
    int w = width();
    if (limits.maxWidth)
        w = qMin(w, *limits.maxWidth);
    int h = m_card->hasHeightForWidth() ? m_card->heightForWidth(w) : m_card->sizeHint().height();
    h = qMax(h, m_card->minimumSizeHint().height());
    if (limits.maxHeight)
        h = qMin(h, *limits.maxHeight);
    h = qMax(0, qMin(h, height()));
    return {(width() - w) / 2, height() - h + m_dragOffset, w, h};
}

qint64 BottomSheet::nowMs() const
{
    // A clock set on the sheet takes precedence over the toast host's.
    return (m_clock ? *m_clock : ToastHost::clockOf(this)).now().millisSinceEpoch();
}

double BottomSheet::releaseSpeed() const
{
    // The speed over the last 100 ms of the drag, downwards positive.
    if (m_samples.size() < 2)
        return 0;
    const Sample& last = m_samples.last();
    const Sample* first = &m_samples.first();
    // Samples are in time order, so the first one within 100 ms is the oldest that counts. With
    // samples at 0, 150 and 200 ms and y at 0, 60 and 100, the second is chosen: 40 px in 50 ms,
    // or 800 px per second.
    for (const Sample& s : m_samples)
        if (last.atMs - s.atMs <= 100) {
            first = &s;
            break;
        }
    const qint64 dt = last.atMs - first->atMs;
    // Also the case when the finger rested for over 100 ms before letting go: the last sample is
    // then alone in the window, and the speed is 0.
    if (dt <= 0)
        return 0;
    return (last.y - first->y) * 1000.0 / double(dt);
}

bool BottomSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_card)
        return ModalOverlay::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        GrabBar* bar = m_card->grabBar();
        if (mouse->button() != Qt::LeftButton || !bar)
            break;
        // The strip is thinner than a finger: its touch area counts.
        const QRect area = touchArea(bar);
        // The touch area is relative to the bar's parent, while the mouse position is relative to
        // the card, so it is mapped before the test.
        const QRect barArea(bar->parentWidget()->mapTo(m_card, area.topLeft()), area.size());
        if (!barArea.contains(mouse->position().toPoint()))
            break;
        m_dragging = true;
        // Global, because the card moves with the drag and positions relative to it would shift
        // along.
        m_dragStartY = mouse->globalPosition().y();
        m_samples = {{nowMs(), m_dragStartY}};
        mouse->accept();
        return true;
    }
    case QEvent::MouseMove: {
        if (!m_dragging)
            break;
        auto* mouse = static_cast<QMouseEvent*>(event);
        const double y = mouse->globalPosition().y();
        m_samples.append({nowMs(), y});
        // Bounds the list during a long drag; the oldest samples go first.
        while (m_samples.size() > 20)
            m_samples.removeFirst();
        // Clamped at 0, so dragging upwards does not lift the sheet off the bottom edge.
        m_dragOffset = qMax(0, int(std::lround(y - m_dragStartY)));
        placeCard();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (!m_dragging)
            break;
        auto* mouse = static_cast<QMouseEvent*>(event);
        m_samples.append({nowMs(), mouse->globalPosition().y()});
        m_dragging = false;
        const double speed = releaseSpeed();
        const int height = m_card->height();
        // Either a fast downward release or a long enough drag closes the sheet. An upward fling
        // has a negative speed and does not count. The height test keeps a card of no height from
        // closing at the slightest offset.
        const bool close = speed > kFlingSpeed || (height > 0 && m_dragOffset > height * kCloseFraction);
        m_samples.clear();
        if (close) {
            // The offset is not reset on this path, so the card is not put back before it goes.
            dismiss();
            return true;
        }
        m_dragOffset = 0;
        placeCard();
        return true;
    }
    default:
        break;
    }
    return ModalOverlay::eventFilter(watched, event);
}

// Takes ownership of `sheet`: without a navigator it is deleted and the task completes with
// nothing, as if dismissed without a value.
QCoro::Task<std::optional<QVariant>> showBottomSheet(QWidget* context, BottomSheet* sheet)
{
    auto* navigator = Navigator::of(context);
    if (!navigator) {
        delete sheet;
        co_return std::nullopt;
    }
    auto* route = navigator->pushOverlay(sheet);
    auto result = route->result();
    co_return co_await std::move(result);
}
