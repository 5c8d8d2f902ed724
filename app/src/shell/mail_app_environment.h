#pragma once

#include "platform/app_paths.h"
#include "platform/google_endpoints.h"
#include "platform/launcher.h"
#include "platform/secure_store.h"

#include <memory>

// What the program that hosts the application decides for it: where Google
// lives, where files go, where secrets are kept and how URLs are opened.
// Production leaves everything at its default; the demo points the
// endpoints at the local Google stand-in and keeps secrets in a file.
struct MailAppEnvironment
{
    GoogleEndpoints endpoints = GoogleEndpoints::production();
    AppPaths paths = AppPaths::standard();
    std::shared_ptr<SecureStore> secureStore;  // the system keychain when empty
    std::shared_ptr<Launcher> launcher;        // the desktop's launcher when empty
};
