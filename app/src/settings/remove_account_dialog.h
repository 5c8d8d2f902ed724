#pragma once

#include "models/mail_models.h"

#include <QCoroTask>

class QWidget;

// Asks "Remove account?" over the navigator of `context`; true only for
// "Remove". Cancel, the barrier and Escape answer false.
QCoro::Task<bool> askRemoveAccount(QWidget* context, MailAccount account);
