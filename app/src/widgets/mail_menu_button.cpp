/*
 * Turns a press into a menu and reports the choice through a callback. Mouse clicks, Return, Enter
 * and direct calls all end in open(), which starts the openMenu() coroutine without waiting for
 * it. That builds the entries anew, shows the menu against the button's rectangle and calls
 * onSelected once a value comes back. Painting draws a tint for the state and then, if there is no
 * child widget as the face, a recoloured icon or three dots.
 */
#include "mail_menu_button.h"

#include "mail_menu_row.h"
#include "navigator.h"
#include "platform/async.h"
#include "theme/mail_colors.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPointer>

namespace {

constexpr int kIconButtonSize = 40;
constexpr int kIconSize = 24;
constexpr double kChildRadius = 8;

}  // namespace

MailMenuButton::MailMenuButton(Options options, QWidget* parent) : QAbstractButton(parent), m_options(std::move(options))
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setEnabled(m_options.enabled);
    if (!m_options.tooltip.isEmpty())
        setToolTip(m_options.tooltip);
    setAccessibleName(m_options.tooltip);
    if (m_options.child) {
        // The button becomes the child's owner. Mouse events pass through the child, so a press on
        // the face reaches the button.
        m_options.child->setParent(this);
        m_options.child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    connect(this, &QAbstractButton::clicked, this, &MailMenuButton::open);
}

QSize MailMenuButton::sizeHint() const
{
    if (m_options.child)
        return m_options.child->sizeHint();
    return {kIconButtonSize, kIconButtonSize};
}

bool MailMenuButton::event(QEvent* event)
{
    // The face's text changed its size: the layout around the button has to hear of it.
    if (event->type() == QEvent::LayoutRequest && m_options.child)
        updateGeometry();
    return QAbstractButton::event(event);
}

void MailMenuButton::resizeEvent(QResizeEvent*)
{
    if (m_options.child)
        m_options.child->setGeometry(rect());
}

// Also callable from outside, hence the check: a disabled button blocks clicks but not direct
// calls.
void MailMenuButton::open()
{
    if (!isEnabled())
        return;
    fireAndForget(openMenu(), QStringLiteral("Menu"));
}

QCoro::Task<> MailMenuButton::openMenu()
{
    auto* navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    // A QRect made from two points includes both, so the far corner is width - 1: a button of 40
    // at x = 10 maps to 10 and 49, again 40 wide.
    const QRect anchor(mapTo(navigator, QPoint(0, 0)), mapTo(navigator, QPoint(width() - 1, height() - 1)));
    QList<MailMenuEntry> entries = m_options.itemBuilder ? m_options.itemBuilder() : QList<MailMenuEntry>{};
    MailMenuOptions options;
    options.below = m_options.position == Position::under;
    options.initialValue = m_options.initialValue;
    options.offset = m_options.offset;
    // The button may be destroyed while the menu is open. After the co_await, members are reached
    // through this guarded pointer and not through this.
    QPointer<MailMenuButton> self(this);
    auto menu = showMailMenu(anchor, m_options.constraints, this, std::move(entries), options);
    const std::optional<QVariant> value = co_await std::move(menu);
    // A dismissed menu gives no value and onSelected stays silent. An entry's own onTap has
    // already run by now.
    if (!value || !self)
        co_return;
    if (self->m_options.onSelected)
        self->m_options.onSelected(*value);
}

void MailMenuButton::keyPressEvent(QKeyEvent* event)
{
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    // QAbstractButton handles Space; this adds Return and Enter. Masking KeypadModifier lets the
    // keypad's Enter count as unmodified.
    if (mods == Qt::NoModifier && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        event->accept();
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void MailMenuButton::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void MailMenuButton::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

void MailMenuButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool child = m_options.child != nullptr;
    if (isEnabled() && (m_hovered || hasFocus() || isDown())) {
        QColor overlay = MailColors::text();
        // Pressed outranks focused, which outranks hovered, so overlapping states give one tint
        // and do not add up.
        overlay.setAlphaF(isDown() ? 0.12f : hasFocus() ? 0.10f : 0.06f);
        p.setPen(Qt::NoPen);
        p.setBrush(overlay);
        if (child)
            p.drawRoundedRect(QRectF(rect()), kChildRadius, kChildRadius);
        else
            p.drawEllipse(QRectF(rect()));
    }
    if (child)
        return;
    QColor colour = MailColors::textMuted();
    if (!isEnabled())
        colour = MailColors::textFaint();
    const QRectF box((width() - kIconSize) / 2.0, (height() - kIconSize) / 2.0, kIconSize, kIconSize);
    if (m_options.icon.isNull()) {
        MailMenuRow::paintMoreVertical(p, box, colour);
        return;
    }
    // The icon serves as a mask: SourceIn keeps its alpha and replaces its colours. At a ratio of
    // 2 the mask is 48 x 48 device pixels, so the copy takes over the ratio to stay 24 x 24 when
    // drawn.
    QPixmap mask = m_options.icon.pixmap(QSize(kIconSize, kIconSize), devicePixelRatioF());
    QPixmap tinted(mask.size());
    tinted.setDevicePixelRatio(mask.devicePixelRatio());
    tinted.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the pixmap is drawn below.
        QPainter t(&tinted);
        t.drawPixmap(0, 0, mask);
        t.setCompositionMode(QPainter::CompositionMode_SourceIn);
        t.fillRect(tinted.rect(), colour);
    }
    p.drawPixmap(box.toRect(), tinted);
}
