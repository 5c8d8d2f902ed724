#pragma once

#include <QStringList>

struct MailAccount;
class MailThread;

// The names of the account's own labels (folders that are not system
// folders) that the thread carries, in the account's folder order.
QStringList userLabelNames(const MailAccount& account, const MailThread& thread);
