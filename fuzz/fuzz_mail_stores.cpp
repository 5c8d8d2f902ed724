// The loaders of the stored mail files. The input becomes every file at once
// (mailbox cache, outbox, blocked senders, contacts, an account's raw-thread
// cache, the send-later list, a triage scan and the triage badge) and the
// reminders of secure storage; then every loader reads it, as a start of
// the app would, and the mail store saves over it.
#include "fuzz_support.h"

#include "manual_clock.h"
#include "memory_secure_store.h"
#include "test_async.h"

#include "platform/file_ops.h"
#include "platform/workers.h"
#include "storage/crash_safe_file.h"
#include "storage/mail_local_store.h"
#include "storage/reminder_store.h"
#include "storage/scheduled_send_store.h"
#include "storage/thread_store.h"
#include "storage/triage_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

namespace {

const QString kAccount = QStringLiteral("ada@example.com");

// One folder for the whole run: the data folder is resolved once per base.
const QString& base()
{
    static QTemporaryDir dir;
    static const QString path = dir.path();
    return path;
}

void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("could not write %s", qPrintable(path));
}

template<typename T>
void run(QCoro::Task<T> task)
{
    // The loaders promise never to fail on a damaged file, except where noted.
    waitTask(std::move(task), std::chrono::seconds(60));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzz::bytes(data, size);
    const QString root = base() + QStringLiteral("/mirl_mail");
    QDir(root).removeRecursively();
    for (const char* name : {"mailbox_cache_v1.json", "mail_outbox_v1.json", "blocked_senders_v1.json",
                             "contacts_v2.json", "scheduled_sends_v2.json", "threads/ada@example.com.json",
                             "triage/ada@example.com.json", "triage/_badge.json"})
        write(root + u'/' + QLatin1String(name), bytes);
    // The mailbox as a page per account and folder (its head and a chunk
    // the head may name), or as the one file per folder of the version
    // before, or (odd sizes) only the single file of an earlier version;
    // the older forms are carried over on the first load.
    if (size % 2 == 0) {
        write(root + u'/' + MailLocalStore::cachedAccountListName(), bytes);
        const QString head = root + u'/' + MailLocalStore::cachedPageName(kAccount, QStringLiteral("INBOX"));
        const QString folder = head.section(u'/', 0, -2);
        if (size % 4 == 0) {
            write(head, bytes);
            write(folder + QStringLiteral("/0000000000000000.json"), bytes);
        } else {
            write(folder + QStringLiteral(".json"), bytes);
        }
    }

    ManualClock clock;
    Workers workers(true);
    MemorySecureStore secure;
    secure.values.insert(QStringLiteral("mirl_mail_reminders_v1"), QString::fromUtf8(bytes));

    {
        MailLocalStore store(base(), clock, FileOps::system(), workers);
        const QList<MailAccount> accounts = waitTask(store.loadAccounts(), std::chrono::seconds(60));
        for (const MailAccount& account : accounts)
            run(store.loadAccount(account.id, QStringLiteral("INBOX")));
        run(store.loadAccount(kAccount, QStringLiteral("INBOX")));
        run(store.loadOperations());
        run(store.loadBlockedSenders());
        run(store.loadContacts(kAccount));
    }
    {
        // Each save first reads what the file holds (the cache's mirror, the
        // other accounts' contacts, a damaged file to set aside).
        MailLocalStore store(base(), clock, FileOps::system(), workers);
        MailAccount account;
        account.id = kAccount;
        account.email = kAccount;
        try {
            run(store.saveAccountSnapshot(account));
            run(store.saveContacts(kAccount, {}));
            run(store.saveOperations({}));
            run(store.saveBlockedSenders({}));
        } catch (const FileStoreException&) {
            // A failed write (not what this target looks for).
        }
    }
    {
        ThreadStore store(base(), clock, workers);
        run(store.ready(kAccount));
        (void)store.all(kAccount);
        (void)store.current(kAccount, QStringLiteral("t1"), QStringLiteral("1"), true);
    }
    {
        TriageStore store(base(), workers);
        run(store.loadState(kAccount));
        run(store.loadNotification());
    }
    {
        ScheduledSendStore store(base(), secure, FileOps::system());
        run(store.load());
    }
    {
        ReminderStore store(secure);
        run(store.load());
    }
    return 0;
}
