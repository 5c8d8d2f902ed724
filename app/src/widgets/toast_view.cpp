/*
 * Draws a toast as a rounded box holding centred, wrapping text and, when the snack bar carries an
 * action, a flat text button whose click is passed on as actionPressed. The constructor fixes
 * text, fonts and colours once from the theme. After that, sizeHint proposes a size and
 * resizeEvent places the children by hand, with no layout. Both rely on padding() and the button's
 * own sizeHint, so a change to one has to be matched in the other or the text wraps differently
 * from what was measured.
 */
#include "toast_view.h"

#include "platform/form_factor.h"
#include "theme/mail_theme.h"
#include "widgets/touch_area.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>

namespace {

constexpr int kButtonPadding = 10;
constexpr int kButtonMinHeight = 30;
constexpr double kToastTextSize = 13.5;

}  // namespace

ToastActionButton::ToastActionButton(const QString& label, QWidget* parent) : QAbstractButton(parent)
{
    setText(label);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the button but a click doesn't focus it, so the focus overlay doesn't linger
    // after a mouse press.
    setFocusPolicy(Qt::TabFocus);
    setObjectName(QStringLiteral("toast-action"));
}

QSize ToastActionButton::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 2 * kButtonPadding, qMax(kButtonMinHeight, fm.height())};
}

void ToastActionButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QColor fg = palette().color(QPalette::ButtonText);
    // Hover, press and keyboard focus share one overlay in the text colour, slightly stronger
    // while pressed. Half the height as radius gives round ends: 15 for a button 30 high.
    if (m_hovered || isDown() || hasFocus()) {
        QColor overlay = fg;
        overlay.setAlphaF(isDown() ? 0.1f : 0.08f);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(overlay);
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
    p.setPen(fg);
    p.drawText(rect(), Qt::AlignCenter, text());
}

void ToastActionButton::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void ToastActionButton::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

ToastView::ToastView(const SnackBar& snackBar, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("toast"));
    const MailTheme theme = buildMailTheme();
    m_background = theme.toast.background;

    m_label = new QLabel(snackBar.text, this);
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignCenter);
    // Markup in the message is shown literally instead of being rendered.
    m_label->setTextFormat(Qt::PlainText);
    QFont textFont = theme.toast.content.font(font());
    // Fractional sizes need the point form; pixel sizes are whole.
    textFont.setPointSizeF(kToastTextSize * 72.0 / logicalDpiY());
    m_label->setFont(textFont);
    QPalette labelPalette = m_label->palette();
    labelPalette.setColor(QPalette::WindowText, theme.toast.content.color.value_or(theme.palette.color(QPalette::WindowText)));
    m_label->setPalette(labelPalette);

    if (snackBar.action) {
        m_button = new ToastActionButton(snackBar.action->label, this);
        m_button->setFont(buttonText(theme.textTheme).font(font()));
        QPalette buttonPalette = m_button->palette();
        buttonPalette.setColor(QPalette::ButtonText, theme.toast.actionText);
        m_button->setPalette(buttonPalette);
        connect(m_button, &QAbstractButton::clicked, this, &ToastView::actionPressed);
        if (isPhoneForm())
            extendTouchArea(m_button);
    }
}

QMargins ToastView::padding() const
{
    // The button brings 10 px of its own side padding, so 4 + 10 leaves its label 14 px from the
    // edge, matching the left side.
    return {14, 9, m_button ? 4 : 14, 9};
}

QSize ToastView::sizeHint() const
{
    const QMargins pad = padding();
    const QSize button = m_button ? m_button->sizeHint() : QSize(0, 0);
    // Width of the text on a single line; the extra pixel keeps rounding from wrapping text that
    // just fits.
    const int natural = QFontMetrics(m_label->font()).horizontalAdvance(m_label->text()) + 1;
    const int width = qMin(maxWidth, pad.left() + natural + button.width() + pad.right());
    // Text 500 wide beside a 60 wide button caps the toast at 320 and leaves 320 - 14 - 4 - 60 =
    // 242 for wrapping. The floor of 1 keeps the width positive beside a very wide button.
    const int textWidth = qMax(1, width - pad.left() - pad.right() - button.width());
    const int textHeight = m_label->heightForWidth(textWidth);
    return {width, pad.top() + qMax(textHeight, button.height()) + pad.bottom()};
}

void ToastView::resizeEvent(QResizeEvent*)
{
    const QRect inner = rect().marginsRemoved(padding());
    const QSize button = m_button ? m_button->sizeHint() : QSize(0, 0);
    const QRect textRect(inner.left(), inner.top(), inner.width() - button.width(), inner.height());
    m_label->setGeometry(textRect);
    if (m_button)
        m_button->setGeometry(QRect(QPoint(textRect.right() + 1, inner.top() + (inner.height() - button.height()) / 2),
                                    button));
}

void ToastView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_background);
    p.drawRoundedRect(QRectF(rect()), radius, radius);
}
