#pragma once

#include <QCoroTask>
#include <QString>

// Runs `task` to its end without anyone awaiting it. Every failure is caught
// here and written as one debug line starting with `context`.
void fireAndForget(QCoro::Task<> task, QString context);

// The one-line text of the exception being handled (for debug lines and toasts).
QString currentExceptionText();

// Writes the debug line `prefix` + the text of the exception being handled,
// unless it only says that the keyring is missing (the secure store tells
// that once for every store).
void debugCurrentFailure(const QString& prefix);
