/*
 * Hosts a composer widget edge to edge on a page that fills itself with the mail background colour
 * and refreshes it on palette changes.
 */
#include "phone_reply_page.h"

#include "theme/mail_colors.h"
#include "theme/mail_palette.h"

#include <QVBoxLayout>

PhoneReplyPage::PhoneReplyPage(QWidget* composer, QWidget* parent) : QWidget(parent), m_composer(composer)
{
    setObjectName(QStringLiteral("phone-reply-page"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (composer) {
        composer->setParent(this);
        layout->addWidget(composer);
        // Focus given to the page goes on to the composer.
        setFocusProxy(composer);
    }
    applyColors();
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, &PhoneReplyPage::applyColors);
}

void PhoneReplyPage::applyColors()
{
    QPalette own = palette();
    own.setColor(QPalette::Window, MailColors::background());
    setPalette(own);
    setAutoFillBackground(true);
}
