#pragma once

#include "platform/secure_store.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class FileOps;

// The application data folder "mirl_mail" under `base` (the application-support
// directory). Resolved once per base path for the process: an earlier
// version's "vesk_mail" is moved to it when "mirl_mail" does not exist yet.
// The folder is private to the user.
QCoro::Task<QString> appDataDirectory(QString base);

// The value under `key`, moved there from `legacyKey` on first read.
QCoro::Task<std::optional<QString>> readMigrating(SecureStore& store, QString key, QString legacyKey);

// Deletes the stored settings of the retired AI-assisted triage; never fails.
QCoro::Task<> forgetTriageAi(SecureStore& store, QString base);
