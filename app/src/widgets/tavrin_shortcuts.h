#pragma once

#include <QList>
#include <QString>

// One row of the keyboard shortcut reference. Keys are written in Apple
// notation ("⌘", "⇧", "⌥") and shown through platformKeys.
struct TavrinShortcut
{
    QString group;
    QString action;
    QString keys;
    bool supported;  // offered by this application
};

// The reference table, in the order the reference sheet shows it (105 rows).
const QList<TavrinShortcut>& tavrinShortcuts();

enum class TargetPlatform { android, iOS, linuxDesktop, macOS, windows };

// The platform the application runs on.
TargetPlatform currentTargetPlatform();

// `text` as shown on `platform`: unchanged on macOS and iOS, elsewhere with
// Ctrl+, Alt+ and Shift+ for the modifier symbols and Enter for "↩".
QString platformKeys(const QString& text, TargetPlatform platform = currentTargetPlatform());
