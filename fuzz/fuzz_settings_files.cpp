// The loaders of the small settings files. The input becomes every settings
// file at once (theme, inbox mode, notifications, calendars, recent searches,
// phone reader actions); every loader then reads it and must never fail.
#include "fuzz_support.h"

#include "test_async.h"

#include "platform/app_exception.h"
#include "storage/calendar_visibility.h"
#include "storage/inbox_mode_store.h"
#include "storage/notification_settings.h"
#include "storage/phone_reader_actions.h"
#include "storage/recent_search_store.h"
#include "storage/settings_file.h"
#include "storage/theme_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

namespace {

// One folder for the whole run: the data folder is resolved once per base.
const QString& base()
{
    static QTemporaryDir dir;
    static const QString path = dir.path();
    return path;
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("could not write %s", qPrintable(path));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzz::bytes(data, size);
    const QString root = base() + QStringLiteral("/mirl_mail");
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    for (const char* name : {"theme.txt", "inbox_mode.json", "notifications.json", "calendars.json",
                             "recent_searches.json", "phone_reader_actions.json"})
        write(root + u'/' + QLatin1String(name), bytes);

    const auto timeout = std::chrono::seconds(60);
    const ThemeStore theme(base());
    waitTask(theme.load(), timeout);
    const InboxModeStore inboxMode(base());
    waitTask(inboxMode.load(), timeout);
    const RecentSearchStore searches(base());
    waitTask(searches.load(), timeout);
    {
        NotificationSettings settings(base());
        waitTask(settings.load(), timeout);
        (void)settings.mail();
    }
    {
        CalendarVisibility visibility(base());
        waitTask(visibility.load(), timeout);
        (void)visibility.shown(QStringLiteral("ada@example.com/primary"), true);
    }
    {
        PhoneReaderActions actions(base());
        waitTask(actions.load(), timeout);
    }
    // The shared strict reader behind them.
    try {
        (void)parseSettingsJson(bytes);
    } catch (const AppException&) {
    }
    return 0;
}
