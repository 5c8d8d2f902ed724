/*
 * Builds a row of two text buttons and paints the divider between them. The buttons forward their
 * clicks to the callbacks given to the constructor, and an empty callback makes a click do
 * nothing. The layout leaves a fixed gap between the buttons and paintEvent finds it from the
 * second button's position, so the spacing and the divider's offset must change together.
 */
#include "settings/account_actions.h"

#include "settings/settings_glyphs.h"
#include "theme/mail_colors.h"
#include "widgets/label_button.h"

#include <QHBoxLayout>
#include <QPainter>

AccountActions::AccountActions(std::function<void()> onAdd, std::function<void()> onReconnect, QWidget* parent)
    : QWidget(parent)
{
    setMinimumHeight(52);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(0);
    LabelButton::Look add;
    add.glyph = &settingsglyphs::plusCircle;
    add.glyphSize = 24;
    add.glyphGap = 12;
    add.textSize = 16;
    add.weight = 500;
    add.color = &MailColors::lavender;
    add.padding = QMargins(10, 12, 10, 12);
    // On a narrow phone the label takes a second line before the row overflows its card.
    add.wraps = true;
    m_add = new LabelButton(QStringLiteral("Add Gmail account"), add, this);
    m_add->setObjectName(QStringLiteral("settings-add-account"));
    QSizePolicy addPolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    addPolicy.setHeightForWidth(true);
    m_add->setSizePolicy(addPolicy);
    connect(m_add, &QAbstractButton::clicked, this, [onAdd] {
        if (onAdd)
            onAdd();
    });
    row->addWidget(m_add, 1);
    row->addSpacing(21);
    LabelButton::Look reconnect;
    reconnect.textSize = 16;
    reconnect.weight = 500;
    reconnect.color = &MailColors::lavender;
    reconnect.padding = QMargins(14, 12, 14, 12);
    m_reconnect = new LabelButton(QStringLiteral("Reconnect"), reconnect, this);
    m_reconnect->setObjectName(QStringLiteral("settings-reconnect"));
    m_reconnect->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    connect(m_reconnect, &QAbstractButton::clicked, this, [onReconnect] {
        if (onReconnect)
            onReconnect();
    });
    row->addWidget(m_reconnect);
}

void AccountActions::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QColor line = MailColors::line();
    line.setAlphaF(0.6);
    // The gap before this button is 21 px, so starting 11 px left of its edge centres the 1 px
    // line with 10 px free on either side. With the button at x = 300 the gap covers 279 to 299
    // and the line stands at 289.
    const int x = m_reconnect->geometry().left() - 11;
    p.fillRect(QRect(x, 10, 1, height() - 20), line);
}
