/*
 * Draws and runs a two-part button: one half sends and shows a glyph or a spinner, the other opens
 * a menu with a later send. The outer widget keeps the callbacks and the sending flag in one state
 * struct; its setters change that struct and then call refresh(), which passes the state to both
 * halves and settles the surface colour. The outer widget paints the coloured surface and the
 * divider, while the send half paints just its highlight, icon and text over them. A palette
 * change takes its own path and re-reads the colours without a fade.
 */
#include "split_send_button.h"

#include "compose/compose_style.h"
#include "reader/sheet_parts.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/mail_glyphs.h"
#include "widgets/mail_menu_button.h"
#include "widgets/painted_icon.h"
#include "widgets/tavrin_shortcuts.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace {

constexpr double kRadius = 9;
constexpr int kIcon = 16;
constexpr int kGap = 8;

QFont labelFont()
{
    return compose::font(14.5, 600);
}

}  // namespace

// ---- SendHalf

SendHalf::SendHalf(QWidget* parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    makeSpinner();
}

void SendHalf::makeSpinner()
{
    // The colour is handed over at construction, so a palette change goes through here again.
    // Visibility comes from m_sending, which lets a spinner rebuilt in the middle of a send stay
    // visible.
    m_spinner = new Spinner(kIcon, 2, MailColors::onAccent(), this);
    m_spinner->setFixedSize(kIcon, kIcon);
    m_spinner->setVisible(m_sending);
}

void SendHalf::followPalette()
{
    // The position is carried over because a new child starts at the origin and paintEvent() moves
    // it only on the next paint.
    const QPoint at = m_spinner->pos();
    delete m_spinner;
    makeSpinner();
    m_spinner->move(at);
    update();
}

void SendHalf::setSending(bool sending)
{
    if (sending == m_sending)
        return;
    m_sending = sending;
    m_spinner->setVisible(sending);
    // shownText() reads m_sending, so the flag has to be updated before the accessible name is
    // taken from it.
    setAccessibleName(shownText());
    updateGeometry();
    update();
}

QString SendHalf::shownText() const
{
    return m_sending ? QStringLiteral("Sending") : QStringLiteral("Send");
}

QSize SendHalf::sizeHint() const
{
    const QFontMetricsF fm(labelFont());
    // The wider of "Sending" and the current text is reserved, so the button keeps its width when
    // a send starts or ends. A text 52.3 wide gives 14 + 16 + 8 + 53 + 14 = 105.
    const double text = std::max(fm.horizontalAdvance(QStringLiteral("Sending")), fm.horizontalAdvance(shownText()));
    return {14 + kIcon + kGap + int(std::ceil(text)) + 14, 9 + int(std::ceil(std::max<double>(fm.height(), kIcon))) + 9};
}

void SendHalf::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isEnabled() && (isDown() || underMouse() || hasFocus())) {
        // The left corners are the button's own rounded ones.
        QPainterPath shape;
        // The rounded shape reaches 9 pixels past the right edge and is clipped back, which leaves
        // a straight edge at the divider. At a width of 100 the right corners curve between 100
        // and 109, outside the clip.
        shape.addRoundedRect(QRectF(rect()).adjusted(0, 0, kRadius, 0), kRadius, kRadius);
        p.setClipRect(rect());
        p.fillPath(shape, compose::withAlpha(MailColors::onAccent(), isDown() ? 0.16 : 0.08));
        p.setClipping(false);
    }
    const QFont font = labelFont();
    const double textWidth = QFontMetricsF(font).horizontalAdvance(shownText());
    const double left = 14;
    const double iconTop = (height() - kIcon) / 2.0;
    if (m_sending) {
        // The spinner is a child widget that draws itself, so painting only puts it where the
        // glyph would be. At a height of 35 the top is 9.5, cut to 9.
        m_spinner->move(int(left), int(iconTop));
    } else {
        p.save();
        p.translate(left, iconTop);
        compose::sendGlyph(p, kIcon, MailColors::onAccent());
        p.restore();
    }
    p.setFont(font);
    p.setPen(MailColors::onAccent());
    p.drawText(QRectF(left + kIcon + kGap, 0, textWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, shownText());
}

// ---- SplitSendButton

SplitSendButton::SplitSendButton(Options options, QWidget* parent) : QWidget(parent), m_state(std::move(options))
{
    setObjectName(QStringLiteral("split-send-button"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_send = new SendHalf(this);
    m_send->setObjectName(m_state.sendKey);
    // The callback is looked up in m_state at click time, so setOnSend() can replace it without a
    // new connection.
    connect(m_send, &SendHalf::clicked, this, [this] {
        if (m_state.onSend)
            m_state.onSend();
    });
    row->addWidget(m_send);
    row->addSpacing(1);  // the divider, painted

    auto* face = new QWidget;
    auto* faceLayout = new QHBoxLayout(face);
    faceLayout->setContentsMargins(7, 0, 7, 0);
    m_chevron = new PaintedIcon(&glyphs::expandMore, 18, MailColors::onAccent(), nullptr);
    faceLayout->addWidget(m_chevron);
    MailMenuButton::Options menu;
    menu.tooltip = QStringLiteral("More send options");
    menu.position = MailMenuButton::Position::over;
    menu.offset = QPoint(0, -64);
    menu.constraints = MailMenuConstraints{270};
    menu.child = face;
    menu.itemBuilder = [this] {
        MailMenuItemOptions item;
        item.key = QStringLiteral("send-later");
        item.value = QStringLiteral("send-later");
        item.icon = QIcon(PaintedIcon::pixmap(&compose::scheduleSendGlyph, 18, MailColors::text(), devicePixelRatioF()));
        item.shortcut = platformKeys(QStringLiteral("⌘⇧L"));
        // The menu item may outlive the button, so it holds a guarded pointer and a late tap does
        // nothing. It also reads onSendLater at the tap, not when the item is built.
        item.onTap = [self = QPointer<SplitSendButton>(this)] {
            if (self && self->m_state.onSendLater)
                self->m_state.onSendLater();
        };
        return QList<MailMenuEntry>{mailMenuItem(QStringLiteral("Send later"), item)};
    };
    m_options = new MailMenuButton(std::move(menu), this);
    m_options->setObjectName(m_state.optionsKey);
    row->addWidget(m_options);

    m_fade = new QVariantAnimation(this);
    m_fade->setDuration(200);
    // Each step stores the colour on display, which is where a fade that interrupts this one
    // starts.
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_color = value.value<QColor>();
        update();
    });
    m_color = targetColor();
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, &SplitSendButton::followPalette);
    refresh();
}

void SplitSendButton::followPalette()
{
    // A new palette is taken at once, not faded into.
    m_fade->stop();
    // The fade has to be stopped before this, or its next step would bring back a colour of the
    // old palette.
    m_color = targetColor();
    m_chevron->setColor(MailColors::onAccent());
    m_send->followPalette();
    update();
}

void SplitSendButton::setSending(bool sending)
{
    m_state.sending = sending;
    refresh();
}

void SplitSendButton::setOnSend(std::function<void()> onSend)
{
    m_state.onSend = std::move(onSend);
    refresh();
}

void SplitSendButton::setOnSendLater(std::function<void()> onSendLater)
{
    m_state.onSendLater = std::move(onSendLater);
    refresh();
}

QColor SplitSendButton::targetColor() const
{
    const QColor accent = MailColors::lavender();
    // Sending keeps the full accent even when onSend is empty, so an owner can remove the action
    // during a send without dimming the button.
    return m_state.onSend || m_state.sending ? accent : compose::withAlpha(accent, 0.4);
}

void SplitSendButton::refresh()
{
    m_send->setSending(m_state.sending);
    m_send->setEnabled(bool(m_state.onSend));
    m_options->setEnabled(bool(m_state.onSendLater));
    const QColor target = targetColor();
    // A visible button fades from the colour it shows now, even halfway through an earlier fade. A
    // hidden one takes the target directly, so it does not appear with an outdated colour.
    if (target != m_color && isVisible()) {
        m_fade->stop();
        m_fade->setStartValue(m_color);
        m_fade->setEndValue(target);
        m_fade->start();
    } else if (!isVisible()) {
        m_color = target;
    }
    update();
}

void SplitSendButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    p.fillPath(shape, m_color);
    // QRect::right() is the last column inside the half, so the divider sits one further, in the
    // spacing of the layout. A half 105 wide at 0 has right() 104 and the divider at 105.
    p.fillRect(QRectF(m_send->geometry().right() + 1, 0, 1, height()),
               compose::withAlpha(MailColors::onAccent(), 0.18));
}
