/*
 * Draws one account as a clickable row with a menu at its end and reports what the user chose
 * through callbacks. The constructor lays out the texts and icons from the account it is given and
 * keeps only the active flag, the tap handler and the menu button. A tile never updates itself: a
 * changed account or active mark needs a new tile. The mouse handlers turn a press and a release
 * into a tap, and paintEvent tints the active row beneath the child widgets.
 */
#include "settings/account_tile.h"

#include "settings/settings_card.h"
#include "settings/settings_glyphs.h"
#include "theme/mail_colors.h"
#include "widgets/account_avatar.h"
#include "widgets/mail_menu.h"
#include "widgets/mail_menu_button.h"
#include "widgets/painted_icon.h"
#include "widgets/painted_text.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

// Blank is judged on the trimmed name, but the name is returned untrimmed. A name of two spaces
// with the subtitle "Work" gives "Work"; with no subtitle at all the blank name itself comes back.
QString AccountTile::displayName(const MailAccount& account)
{
    // The subtitle is the account's kind ("Personal", "Work"), the same for
    // many accounts: it only stands in when the profile has no name.
    if (!account.name.trimmed().isEmpty())
        return account.name;
    return account.subtitle.value_or(account.name);
}

AccountTile::AccountTile(const MailAccount& account, bool active, std::function<void()> onTap,
                         std::function<void()> onReconnect, std::function<void()> onRemove, QWidget* parent)
    : QWidget(parent), m_active(active), m_onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("settings-account-") + account.id);
    setAccessibleName(displayName(account));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 8, 10);
    row->setSpacing(0);
    row->addWidget(new AccountAvatar(account, 50, false, this), 0, Qt::AlignVCenter);
    row->addSpacing(14);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(6);
    auto* name = new PaintedText(16, 600, &MailColors::text, this);
    name->setObjectName(QStringLiteral("settings-account-name"));
    name->setText(displayName(account));
    nameLine->addWidget(name, 0);
    if (active) {
        auto* check = new PaintedIcon(&settingsglyphs::checkCircle, 20, QColor::fromRgba(account.accent), this);
        check->setObjectName(QStringLiteral("settings-account-active"));
        nameLine->addWidget(check, 0, Qt::AlignVCenter);
    }
    nameLine->addStretch(1);
    texts->addLayout(nameLine);
    auto* email = new PaintedText(13, 400, &MailColors::textMuted, this);
    email->setObjectName(QStringLiteral("settings-account-email"));
    email->setText(account.email);
    texts->addWidget(email);
    row->addLayout(texts, 1);
    row->addSpacing(10);

    auto* count = new PaintedText(15, 400, &MailColors::textMuted, this);
    count->setObjectName(QStringLiteral("settings-account-count"));
    count->setText(QString::number(account.folderCount()));
    row->addWidget(count, 0, Qt::AlignVCenter);
    row->addSpacing(4);

    MailMenuButton::Options options;
    options.tooltip = QStringLiteral("Account options");
    options.icon = QIcon(PaintedIcon::pixmap(&settingsglyphs::dotsVertical, 22, MailColors::textMuted(), 2.0));
    // The builder reads the colours each time it is called, while the button's own icon above
    // keeps the colour it had when the tile was made.
    options.itemBuilder = [] {
        MailMenuItemOptions reconnect;
        reconnect.value = QStringLiteral("reconnect");
        reconnect.key = QStringLiteral("settings-account-reconnect");
        reconnect.icon = QIcon(PaintedIcon::pixmap(&settingsglyphs::refresh, 20, MailColors::text(), 2.0));
        MailMenuItemOptions remove;
        remove.value = QStringLiteral("remove");
        remove.key = QStringLiteral("settings-account-remove");
        remove.icon = QIcon(PaintedIcon::pixmap(&settingsglyphs::signOut, 20, MailColors::text(), 2.0));
        return QList<MailMenuEntry>{mailMenuItem(QStringLiteral("Reconnect"), reconnect), MailMenuDivider(),
                                    mailMenuItem(QStringLiteral("Remove from Mirl Mail"), remove)};
    };
    // The strings must match the values set in the builder, as they are the only link between an
    // item and its action. Another value, or an empty callback, does nothing.
    options.onSelected = [onReconnect, onRemove](QVariant value) {
        if (value.toString() == QLatin1String("reconnect") && onReconnect)
            onReconnect();
        else if (value.toString() == QLatin1String("remove") && onRemove)
            onRemove();
    };
    m_menu = new MailMenuButton(std::move(options), this);
    m_menu->setObjectName(QStringLiteral("settings-account-menu"));
    row->addWidget(m_menu, 0, Qt::AlignVCenter);
}

void AccountTile::mousePressEvent(QMouseEvent* event)
{
    // Only the left button arms a tap, but every press is accepted, which keeps it from passing to
    // the widgets behind the tile.
    if (event->button() == Qt::LeftButton)
        m_pressed = true;
    event->accept();
}

void AccountTile::mouseReleaseEvent(QMouseEvent* event)
{
    // Counts as a tap only if the press began on this tile and the pointer is still over it, so
    // dragging off before letting go cancels.
    const bool tap = m_pressed && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (tap && m_onTap) {
        // The handler may lead to this tile being deleted, and m_onTap with it. Calling a local
        // copy keeps the function alive until it returns, and no member is touched after that.
        const auto onTap = m_onTap;
        onTap();
    }
}

void AccountTile::paintEvent(QPaintEvent*)
{
    if (!m_active)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (auto* card = qobject_cast<SettingsCard*>(parentWidget())) {
        QPainterPath clip;
        // Shifts the card's outline into the tile's coordinates, so the tint follows the card's
        // rounded corners. For a tile 70 px down the card, the outline starts at y = -70: its top
        // corners lie out of reach and the tint stays square there. Only a row at the top or
        // bottom edge gets rounded. Outside a card the whole rectangle is filled.
        clip.addRoundedRect(QRectF(card->rect()).translated(-QPointF(pos())), SettingsCard::kRadius,
                            SettingsCard::kRadius);
        p.setClipPath(clip);
    }
    p.fillRect(rect(), MailColors::rowSelected());
}
