#include "debug_log.h"

Q_LOGGING_CATEGORY(mirlDebug, "mirl", QtInfoMsg)

void quietEngineStartupReport()
{
    // Qt WebEngine writes its GL setup and Chromium switches at info level
    // whenever the first web profile starts.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.debug=false\n"
                                                    "qt.webenginecontext.info=false"));
}
