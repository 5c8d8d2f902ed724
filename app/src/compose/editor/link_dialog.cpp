/*
 * Asks for a link address in a sheet and hands it back through a coroutine. showLinkDialog builds
 * a LinkDialog, shows it and suspends; the dialog ends by closing its own route through Navigator,
 * and the value given there comes back as the awaited result. Cancel closes without a value, Add
 * with the field's text.
 */
#include "link_dialog.h"

#include "theme/mail_colors.h"
#include "widgets/adaptive_sheet.h"
#include "widgets/focus_once_shown.h"
#include "widgets/navigator.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString buttonStyle(const QColor& text, const QColor& fill)
{
    // %3 is the fill for hover and focus. Lightening a fully transparent colour leaves it
    // invisible, so such a button takes surfaceSoft instead; other fills get 10 percent brighter.
    return QStringLiteral("QPushButton { background: %2; color: %1; border: none; border-radius: 18px;"
                          " padding: 0 18px; min-height: 36px; font-size: 14px; font-weight: 600; }"
                          "QPushButton:hover, QPushButton:focus { background: %3; }")
        .arg(text.name(QColor::HexArgb), fill.name(QColor::HexArgb),
             fill.alpha() == 0 ? MailColors::surfaceSoft().name(QColor::HexArgb) : fill.lighter(110).name(QColor::HexArgb));
}

// Works without Q_OBJECT because it declares no signals of its own and connects through function
// pointers and lambdas.
class LinkDialog : public QWidget
{
public:
    LinkDialog();
    QLineEdit* field() const { return m_field; }

private:
    void add();

    QLineEdit* m_field;
};

LinkDialog::LinkDialog() : m_field(new QLineEdit(QStringLiteral("https://")))
{
    setObjectName(QStringLiteral("format-link-dialog"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 16);
    layout->setSpacing(16);

    auto* title = new QLabel(QStringLiteral("Add link"));
    title->setObjectName(QStringLiteral("format-link-title"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: %1;").arg(MailColors::text().name(QColor::HexArgb)));
    layout->addWidget(title);

    m_field->setObjectName(QStringLiteral("format-link-field"));
    m_field->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    m_field->setMinimumWidth(320);
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                          " border-radius: 10px; padding: 8px 12px; font-size: 15px;"
                                          " selection-background-color: %4; }"
                                          "QLineEdit:focus { border-color: %4; }")
                               .arg(MailColors::surfaceSoft().name(QColor::HexArgb),
                                    MailColors::text().name(QColor::HexArgb),
                                    MailColors::line().name(QColor::HexArgb),
                                    MailColors::lavender().name(QColor::HexArgb)));
    // The field was created without a parent; adding it to the installed layout makes the dialog
    // its owner.
    layout->addWidget(m_field);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("format-link-cancel"));
    cancel->setStyleSheet(buttonStyle(MailColors::lavender(), Qt::transparent));
    cancel->setCursor(Qt::PointingHandCursor);
    auto* addButton = new QPushButton(QStringLiteral("Add"));
    addButton->setObjectName(QStringLiteral("format-link-add"));
    addButton->setStyleSheet(buttonStyle(MailColors::onAccent(), MailColors::lavender()));
    addButton->setCursor(Qt::PointingHandCursor);
    buttons->addWidget(cancel);
    buttons->addWidget(addButton);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, [this] { Navigator::closeRouteOf(this); });
    connect(addButton, &QPushButton::clicked, this, &LinkDialog::add);
    connect(m_field, &QLineEdit::returnPressed, this, &LinkDialog::add);
}

void LinkDialog::add()
{
    // An emptied field still gives a valid QVariant holding an empty string, so the caller must
    // expect an empty address as well as none.
    Navigator::closeRouteOf(this, QVariant(m_field->text().trimmed()));
}

}  // namespace

QCoro::Task<std::optional<QString>> showLinkDialog(QWidget* context)
{
    // The body field keeps its selection meanwhile and gets the focus back.
    QPointer<QWidget> focused = QApplication::focusWidget();
    auto* dialog = new LinkDialog;
    requestFocusOnceShown(context, dialog->field());
    auto showing = showAdaptiveSheet(context, dialog);
    const std::optional<QVariant> result = co_await showing;
    // The widget may have been destroyed or hidden during the wait: the QPointer is null in the
    // first case, and the visibility test covers the second.
    if (focused && focused->isVisible())
        focused->setFocus(Qt::OtherFocusReason);
    // A route closed without a value counts as cancelled, whether the result is missing or an
    // invalid QVariant.
    if (!result || !result->isValid())
        co_return std::nullopt;
    co_return std::optional<QString>(result->toString());
}
