/*
 * Shows a popup menu as an overlay route on a Navigator and hands the chosen value back through a
 * coroutine. showMailMenu builds the card, wraps it in an overlay, pushes that as a route and
 * waits for the route's result. A click on a row leads to MailMenuCard::choose, which closes the
 * route with the entry's value and then runs the entry's callback. The overlay places the card
 * and, on its first show, starts the opening animation and reveals the initial entry. When the
 * route goes, a still picture of the card does the fading, so the result need not wait for it.
 */
#include "mail_menu.h"

#include "mail_menu_row.h"
#include "modal_overlay.h"
#include "navigator.h"
#include "theme/mail_colors.h"
#include "theme/mail_theme.h"
#include "touch_scroll.h"

#include <QCoreApplication>
#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsEffect>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <coroutine>

namespace {

constexpr int kMinWidth = 180;
constexpr int kMaxWidth = 360;
constexpr int kScreenMargin = 8;

// Resumes the awaiting coroutine from the event loop.
struct NextTurn
{
    bool await_ready() const noexcept { return false; }
    // A queued call runs after control is back in the event loop, even within the same thread.
    // Resuming h directly would continue the coroutine inside whatever call had just completed its
    // previous await.
    void await_suspend(std::coroutine_handle<> h) const
    {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

constexpr int kOpenMs = 140;
constexpr int kCloseMs = 90;
constexpr double kStartScale = 0.97;

// Fast at first, then settling: the second control point (0.58, 1) flattens the end of the curve.
// Opening and closing share it.
QEasingCurve easeOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

// Draws a picture of the card faded and scaled about its centre.
void paintTransition(QPainter& p, const QPixmap& pixmap, const QRectF& target, double t)
{
    // t runs from 0 (invisible, 97 %) to 1 (opaque, full size); at t = 0.5 the scale is 0.97 +
    // 0.03 * 0.5 = 0.985.
    const double scale = kStartScale + (1 - kStartScale) * t;
    p.save();
    p.setOpacity(t);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Moving the centre to the origin and back makes the scale act about the centre; without the
    // pair the card would drift towards the painter's origin.
    p.translate(target.center());
    p.scale(scale, scale);
    p.translate(-target.center());
    p.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
    p.restore();
}

// The opening: the live card, faded in and grown from 97 %.
class OpenTransition : public QGraphicsEffect
{
public:
    // Progress from 0 to 1, written by the animation in MailMenuOverlay::startOpening. Starting at
    // 0 keeps the card invisible until the first step.
    double t = 0;

protected:
    void draw(QPainter* painter) override
    {
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        // The pixmap's size is in device pixels while the painter works in logical ones: 400 x 600
        // at a ratio of 2 is drawn as 200 x 300.
        paintTransition(*painter, pixmap, QRectF(offset, QSizeF(pixmap.size()) / pixmap.devicePixelRatio()), t);
    }
};

// The closing: a still picture of the card over the navigator, fading out
// after the route has already completed.
class CloseGhost : public QWidget
{
public:
    // Starts its own animation and deletes itself when that ends, so the creator keeps no pointer.
    // Until then the navigator owns it as a child. It takes neither mouse nor focus, so the page
    // below is usable during the fade.
    CloseGhost(QWidget* navigator, const QPixmap& pixmap, QRect geometry) : QWidget(navigator), m_pixmap(pixmap)
    {
        setObjectName(QStringLiteral("mail-menu-closing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(geometry);
        auto* animation = new QVariantAnimation(this);
        animation->setDuration(kCloseMs);
        animation->setStartValue(1.0);
        animation->setEndValue(0.0);
        animation->setEasingCurve(easeOut());
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_t = v.toDouble();
            update();
        });
        connect(animation, &QVariantAnimation::finished, this, &QObject::deleteLater);
        show();
        raise();
        animation->start();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintTransition(p, m_pixmap, QRectF(rect()), m_t);
    }

private:
    QPixmap m_pixmap;
    double m_t = 1;
};

// The card: the entries in a column that scrolls when it does not fit.
class MailMenuCard : public QWidget
{
public:
    // Builds one row for each entry, dividers included, so an index into m_rows is also an index
    // into the entries; choose() and m_initialIndex rely on that. Without constraints the width
    // stays between 180 and 360 and the height is free.
    MailMenuCard(const QList<MailMenuEntry>& entries, std::optional<MailMenuConstraints> constraints,
                 std::optional<QVariant> initialValue)
        : m_constraints(constraints.value_or(MailMenuConstraints{kMinWidth, kMaxWidth, 0, QWIDGETSIZE_MAX}))
    {
        setObjectName(QStringLiteral("mail-menu"));
        setAccessibleName(QStringLiteral("Popup menu"));
        const MailTheme theme = buildMailTheme();
        m_background = theme.popupMenu.background.isValid() ? theme.popupMenu.background : MailColors::surfaceRaised();
        m_padding = {0, theme.popupMenu.paddingTop, 0, theme.popupMenu.paddingBottom};
        m_shape = mailMenuShape();
        m_shape.radius = theme.popupMenu.radius;
        if (theme.popupMenu.borderColor.isValid())
            m_shape.borderColor = theme.popupMenu.borderColor;

        m_scroll = new QScrollArea(this);
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->setWidgetResizable(true);
        m_scroll->setFocusPolicy(Qt::NoFocus);
        TouchScroll::attach(m_scroll);
        m_scroll->viewport()->setAutoFillBackground(false);
        auto* column = new QWidget;
        column->setAutoFillBackground(false);
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(m_padding);
        layout->setSpacing(0);
        for (int i = 0; i < entries.size(); ++i) {
            auto* row = new MailMenuRow(entries[i]);
            layout->addWidget(row);
            m_rows.append(row);
            if (!entries[i].isDivider()) {
                QObject::connect(row, &QAbstractButton::clicked, this, [this, i] { choose(i); });
                // The first match wins when values repeat. A disabled entry can match too:
                // revealInitial() then scrolls to it but gives it no focus.
                if (m_initialIndex < 0 && initialValue && entries[i].value == *initialValue)
                    m_initialIndex = i;
            }
        }
        m_scroll->setWidget(column);
        // The scroll area makes its widget paint a background: the card paints its own.
        column->setAutoFillBackground(false);
    }

    int initialIndex() const { return m_initialIndex; }
    QScrollArea* scrollArea() const { return m_scroll; }
    const MailMenuShape& shape() const { return m_shape; }

    // Takes the widest row and the sum of the row heights, then applies the limits. Three rows of
    // 40 with paddings of 8 give 16 + 120 + 2 = 138. qBound needs each minimum to be no larger
    // than its maximum.
    QSize sizeHint() const override
    {
        int width = 0;
        int height = m_padding.top() + m_padding.bottom();
        for (auto* row : m_rows) {
            width = qMax(width, row->sizeHint().width());
            height += row->sizeHint().height();
        }
        // One pixel on either side, matching the inset that resizeEvent() gives the scroll area;
        // change both together, or the rows lose room or cover the border.
        width += 2;  // the border
        height += 2;
        return {qBound(m_constraints.minWidth, width, m_constraints.maxWidth),
                qBound(m_constraints.minHeight, height, m_constraints.maxHeight)};
    }
    QSize minimumSizeHint() const override { return {0, 0}; }

    // After the first frame: the initial entry goes to the middle and takes the focus.
    void revealInitial()
    {
        if (m_initialIndex < 0 || m_initialIndex >= m_rows.size())
            return;
        MailMenuRow* row = m_rows[m_initialIndex];
        QScrollBar* bar = m_scroll->verticalScrollBar();
        // The scroll bar clamps the value to its range, so entries near either end stay off
        // centre. A row centred at 300 in a viewport 200 high gives 300 - 100 = 200. Row geometry
        // and range must be laid out by now, which is why the overlay calls this from a timer.
        bar->setValue(row->geometry().center().y() - m_scroll->viewport()->height() / 2);
        if (row->isEnabled())
            row->setFocus(Qt::OtherFocusReason);
    }

    // Puts the focus on the first (or last) enabled row.
    bool focusEdge(bool first)
    {
        for (int n = 0; n < m_rows.size(); ++n) {
            MailMenuRow* row = m_rows[first ? n : m_rows.size() - 1 - n];
            // MailMenuRow gives dividers and disabled entries NoFocus, so this test skips both. If
            // no row can take the focus, the result is false and nothing moves.
            if (row->focusPolicy() != Qt::NoFocus) {
                row->setFocus(first ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                m_scroll->ensureWidgetVisible(row, 0, 0);
                return true;
            }
        }
        return false;
    }

protected:
    void resizeEvent(QResizeEvent*) override { m_scroll->setGeometry(rect().adjusted(1, 1, -1, -1)); }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(m_shape.borderColor, m_shape.borderWidth));
        p.setBrush(m_background);
        // A pen is centred on its path, so moving in by half its width keeps the whole border
        // inside the widget instead of clipping its outer half.
        const double half = m_shape.borderWidth / 2;
        p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), m_shape.radius, m_shape.radius);
    }

private:
    void choose(int index)
    {
        const MailMenuEntry& entry = m_rows[index]->entry();
        if (!entry.enabled)
            return;
        // Copies are taken first because closing the route may destroy the card and its rows, and
        // with them the entry. Nothing of this object is used after the close.
        const auto tap = entry.onTap;
        const QVariant value = entry.value;
        Navigator::closeRouteOf(this, value);
        if (tap)
            tap();
    }

    MailMenuConstraints m_constraints;
    QColor m_background;
    QMargins m_padding;
    MailMenuShape m_shape;
    QScrollArea* m_scroll = nullptr;
    QList<MailMenuRow*> m_rows;
    int m_initialIndex = -1;
};

// The route's page: no tint; a click outside or Escape dismisses; the card
// goes where the placement rule puts it.
class MailMenuOverlay : public ModalOverlay
{
public:
    // The base class gets a transparent tint and no margins; the card's real position comes from
    // place(). The anchor must already include the caller's offset.
    MailMenuOverlay(MailMenuCard* card, QRect anchor, bool below)
        : ModalOverlay(card, QColor(0, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, QMargins()),
          m_menu(card), m_anchor(anchor), m_below(below)
    {
        setObjectName(QStringLiteral("mail-menu-route"));
        setAccessibleName(QStringLiteral("Dismiss menu"));
        const MailTheme theme = buildMailTheme();
        m_shadow = theme.popupMenu.shadow.isValid() ? theme.popupMenu.shadow : MailColors::shadowSoft();
        m_elevation = theme.popupMenu.elevation;
    }

    QMargins insets() const { return {kScreenMargin, kScreenMargin, kScreenMargin, kScreenMargin}; }

    void place()
    {
        if (!m_menu)
            return;
        // Room is the overlay less 8 on each side, never negative. In an overlay of 400 x 300 it
        // is 384 x 284, so a card wanting a height of 500 gets 284 and scrolls. This limit also
        // overrides the card's minimum size.
        const QSize room = size().shrunkBy(insets()).expandedTo(QSize(0, 0));
        const QSize card = m_menu->sizeHint().boundedTo(room);
        m_menu->setGeometry(mailMenuPlacement(size(), insets(), m_anchor, m_below, card));
        // The overlay itself paints the shadow, so it has to repaint when the card moves.
        update();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        // The base goes first so that the position set by place() is the one that stays.
        ModalOverlay::resizeEvent(event);
        place();
    }

    bool event(QEvent* event) override
    {
        const bool handled = ModalOverlay::event(event);
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::ChildAdded)
            place();
        // Guarded by m_revealed: hiding and showing the window again neither replays the opening
        // nor moves the focus back to the initial entry.
        if (event->type() == QEvent::Show && !m_revealed) {
            m_revealed = true;
            startOpening();
            QPointer<MailMenuCard> card = m_menu;
            // Waits for the event loop so that the rows have their geometry. The timer is bound to
            // this overlay and the pointer is guarded, because either object may be gone by then.
            QTimer::singleShot(0, this, [card] {
                if (card)
                    card->revealInitial();
            });
        }
        return handled;
    }

    void hideEvent(QHideEvent* event) override
    {
        ModalOverlay::hideEvent(event);
        // The route left: a picture of the card fades out where it was.
        // Only when the route left (this widget hidden on its own), not when the window goes.
        if (!m_menu || m_ghosted || !isHidden() || !parentWidget() || !parentWidget()->isVisible()
            || m_menu->size().isEmpty())
            return;
        // Set before the picture is taken, so a later hide cannot start a second fade.
        m_ghosted = true;
        // Removes the opening effect, which may still be running, so the picture shows the plain
        // card and not a half-faded one. This deletes the effect; the guarded pointers in
        // startOpening() then turn null.
        m_menu->setGraphicsEffect(nullptr);
        const QPixmap pixmap = m_menu->grab();
        new CloseGhost(parentWidget(), pixmap, QRect(mapTo(parentWidget(), m_menu->pos()), m_menu->size()));
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        // Keypad arrows carry KeypadModifier, so it is masked out. A focused MailMenuRow accepts
        // Up and Down itself; here they serve the case where no row has the focus, Down entering
        // at the top and Up at the bottom.
        const auto mods = event->modifiers() & ~Qt::KeypadModifier;
        if (m_menu && mods == Qt::NoModifier
            && (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up || event->key() == Qt::Key_Home
                || event->key() == Qt::Key_End)) {
            event->accept();
            m_menu->focusEdge(event->key() == Qt::Key_Down || event->key() == Qt::Key_Home);
            return;
        }
        ModalOverlay::keyPressEvent(event);
    }

    void paintEvent(QPaintEvent*) override
    {
        if (!m_menu)
            return;
        // A soft shadow for the card's elevation, a little below it.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF card = m_menu->geometry();
        const double radius = m_menu->shape().radius;
        // Elevation 3 gives six rings. They are painted from the outermost inwards and overlap, so
        // the shadow darkens towards the card.
        const int spread = qMax(1, qRound(m_elevation * 2));
        for (int i = spread; i >= 1; --i) {
            QColor c = m_shadow;
            // With six rings the factor grows from 0.22 / 6 at i = 6 to 0.22 at i = 1, times the
            // shadow colour's own alpha.
            c.setAlphaF(float(m_shadow.alphaF() * 0.22 * (spread - i + 1) / spread));
            p.setBrush(c);
            p.drawRoundedRect(card.adjusted(-i, -i + m_elevation * 0.6, i, i + m_elevation), radius + i, radius + i);
        }
    }

private:
    // The card owns the effect and this overlay owns the animation, so either can go first; the
    // handlers therefore hold guarded pointers.
    void startOpening()
    {
        auto* effect = new OpenTransition;
        m_menu->setGraphicsEffect(effect);
        auto* animation = new QVariantAnimation(this);
        animation->setDuration(kOpenMs);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        animation->setEasingCurve(easeOut());
        QPointer<OpenTransition> guarded(effect);
        QPointer<MailMenuCard> card = m_menu;
        connect(animation, &QVariantAnimation::valueChanged, this, [guarded](const QVariant& v) {
            if (guarded) {
                guarded->t = v.toDouble();
                guarded->update();
            }
        });
        connect(animation, &QVariantAnimation::finished, this, [guarded, card] {
            // Once open, the card is painted directly again. The comparison leaves alone an effect
            // that someone else has set meanwhile.
            if (card && guarded && card->graphicsEffect() == guarded)
                card->setGraphicsEffect(nullptr);
        });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }

    // Guarded, since the card can be destroyed before the overlay; the methods that use it check
    // for null first.
    QPointer<MailMenuCard> m_menu;
    bool m_ghosted = false;
    QRect m_anchor;
    bool m_below;
    QColor m_shadow;
    double m_elevation = 3;
    bool m_revealed = false;
};

}  // namespace

MailMenuEntry mailMenuItem(QString label, MailMenuItemOptions options)
{
    MailMenuEntry e;
    e.kind = MailMenuEntry::Kind::item;
    e.label = std::move(label);
    e.checked = options.checked;
    e.enabled = options.enabled;
    e.icon = options.icon;
    e.key = options.key;
    e.leading = std::move(options.leading);
    e.onTap = std::move(options.onTap);
    e.shortcut = options.shortcut;
    e.submenu = options.submenu;
    e.value = options.value;
    e.height = 40;
    return e;
}

// Disabled and without a value. The card connects no click for it, and the row refuses focus
// because of its kind.
MailMenuEntry MailMenuDivider()
{
    MailMenuEntry e;
    e.kind = MailMenuEntry::Kind::divider;
    e.enabled = false;
    e.height = MailMenuRow::dividerHeight;
    return e;
}

// Default outline; MailMenuCard replaces the radius with the theme's, and the border colour if the
// theme has a valid one.
MailMenuShape mailMenuShape()
{
    return MailMenuShape{18, 1, MailColors::line()};
}

QRect mailMenuPlacement(QSize overlaySize, QMargins insets, QRect anchor, bool below, QSize cardSize)
{
    // Right half: the card's right edge on the anchor's; otherwise the left edges meet.
    const double anchorCentre = anchor.x() + anchor.width() / 2.0;
    // In an overlay 400 wide, an anchor at x = 350 and 40 wide has its centre at 370, past 200, so
    // a card of 200 starts at 350 + 40 - 200 = 190. A centre exactly in the middle counts as left.
    int x = anchorCentre > overlaySize.width() / 2.0 ? anchor.x() + anchor.width() - cardSize.width() : anchor.x();
    const int maxX = overlaySize.width() - insets.right() - cardSize.width();
    // If the card is wider than the space between the insets, maxX falls below the left inset;
    // qBound would then get reversed limits, so the left inset is used directly.
    x = maxX < insets.left() ? insets.left() : qBound(insets.left(), x, maxX);
    int y = below ? anchor.y() + anchor.height() : anchor.y();
    // A card that would run off the bottom is pushed up, not flipped, and may cover the anchor.
    // The top inset is applied last, so it wins when the card is too tall.
    y = qMin(y, overlaySize.height() - insets.bottom() - cardSize.height());
    y = qMax(y, insets.top());
    return {QPoint(x, y), cardSize};
}

QCoro::Task<std::optional<QVariant>> showMailMenu(QRect anchor, std::optional<MailMenuConstraints> constraints,
                                                  QWidget* context, QList<MailMenuEntry> entries,
                                                  MailMenuOptions options)
{
    // With no navigator around context the result is empty, just as for a dismissed menu. context
    // is not used after this, so it may be destroyed while the menu is open.
    auto* navigator = Navigator::of(context);
    if (!navigator)
        co_return std::nullopt;
    auto* card = new MailMenuCard(entries, constraints, options.initialValue);
    auto* overlay = new MailMenuOverlay(card, anchor.translated(options.offset), options.below);
    auto* route = navigator->pushOverlay(overlay);
    // place() reads the overlay's current size, so it follows the push; later resizes and layout
    // requests repeat it.
    overlay->place();
    auto result = route->result();
    std::optional<QVariant> value = co_await std::move(result);
    // The chosen entry's own callback runs right after the menu closed; the
    // caller sees the value after it, from the event loop.
    NextTurn next;
    co_await next;
    co_return value;
}
