#include "debug_log.h"

#include <QString>

Q_LOGGING_CATEGORY(mirlDebug, "mirl", QtInfoMsg)
Q_LOGGING_CATEGORY(mirlEngine, "mirl.engine", QtInfoMsg)

namespace {

QtMessageHandler g_previousHandler = nullptr;

// Lines that Qt's graphics and web-engine start-up print on a machine without
// direct rendering, or after the user switched the sandbox off: facts for a
// developer, nothing a user can act on.
constexpr const char* kEngineNotices[] = {
    "QXcbIntegration: Cannot create platform OpenGL context",
    "No suitable graphics backend found",
    "Sandboxing disabled by user.",
};

}  // namespace

bool isEngineNotice(const QString& message)
{
    for (const char* notice : kEngineNotices)
        if (message.startsWith(QLatin1String(notice)))
            return true;
    return false;
}

namespace {

void routeEngineNotices(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtCriticalMsg && type != QtFatalMsg && isEngineNotice(message)) {
        if (mirlEngine().isDebugEnabled())
            g_previousHandler(QtDebugMsg, context, message);
        return;
    }
    g_previousHandler(type, context, message);
}

}  // namespace

void quietEngineStartupReport()
{
    // Qt WebEngine writes its GL setup and Chromium switches at info level
    // whenever the first web profile starts.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.debug=false\n"
                                                    "qt.webenginecontext.info=false"));
    if (!g_previousHandler)
        g_previousHandler = qInstallMessageHandler(routeEngineNotices);
}
