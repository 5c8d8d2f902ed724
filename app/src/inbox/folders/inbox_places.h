#pragma once

#include "models/mail_models.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

class AccountSheet;
class FolderOverlay;
class InboxScreen;
class PhoneFolderDialog;
struct FolderPanelInputs;

// The places the inbox leads to: the folder panel over the list, the
// settings sheet with the accounts, the remove confirmation, the composer
// and the theme picker. Installs itself in the screen's seams; owned by the
// screen.
class InboxPlaces : public QObject
{
    Q_OBJECT

public:
    explicit InboxPlaces(InboxScreen* screen);

    // Opens the folder panel, or closes it when it is open or opening.
    QCoro::Task<> showFolderPicker();
    QCoro::Task<> closeFolders();
    QCoro::Task<> openAccountFolder(MailAccount account, MailFolder folder);
    QCoro::Task<> showAccountSwitcher();
    QCoro::Task<> confirmRemoveAccount(MailAccount account);
    QCoro::Task<> openCompose();
    QCoro::Task<> showThemePicker();

    // Every account while a search covers all of them, else none.
    QList<MailAccount> folderPanelAccounts() const;

    FolderOverlay* folderOverlay() const { return m_overlay; }
    // The phone's folder dialog while it is open.
    PhoneFolderDialog* phoneFolderDialog() const;
    // The settings sheet while it is open.
    AccountSheet* accountSheet() const;

    static InboxPlaces* of(const InboxScreen* screen);

private:
    FolderPanelInputs panelInputs() const;
    QCoro::Task<> showPhoneFolders();
    void focusList();

    QPointer<InboxScreen> m_screen;
    FolderOverlay* m_overlay;
    QPointer<AccountSheet> m_sheet;
    QPointer<PhoneFolderDialog> m_phoneFolders;
};

// Gives `screen` its folder panel, settings sheet and rail places.
InboxPlaces* installInboxPlaces(InboxScreen* screen);

