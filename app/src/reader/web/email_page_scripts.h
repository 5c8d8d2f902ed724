#pragma once

#include <QString>

// The scripts that run in an e-mail page. The document's own script and the
// height script are fixed texts, so the page's security policy can allow
// exactly that one inline script by its hash.

// Runs at the creation of every document (injected, not inline): the
// channels "EmailHeight", "EmailLink" and "EmailKey" over the web channel,
// and "EmailFocus" when the page's window gets the focus.
const QString& emailBridgeScript();

// Measures the content and posts its height; installs the click, context
// menu and key listeners once per page. Safe to run more than once.
const QString& emailHeightScript();

// The document's own inline script: prepares the mail (links, images, fit,
// gutter) and then runs the height script.
const QString& emailPageScript();

// "sha256-" and the base64 hash of emailPageScript(), as the policy names it.
const QString& emailPageScriptHashSource();

// The policy every e-mail page is served with.
const QString& emailContentSecurityPolicy();
