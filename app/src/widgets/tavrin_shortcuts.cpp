/*
 * Holds the keyboard shortcut reference as data and respells key texts for the running platform.
 * Rows keep Apple symbols, and nothing is translated when the table is built, so keys need
 * platformKeys() before display; by default it takes the platform from currentTargetPlatform().
 * The table binds no keys: it describes shortcuts, and its supported flag tells which ones the
 * application offers.
 */
#include "tavrin_shortcuts.h"

namespace {

constexpr bool offered = true;
constexpr bool notOffered = false;

// Decodes each literal as UTF-8, because the keys hold characters outside ASCII such as ⌘, ⇧ and
// the dash in 1–9; read as Latin-1, each would turn into several wrong characters.
TavrinShortcut row(const char* group, const char* action, const char* keys, bool supported)
{
    return {QString::fromUtf8(group), QString::fromUtf8(action), QString::fromUtf8(keys), supported};
}

}  // namespace

// Returns a reference to one shared list that lives until program exit, so callers need no copy.
const QList<TavrinShortcut>& tavrinShortcuts()
{
    // Built on the first call and reused after that; C++ makes this first build thread-safe. Rows
    // of one group stand together and their order is the display order, so a new row belongs
    // inside its group's block. Keys are no identifier: J / K appears under both Navigation and
    // Calendar, and O opens links in one row and expands a message in another.
    static const QList<TavrinShortcut> rows = {
        row("Actions", "Command palette", "⌘K", offered),
        row("Actions", "Search", "/", offered),
        row("Actions", "Undo", "Z", offered),
        row("Actions", "Ask AI", "?", notOffered),
        row("Actions", "Select conversation", "X", offered),
        row("Actions", "Add to selection", "⇧J / ⇧K", notOffered),
        row("Actions", "Clear selection", "Esc", offered),
        row("Actions", "Select all from here", "⌘A", notOffered),
        row("Actions", "Select all", "⌘⇧A", notOffered),
        row("Conversations", "Mark done (Archive)", "E", offered),
        row("Conversations", "Mark not done", "⇧E", notOffered),
        row("Conversations", "Remind me (Snooze)", "H", offered),
        row("Conversations", "Star", "S", notOffered),
        row("Conversations", "Mark read or unread", "U", offered),
        row("Conversations", "Trash", "#", notOffered),
        row("Conversations", "Mark spam", "!", notOffered),
        row("Conversations", "Mute", "⇧M", notOffered),
        row("Conversations", "Unsubscribe", "⌘U", offered),
        row("Messages", "Compose", "C", offered),
        row("Messages", "Reply all", "A", offered),
        row("Messages", "Reply", "R", offered),
        row("Messages", "Forward", "F", offered),
        row("Messages", "Open links & attachments", "O", offered),
        row("Messages", "Cycle through links & dates", "Tab", notOffered),
        row("Messages", "Expand message", "O", notOffered),
        row("Messages", "Expand all messages", "⇧O", notOffered),
        row("Folders", "Go to Inbox / Important", "G then I", offered),
        row("Folders", "Go to Other", "G then O", notOffered),
        row("Folders", "Go to Starred", "G then S", offered),
        row("Folders", "Go to Drafts", "G then D", offered),
        row("Folders", "Go to Sent Mail", "G then T", offered),
        row("Folders", "Go to Done", "G then E", offered),
        row("Folders", "Go to Reminders", "G then H", notOffered),
        row("Folders", "Go to Muted", "G then M", notOffered),
        row("Folders", "Go to Snippets", "G then ;", notOffered),
        row("Folders", "Go to Spam", "G then !", offered),
        row("Folders", "Go to Trash", "G then #", offered),
        row("Folders", "Go to All Mail", "G then A", offered),
        row("Folders", "Go to Label", "G then L", offered),
        row("Labels", "Add or remove label", "L", offered),
        row("Labels", "Remove label", "Y", notOffered),
        row("Labels", "Remove label, next", "[", notOffered),
        row("Labels", "Remove label, previous", "]", notOffered),
        row("Labels", "Remove all labels", "⇧Y", notOffered),
        row("Labels", "Move", "V", notOffered),
        row("Filters", "Unread", "⇧U", notOffered),
        row("Filters", "Starred", "⇧S", notOffered),
        row("Filters", "Important", "⇧I", notOffered),
        row("Filters", "No reply", "⇧R", notOffered),
        row("Navigation", "Move focus", "← → ↑ ↓", offered),
        row("Navigation", "Next split", "Tab", notOffered),
        row("Navigation", "Previous split", "⇧Tab", notOffered),
        row("Navigation", "Open conversation", "Enter", offered),
        row("Navigation", "Next / previous conversation", "J / K", offered),
        row("Navigation", "Next / previous message", "N / P", offered),
        row("Navigation", "Scroll down", "Space", offered),
        row("Navigation", "Scroll up", "⇧Space", offered),
        row("Navigation", "Jump to top / bottom", "⌘↑ / ⌘↓", notOffered),
        row("Navigation", "New window", "⌘N", notOffered),
        row("Navigation", "New tab", "⌘T", notOffered),
        row("Navigation", "Next tab", "⌘⇧]", notOffered),
        row("Navigation", "Previous tab", "⌘⇧[", notOffered),
        row("Navigation", "Switch tabs", "⌘1–9", notOffered),
        row("Navigation", "Close tab", "⌘W", notOffered),
        row("Navigation", "Switch accounts", "⌥1–9", offered),
        row("Navigation", "Back", "Esc", offered),
        row("Compose", "To", "⌘⇧O", notOffered),
        row("Compose", "Edit To, Cc, Bcc & subject", "⌘⇧C", offered),
        row("Compose", "Bcc", "⌘⇧B", notOffered),
        row("Compose", "From", "⌘⇧F", notOffered),
        row("Compose", "Edit subject", "⌘⇧S", notOffered),
        row("Compose", "Edit message", "⌘⇧M", notOffered),
        row("Compose", "Attach", "⌘⇧A", offered),
        row("Compose", "Discard draft", "⌘⇧,", offered),
        row("Compose", "Move contacts to Bcc", "⌘⇧I", notOffered),
        row("Compose", "Remind me", "⌘⇧H", notOffered),
        row("Compose", "Send later", "⌘⇧L", offered),
        row("Compose", "Use snippet inline", ";", notOffered),
        row("Compose", "Use snippet", "⌘;", notOffered),
        row("Compose", "Insert emoji", "⌘:smile", notOffered),
        row("Compose", "Send", "⌘Enter", offered),
        row("Compose", "Send & mark done", "⌘⇧Enter", notOffered),
        row("Compose", "Instant send", "⇧Z", notOffered),
        row("Compose", "Pop draft in or out", "⇧P", notOffered),
        row("Compose", "Pop out reply", "⌘⇧R", notOffered),
        row("Compose", "Pop out reply-all", "⇧Enter", notOffered),
        row("Compose", "Pop out new message", "⇧C", notOffered),
        row("Compose", "Pop out forward", "⇧F", notOffered),
        row("Compose", "Pop out draft & search", "⌘/", notOffered),
        row("Compose", "Switch to or from a draft", "⌘D", notOffered),
        row("Calendar", "Show day calendar in the sidebar", "0", offered),
        row("Calendar", "Open calendar", "G then C", offered),
        row("Calendar", "New event", "B", offered),
        row("Calendar", "Join meeting", "⌘J", offered),
        row("Calendar", "Day view (in calendar)", "D", offered),
        row("Calendar", "Week view (in calendar)", "W", offered),
        row("Calendar", "Month view (in calendar)", "M", offered),
        row("Calendar", "Today (in calendar)", "T", offered),
        row("Calendar", "Show or hide calendar list (in calendar)", "L", offered),
        row("Calendar", "Next / previous period", "J / K", offered),
        row("Calendar", "Select event / open it", "↑ ↓ / Enter", offered),
        row("Calendar", "New event (in calendar)", "C", offered),
        row("Calendar", "Answer yes / maybe / no (in event)", "Y / M / N", offered),
        row("Calendar", "Join call (in event)", "Enter", offered),
        row("Calendar", "Delete event (in event)", "Del", offered),
    };
    return rows;
}

// Chosen by the preprocessor, so the answer is fixed for a build and just one return is compiled
// in.
TargetPlatform currentTargetPlatform()
{
#if defined(Q_OS_IOS)
    return TargetPlatform::iOS;
#elif defined(Q_OS_MACOS)
    return TargetPlatform::macOS;
#elif defined(Q_OS_WIN)
    return TargetPlatform::windows;
#elif defined(Q_OS_ANDROID)
    // Qt defines Q_OS_LINUX on Android too, so Android has to be tested by its own macro before
    // anything treats the system as Linux.
    return TargetPlatform::android;
#else
    // Also the answer for systems that match none of the tests above, such as the BSDs.
    return TargetPlatform::linuxDesktop;
#endif
}

// Works by plain text replacement, one symbol after another, so a lone key, a chord and a line
// with alternatives are handled alike: "⇧J / ⇧K" becomes "Shift+J / Shift+K". Text without
// symbols, such as "G then I", comes back unchanged.
QString platformKeys(const QString& text, TargetPlatform platform)
{
    if (platform == TargetPlatform::macOS || platform == TargetPlatform::iOS)
        return text;
    QString out = text;
    // Each symbol brings its own plus sign, because Apple notation puts none between modifier and
    // key: "⌘⇧A" turns into "Ctrl+⇧A" here and "Ctrl+Shift+A" three steps later.
    out.replace(QString::fromUtf8("\u2318"), QStringLiteral("Ctrl+"));
    // Control shares the spelling of ⌘, so a text with both can hold Ctrl+ twice until the merge
    // below.
    out.replace(QString::fromUtf8("\u2303"), QStringLiteral("Ctrl+"));
    out.replace(QString::fromUtf8("\u2325"), QStringLiteral("Alt+"));
    out.replace(QString::fromUtf8("\u21e7"), QStringLiteral("Shift+"));
    // A key, not a modifier, so no plus follows: "⌘↩" ends as "Ctrl+Enter", the same as the
    // table's "⌘Enter".
    out.replace(QString::fromUtf8("\u21a9"), QStringLiteral("Enter"));
    // Has to follow both Ctrl replacements: "⌃⌘F" is "Ctrl+Ctrl+F" by now and becomes "Ctrl+F".
    out.replace(QStringLiteral("Ctrl+Ctrl+"), QStringLiteral("Ctrl+"));
    // The leading plus limits this to a Shift that follows another modifier: "⌘⇧⇧A" gives
    // "Ctrl+Shift+A", while "⇧⇧A" keeps both.
    out.replace(QStringLiteral("+Shift+Shift+"), QStringLiteral("+Shift+"));
    return out;
}
