#pragma once

#include "models/mail_models.h"

#include <QPointer>

#include <functional>

class MailController;
class NotificationSettings;
class PhoneReaderActions;
class ReadReceipts;

// What the inbox gives the settings sheet: the services it shows and the
// host's actions. An absent service is null.
struct AccountSheetInputs
{
    QPointer<MailController> controller;
    PhoneReaderActions* phoneReaderActions = nullptr;  // phone layouts only
    NotificationSettings* notificationSettings = nullptr;
    ReadReceipts* readReceipts = nullptr;  // none without the maker's API
    std::function<void(bool)> onUnifiedChanged;
    std::function<void(int)> onSelectAccount;
    std::function<void()> onAddAccount;
    std::function<void()> onReconnect;
    std::function<void(MailAccount)> onRemoveAccount;
    // Display flags from the inbox (always off and on there): a phone layout,
    // and whether the Appearance section is offered.
    bool phoneLayout = false;
    bool showAppearance = true;
};
