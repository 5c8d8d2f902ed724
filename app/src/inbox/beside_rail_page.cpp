/*
 * Puts a second rail beside a given screen and turns its clicks into actions on the inbox. The
 * rail's state is copied from the inbox's own rail at the start and after each rebuild. Clicks
 * other than triage go through back(), which hands an action to the recorder and then pops the
 * page. Such an action may outlive the page, so it captures a guarded inbox pointer and never the
 * page itself.
 */
#include "inbox/beside_rail_page.h"

#include "controller/mail_controller.h"
#include "inbox/desktop_rail.h"
#include "inbox/inbox_screen.h"
#include "theme/mail_colors.h"
#include "widgets/navigator.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>

BesideRailPage::BesideRailPage(InboxScreen* inbox, QWidget* screen, Record record, QWidget* parent)
    : QWidget(parent), m_inbox(inbox), m_rail(new DesktopRail(this)), m_screen(screen), m_record(std::move(record))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_rail);
    // Adding the screen to the layout makes the page its parent; the stretch of 1 gives it the
    // spare width.
    row->addWidget(m_screen, 1);
    setFocusProxy(m_screen);

    // The inbox rebuilds on every change of the mail state; the copy follows it.
    QPointer<InboxScreen> guarded(inbox);
    connect(inbox, &InboxScreen::rebuilt, this, &BesideRailPage::followInbox);
    // The signal reports later rebuilds only, so the first copy is made by hand.
    followInbox();

    // Builds an action that looks the seam up when it runs, not when the button is clicked. If the
    // inbox has gone or the seam is unset by then, it does nothing.
    const auto seam = [guarded](std::function<void()> InboxScreenSeams::*which) {
        return [guarded, which] {
            if (guarded && guarded->seams().*which)
                (guarded->seams().*which)();
        };
    };
    connect(m_rail, &DesktopRail::triageClicked, this, &BesideRailPage::close);
    connect(m_rail, &DesktopRail::mailboxesClicked, this,
            [this, seam] { back(seam(&InboxScreenSeams::showFolderPicker)); });
    connect(m_rail, &DesktopRail::searchClicked, this, [this, guarded] {
        back([guarded] {
            if (guarded)
                guarded->focusSearch();
        });
    });
    connect(m_rail, &DesktopRail::accountClicked, this,
            [this, seam] { back(seam(&InboxScreenSeams::showAccountSwitcher)); });
    connect(m_rail, &DesktopRail::composeClicked, this, [this, seam] { back(seam(&InboxScreenSeams::openCompose)); });
    connect(m_rail, &DesktopRail::commandPaletteClicked, this,
            [this, seam] { back(seam(&InboxScreenSeams::showCommandPalette)); });
    connect(m_rail, &DesktopRail::shortcutsClicked, this,
            [this, seam] { back(seam(&InboxScreenSeams::showShortcutReference)); });
    // The calendar is tested at the click, so without one the page stays open instead of closing
    // for nothing.
    connect(m_rail, &DesktopRail::calendarClicked, this, [this, guarded, seam] {
        if (guarded && guarded->inputs().calendar)
            back(seam(&InboxScreenSeams::openCalendar));
    });
}

void BesideRailPage::followInbox()
{
    if (!m_inbox)
        return;
    // Works on a copy, so the two changed flags do not reach the inbox's own rail.
    DesktopRailInputs inputs = m_inbox->rail()->inputs();
    inputs.foldersOpen = false;
    inputs.besideTriage = true;
    m_rail->setInputs(inputs);
}

void BesideRailPage::close()
{
    // Without a navigator above the page nothing closes, although back() has already recorded its
    // action.
    if (Navigator* navigator = Navigator::of(this))
        navigator->pop();
}

void BesideRailPage::back(std::function<void()> action)
{
    // Recording comes before the pop, so the action is in place when the page closes. With an
    // empty recorder the action is dropped and the page just closes.
    if (m_record)
        m_record(std::move(action));
    close();
}

void BesideRailPage::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), MailColors::background());
}
