#pragma once

#include "platform/app_paths.h"
#include "platform/google_endpoints.h"
#include "platform/http_transport.h"
#include "platform/launcher.h"
#include "platform/secure_store.h"
#include "platform/share_target.h"

#include <QString>

#include <memory>
#include <optional>

class AppLifecycleSource;
class Clock;
class MethodChannelEnd;
class GmailQuotaBudget;
class Workers;

// What the program that hosts the application decides for it: where Google
// lives, where files go, where secrets are kept and how URLs are opened.
// Production leaves everything at its default; the demo points the
// endpoints at the local Google stand-in and keeps secrets in a file; tests
// also bring their own clock, workers and lifecycle.
class FileOps;

struct MailAppEnvironment
{
    GoogleEndpoints endpoints = GoogleEndpoints::production();
    AppPaths paths = AppPaths::standard();
    std::shared_ptr<SecureStore> secureStore;  // the system keychain when empty
    std::shared_ptr<Launcher> launcher;        // the desktop's launcher when empty
    std::shared_ptr<ShareTarget> shareTarget;  // the desktop's opener when empty
    std::shared_ptr<HttpTransport> http;       // the network when empty
    Clock* clock = nullptr;                    // the system clock when null
    Workers* workers = nullptr;                // the shared thread pool when null
    FileOps* fileOps = nullptr;                // the system's renames when null
    GmailQuotaBudget* quotaBudget = nullptr;   // the process-wide Gmail quota budget when null
    // The window's visibility and the application's focus when empty.
    std::shared_ptr<AppLifecycleSource> lifecycle;
    // Mail bodies in pooled web views, warmed ahead; off: plain-text bodies
    // only (tests that do not look at rendered mail start no web engine).
    bool webViews = false;
    // Send Later and follow-up reminders delivered through the Drive
    // application-data records; off: tests that do not look at them see no
    // requests of theirs.
    bool sharedDeliveries = false;
    // A mailto link from the command line: the composer opens with it once the inbox is ready.
    std::optional<QString> startupMailto;
    // The application's end of the mobile-host channel; null: no host answers it.
    MethodChannelEnd* platformChannel = nullptr;
};
