/*
 * Places a title and a back button by hand in a bar of fixed height. Without a layout the title
 * can be centred on the full width, not just on the space beside the button.
 */
#include "settings/settings_page_header.h"

#include "settings/settings_glyphs.h"
#include "theme/mail_colors.h"
#include "widgets/label_button.h"
#include "widgets/painted_text.h"

SettingsPageHeader::SettingsPageHeader(const QString& title, std::function<void()> onBack, QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(52);
    m_title = new PaintedText(17, 600, &MailColors::text, this);
    m_title->setObjectName(QStringLiteral("settings-page-title"));
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setText(title);
    LabelButton::Look look;
    look.glyph = &settingsglyphs::chevronLeft;
    look.glyphSize = 28;
    look.glyphGap = 0;
    look.textSize = 16;
    look.weight = 500;
    look.color = &MailColors::lavender;
    look.padding = QMargins(4, 6, 10, 6);
    m_back = new LabelButton(QStringLiteral("Settings"), look, this);
    m_back->setObjectName(QStringLiteral("settings-back"));
    // The callback may be empty, in which case a click does nothing.
    connect(m_back, &QAbstractButton::clicked, this, [onBack] {
        if (onBack)
            onBack();
    });
}

void SettingsPageHeader::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const QSize title = m_title->sizeHint();
    // A title 22 px high starts at (52 - 22) / 2 = 15.
    m_title->setGeometry(0, (height() - title.height()) / 2, width(), title.height());
    const QSize back = m_back->sizeHint();
    m_back->setGeometry(0, (height() - back.height()) / 2, back.width(), back.height());
    // The title's box spans the bar and overlaps the button, which has to lie on top to get its
    // clicks.
    m_back->raise();
}
