/*
 * Keeps a row of action controls in step with the inputs it is given. setInputs stores them,
 * rebuilds the controls only when the list of actions differs, and then hands the current
 * callbacks to the icon buttons every time. The menu button works differently: its builder reads
 * the stored inputs when it runs, so new entries need no new button. Colours are fetched when
 * painting, or when menu entries are built.
 */
#include "phone_action_bar.h"

#include "phone_glyphs.h"
#include "phone_icon_button.h"

#include "reader/reader_icons.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/mail_glyphs.h"
#include "widgets/mail_menu.h"
#include "widgets/mail_menu_button.h"
#include "widgets/reader_action_glyphs.h"
#include "widgets/toast_host.h"

#include <QHBoxLayout>
#include <QPainter>

namespace {

// The same drawings as the bar's editor in the settings.
PaintedIcon::PaintFunction iconOf(PhoneReaderAction action) { return readerActionGlyph(action); }

// For the icon buttons this text also becomes the accessible name. The empty result is reached
// only by a value outside the enum.
QString tooltipOf(PhoneReaderAction action)
{
    switch (action) {
    case PhoneReaderAction::archive:
        return QStringLiteral("Archive · E");
    case PhoneReaderAction::snooze:
        return QStringLiteral("Remind me · H");
    case PhoneReaderAction::reply:
        return QStringLiteral("Reply · R");
    case PhoneReaderAction::menu:
        return QStringLiteral("More");
    case PhoneReaderAction::block:
        return QStringLiteral("Block sender");
    case PhoneReaderAction::replyAll:
        return QStringLiteral("Reply all · A");
    }
    return {};
}

// The face of the "More" button: the menu glyph, muted.
class MenuFace : public QWidget
{
public:
    explicit MenuFace(QWidget* parent = nullptr) : QWidget(parent)
    {
        connect(&mailPalette(), &MailPaletteNotifier::changed, this, qOverload<>(&QWidget::update));
    }
    QSize sizeHint() const override { return {44, 44}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double s = PhoneActionBar::kIconSize;
        // Centres the glyph: at the hinted 44 pixels, a 27-pixel glyph has 8.5 on each side.
        p.translate((width() - s) / 2, (height() - s) / 2);
        glyphs::threeDots(p, s, MailColors::textMuted());
    }
};

// The colour is fixed when the icon is made, which happens anew on each run of the item builder.
QIcon menuIcon(PaintedIcon::PaintFunction paint)
{
    return ReaderIcons::icon(paint, 20, MailColors::text());
}

}  // namespace

PhoneActionBar::PhoneActionBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("thread-action-bar"));
    // A toast never covers the bar's buttons.
    ToastHost::keepToastsAbove(this);
    m_row = new QHBoxLayout(this);
    // The bottom safe-area inset is 0 on the phones Qt Widgets run on.
    m_row->setContentsMargins(14, 8, 14, 8);
    m_row->setSpacing(0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, qOverload<>(&QWidget::update));
}

// Walks m_shown because the map is sorted by key and would lose the left-to-right order.
QList<QWidget*> PhoneActionBar::buttons() const
{
    QList<QWidget*> out;
    for (PhoneReaderAction action : m_shown)
        out.append(m_buttons.value(action));
    return out;
}

void PhoneActionBar::setInputs(PhoneActionBarInputs inputs)
{
    // Stored before anything else, since the steps below and the menu builder read m_inputs.
    m_inputs = std::move(inputs);
    QList<PhoneReaderAction> wanted;
    // A repeated action keeps its first place: archive, reply, archive becomes archive, reply. The
    // map can hold just one control per action.
    for (PhoneReaderAction action : std::as_const(m_inputs.actions))
        if (!wanted.contains(action))
            wanted.append(action);
    // An unchanged list keeps its widgets, so new callbacks alone do not destroy a button that is
    // being pressed.
    if (wanted != m_shown) {
        // takeAt hands over the layout item, which must be deleted here, but not its widget. The
        // widgets go through deleteLater because this call may come from one of their own clicks;
        // hiding them removes them from view until then.
        while (QLayoutItem* item = m_row->takeAt(0)) {
            if (QWidget* w = item->widget()) {
                w->hide();
                w->deleteLater();
            }
            delete item;
        }
        // Drops the pointers to the widgets now awaiting deletion before new ones are entered.
        m_buttons.clear();
        m_shown = wanted;
        // Equal slots, each button in the middle of its own.
        for (PhoneReaderAction action : std::as_const(m_shown)) {
            QWidget* button = makeButton(action);
            m_buttons.insert(action, button);
            m_row->addWidget(button, 1, Qt::AlignCenter);
        }
    }
    // Runs even if no button was rebuilt, as the callbacks may differ while the actions stay the
    // same. An empty callback disables its button.
    for (auto it = m_buttons.cbegin(); it != m_buttons.cend(); ++it) {
        // The menu control is not a PhoneIconButton, so the cast gives null and it is skipped; its
        // case below only completes the switch.
        auto* icon = qobject_cast<PhoneIconButton*>(it.value());
        if (!icon)
            continue;
        switch (it.key()) {
        case PhoneReaderAction::archive:
            icon->setOperation(m_inputs.archive);
            break;
        case PhoneReaderAction::snooze:
            icon->setOperation(m_inputs.remind);
            break;
        case PhoneReaderAction::reply:
            icon->setOperation(m_inputs.reply);
            break;
        case PhoneReaderAction::block:
            icon->setOperation(m_inputs.block);
            break;
        case PhoneReaderAction::replyAll:
            icon->setOperation(m_inputs.replyAll);
            break;
        case PhoneReaderAction::menu:
            break;
        }
    }
}

// Makes the control for one action, parented to the bar and named after the action. Icon buttons
// come without an operation; setInputs supplies it right after.
QWidget* PhoneActionBar::makeButton(PhoneReaderAction action)
{
    const QString key = QStringLiteral("phone-reader-") + phoneReaderActionName(action);
    if (action == PhoneReaderAction::menu) {
        MailMenuButton::Options options;
        options.tooltip = tooltipOf(action);
        options.position = MailMenuButton::Position::over;
        options.constraints = MailMenuConstraints{kMenuWidth};
        options.child = new MenuFace;
        // Capturing the bar rather than a copy of the entries is what lets a later setInputs reach
        // the existing button.
        options.itemBuilder = [this] {
            QList<MailMenuEntry> entries;
            for (const PhoneMenuEntry& entry : std::as_const(m_inputs.menu)) {
                if (entry.isDivider()) {
                    entries.append(MailMenuDivider());
                    continue;
                }
                MailMenuItemOptions item;
                if (entry.icon)
                    item.icon = menuIcon(entry.icon);
                item.submenu = entry.submenu;
                // The label doubles as the item's value, so entries with equal labels also have
                // equal values.
                item.value = entry.label;
                item.onTap = entry.action;
                entries.append(mailMenuItem(entry.label, item));
            }
            return entries;
        };
        auto* button = new MailMenuButton(std::move(options), this);
        button->setObjectName(key);
        button->setFocusPolicy(Qt::NoFocus);
        return button;
    }
    // The colour is passed as a function, not a value, so the button can ask for it again after a
    // palette change. Reply alone gets the accent.
    auto* button = new PhoneIconButton(iconOf(action), kIconSize,
                                       action == PhoneReaderAction::reply ? &MailColors::lavender : &MailColors::textMuted,
                                       tooltipOf(action), this);
    button->setObjectName(key);
    return button;
}

void PhoneActionBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), MailColors::background());
    p.setRenderHint(QPainter::Antialiasing);
    // Antialiasing is on by now because the line is only 0.8 pixel high; it comes after the
    // background, which would cover it.
    p.fillRect(QRectF(0, 0, width(), 0.8), MailColors::line());
}
