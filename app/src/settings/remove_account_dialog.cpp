/*
 * Shows a confirmation card and suspends the caller until it is answered. Each button closes the
 * route of the content with a QVariant, which comes back as the result of the awaited popup and is
 * reduced to a bool. The account itself is not touched here; acting on a true answer is up to the
 * caller.
 */
#include "settings/remove_account_dialog.h"

#include "theme/mail_colors.h"
#include "widgets/adaptive_sheet.h"
#include "widgets/label_button.h"
#include "widgets/navigator.h"
#include "widgets/painted_text.h"
#include "widgets/popup_card.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// "Remove": the accent filled, its text on the accent.
class FilledButton : public QAbstractButton
{
public:
    FilledButton(const QString& text, QWidget* parent) : QAbstractButton(parent)
    {
        setText(text);
        setCursor(Qt::PointingHandCursor);
        QFont f = font();
        f.setPixelSize(14);
        f.setWeight(QFont::DemiBold);
        setFont(f);
    }
    QSize sizeHint() const override
    {
        // Adds 24 px at each side of the centred text. The height of 40 gives paintEvent a corner
        // radius of 20, so the ends are half circles.
        return {QFontMetrics(font()).horizontalAdvance(text()) + 48, 40};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor fill = MailColors::lavender();
        // A factor of 115 divides the colour's HSV value by 1.15: 230 becomes 200 while the button
        // is held down.
        if (isDown())
            fill = fill.darker(115);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.setPen(MailColors::onAccent());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

}  // namespace

// Uses context and account only before the co_await. After it just the answer is read, so it
// doesn't matter whether the card's widgets still exist by then.
QCoro::Task<bool> askRemoveAccount(QWidget* context, MailAccount account)
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("remove-account-dialog"));
    content->setMinimumWidth(360);
    content->setMaximumWidth(440);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(0);
    auto* title = new PaintedText(22, 500, &MailColors::text, content);
    title->setText(QStringLiteral("Remove account?"));
    column->addWidget(title);
    column->addSpacing(16);
    auto* text = new PaintedText(14, 400, &MailColors::textMuted, content);
    text->setObjectName(QStringLiteral("remove-account-text"));
    text->setMaxLines(0);
    text->setText(account.email + QStringLiteral(" will be removed from Mirl Mail. Nothing is deleted from Gmail."));
    column->addWidget(text);
    column->addSpacing(24);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    LabelButton::Look cancelLook;
    cancelLook.color = &MailColors::lavender;
    cancelLook.weight = 600;
    auto* cancel = new LabelButton(QStringLiteral("Cancel"), cancelLook, content);
    cancel->setObjectName(QStringLiteral("remove-account-cancel"));
    buttons->addWidget(cancel);
    buttons->addSpacing(8);
    auto* remove = new FilledButton(QStringLiteral("Remove"), content);
    remove->setObjectName(QStringLiteral("remove-account-confirm"));
    buttons->addWidget(remove);
    column->addLayout(buttons);
    // The content is also the connection's context object, so the connection ends with it and the
    // captured pointer is not used after its deletion.
    QObject::connect(cancel, &QAbstractButton::clicked, content,
                     [content] { Navigator::closeRouteOf(content, QVariant(false)); });
    QObject::connect(remove, &QAbstractButton::clicked, content,
                     [content] { Navigator::closeRouteOf(content, QVariant(true)); });
    auto* card = new PopupCard(content, 28);
    auto shown = showPopupCard(context, card);
    const std::optional<QVariant> answer = co_await shown;
    // An empty optional, from a card closed without a value, is false before toBool is reached.
    // QVariant(false) from Cancel gives false too, and QVariant(true) gives true.
    co_return answer && answer->toBool();
}
