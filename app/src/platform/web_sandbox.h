#pragma once

#include <QString>

// Chromium cannot sandbox its renderer processes when it runs as root, and
// refuses to start them unsandboxed unless told to. Mail from outside is only
// ever shown sandboxed; the demo shows nothing but its own sample mail.
enum class WebContentOrigin { ownSampleMail, outsideMail };

struct WebSandboxChoice
{
    bool start = true;             // false: the program says why and exits
    bool runUnsandboxed = false;   // the renderers run without the sandbox
    QString message;               // one line for the terminal, or empty
};

WebSandboxChoice chooseWebSandbox(WebContentOrigin origin, bool root, bool sandboxDisabledByUser);

// Applies the choice for this process (before the application object exists):
// prints its line on stderr and returns false when the program must not start.
bool prepareWebSandbox(WebContentOrigin origin);
