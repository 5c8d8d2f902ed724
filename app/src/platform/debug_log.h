#pragma once

#include <QLoggingCategory>

// Diagnostics for developers: the program's debug lines, category "mirl".
// Off unless asked for with QT_LOGGING_RULES="mirl.debug=true".
Q_DECLARE_LOGGING_CATEGORY(mirlDebug)

// Keeps a normal run's terminal to what the user must know: Qt WebEngine's
// start-up report of its graphics setup is switched off (QT_LOGGING_RULES
// still turns it back on), and so are the notices of isEngineNotice(). Call
// before the application object exists.
void quietEngineStartupReport();

// The start-up lines of Qt's graphics and web engine that the terminal is
// spared; they show with QT_LOGGING_RULES="mirl.engine.debug=true".
Q_DECLARE_LOGGING_CATEGORY(mirlEngine)
bool isEngineNotice(const QString& message);
