/*
 * Decides whether the program may start and whether its web renderers run without a sandbox. The
 * choice is a pure function of its arguments; applying it reads and sets an environment variable,
 * which has to happen before the web engine starts.
 */
#include "platform/web_sandbox.h"

#include <QtGlobal>

#include <cstdio>

#include <unistd.h>

WebSandboxChoice chooseWebSandbox(WebContentOrigin origin, bool root, bool sandboxDisabledByUser)
{
    WebSandboxChoice choice;
    // The user's own opt-out wins over every other case, even outside mail shown as root, and
    // brings no message.
    if (!root || sandboxDisabledByUser) {
        choice.runUnsandboxed = sandboxDisabledByUser;
        return choice;
    }
    if (origin == WebContentOrigin::ownSampleMail) {
        choice.runUnsandboxed = true;
        choice.message = QStringLiteral(
            "Mirl Mail demo: running as root, so its mail pages (the stand-in's sample mail only) run without "
            "Chromium's sandbox.");
        return choice;
    }
    choice.start = false;
    choice.message = QStringLiteral(
        "Mirl Mail does not run as root: it shows mail from outside in web pages that must run in Chromium's "
        "sandbox, and Chromium cannot use its sandbox as root. Start it as your normal user instead (for "
        "example: sudo -u yourname mirl_mail).");
    return choice;
}

bool prepareWebSandbox(WebContentOrigin origin)
{
    const bool disabled = qEnvironmentVariableIntValue("QTWEBENGINE_DISABLE_SANDBOX") != 0;
    const WebSandboxChoice choice = chooseWebSandbox(origin, geteuid() == 0, disabled);
    if (!choice.message.isEmpty())
        std::fprintf(stderr, "%s\n", choice.message.toLocal8Bit().constData());
    // When the user has already set the variable, their value stays as it is.
    if (choice.runUnsandboxed && !disabled)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return choice.start;
}
