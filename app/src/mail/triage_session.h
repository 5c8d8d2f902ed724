#pragma once

#include "google/gmail_service.h"
#include "models/mail_models.h"
#include "models/triage_models.h"
#include "platform/shared_result.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class ClockTimer;
class MailController;
class TriageStore;

// Finds bulk mail for clean-up: walks every account's Inbox, keeps one item
// per examined conversation, groups them by list or sender and carries out
// the group actions of the triage screen with one level of undo. Results
// survive restarts through the TriageStore, so an interrupted scan goes on
// where it stopped. Emits changed() after every visible change until dispose().
class TriageSession : public QObject
{
    Q_OBJECT

public:
    // The Gmail reads the scan needs; gmailSource() binds them to the service.
    struct Source
    {
        std::function<QCoro::Task<GmailService::InboxPage>(QString accountId, std::optional<QString> pageToken)> inboxPage;
        std::function<QCoro::Task<std::optional<TriageItem>>(QString accountId, QString threadId, QString messageId)>
            item;
        std::function<QCoro::Task<std::optional<int>>(QString accountId)> inboxCount;
    };
    static Source gmailSource(GmailService* gmail);

    // Completes when the method worked, fails otherwise.
    using Unsubscribe = std::function<QCoro::Task<>(MailThreadPtr thread, MailUnsubscribeMethod method)>;

    struct LastAction
    {
        QList<TriageItem> items;
        QSet<QString> keptThreadIds;
        QStringList keys;
        QList<MailThreadPtr> threads;
    };

    struct UnsubscribeOutcome
    {
        int archived = 0;
        std::optional<MailUnsubscribeMethod> method;
        std::optional<QString> problem;
    };

    static constexpr int kPageMessages = 500;
    static constexpr int kQuietLimit = 2000;
    static constexpr int kPublishEvery = 25;
    static constexpr int kCheckpointEvery = 25;
    static constexpr int kWorkers = 6;
    static constexpr int kQuietWorkers = 2;
    static constexpr int kMaxRetries = 3;
    static constexpr int kBackgroundMinimum = 100;
    static constexpr qint64 kJoinWindowMicros = 45'000'000;

    TriageSession(MailController* controller, Source source, TriageStore* store, Unsubscribe unsubscribe,
                  Clock& clock, QObject* parent = nullptr);
    ~TriageSession() override;

    QCoro::Task<> scan(bool background = false, bool forceRestart = false);
    QCoro::Task<> prepareBackground();
    QCoro::Task<> countInbox();

    const QList<TriageGroup>& groups();
    int groupedCount();
    int total() const;
    bool scanned() const;

    void setViewing(bool viewing);
    void markViewed() { setViewing(true); }

    int archive(const TriageGroup& group, bool keepNewest = false);
    void leave(const TriageGroup& group);
    QCoro::Task<UnsubscribeOutcome> unsubscribeAndArchive(TriageGroup group);
    void undo();
    void checkpointNow();
    void dispose();

    bool scanning() const { return m_scanning; }
    int scannedCount() const { return m_scannedCount; }
    const std::optional<QString>& error() const { return m_error; }
    bool ready() const { return m_ready; }
    bool complete() const { return m_complete; }
    bool quiet() const { return m_quiet; }
    bool viewing() const { return m_viewing; }
    bool disposed() const { return m_disposed; }
    const std::optional<LastAction>& lastAction() const { return m_lastAction; }
    std::optional<int> inboxCount() const { return m_inboxCount; }
    MailController* controller() const { return m_controller; }
    // The clock the session runs on; its screen's animations run on it too.
    Clock& clock() const { return m_clock; }
    bool hasResumeTokens() const { return !m_resumeTokens.isEmpty(); }

    // "key:count" of every group, sorted and joined by ","; "" for none.
    static QString groupsSignature(const QList<TriageGroup>& groups);

signals:
    void changed();
    void inboxCountChanged();

private:
    struct AccountScan;
    // What the groups are made from, as plain data a worker can take.
    struct GroupInputs
    {
        QStringList accountIds;
        QHash<QString, QHash<QString, TriageItem>> accountItems;
        QHash<QString, TriageItem> restoredItems;
        QSet<QString> archivedThreadIds;
        QSet<QString> keptThreadIds;
        QSet<QString> leftGroups;
        QStringList myAddresses;
    };
    static QList<TriageGroup> makeGroups(const GroupInputs& in);
    GroupInputs groupInputs() const;
    // While a scan publishes: the groups are remade on the store's workers and
    // the last list stays readable meanwhile.
    void regroupLater();
    QCoro::Task<> regroup();
    // Waits until the groups are current (the end of a scan reads them).
    QCoro::Task<> groupsSettled();
    void dropGroups();
    bool keepsFilesOf(const QString& account) const;

    QCoro::Task<> runScan(int generation, bool forceRestart);
    QCoro::Task<> scanAccount(QString account, int generation, bool forceRestart);
    QCoro::Task<> examine(std::shared_ptr<AccountScan> scan, int generation);
    QCoro::Task<> loadPersistedState();
    QCoro::Task<> readPersistedState();
    void publish(const QString& account, const QHash<QString, TriageItem>& items);
    void notify();
    void updateReadyNotification();
    // By value: the caller's group may live in the cache that this drops.
    void done(TriageGroup group, QList<TriageItem> toArchive, bool left);
    void noteAccounts(const QList<TriageItem>& items);
    void saveNotificationLater(bool ready, std::optional<QString> signature);
    void saveStateLater(const QString& account, bool complete, const QHash<QString, TriageItem>& items,
                        std::optional<QString> token);
    bool isCurrent(int generation) const { return !m_disposed && generation == m_generation; }
    QStringList accountIds() const;

    QPointer<MailController> m_controller;
    Source m_source;
    TriageStore* m_store;
    Unsubscribe m_unsubscribe;
    Clock& m_clock;

    QHash<QString, QHash<QString, TriageItem>> m_accountItems;
    QHash<QString, std::optional<QString>> m_scanPositions;
    QHash<QString, std::optional<QString>> m_resumeTokens;
    QSet<QString> m_leftGroups;
    QSet<QString> m_archivedThreadIds;
    QSet<QString> m_keptThreadIds;
    QHash<QString, TriageItem> m_restoredItems;
    std::optional<QList<TriageGroup>> m_groups;
    bool m_groupsStale = false;  // m_groups is the last list; a newer one is being made
    quint64 m_itemsRevision = 0;
    SharedResult<> m_regroup;
    std::optional<LastAction> m_lastAction;

    bool m_scanning = false;
    bool m_complete = false;
    bool m_quiet = false;
    bool m_viewing = false;
    bool m_ready = false;
    bool m_disposed = false;
    SharedResult<> m_load;
    std::optional<QString> m_viewedSignature;
    SharedResult<> m_currentScan;
    int m_scannedCount = 0;
    qint64 m_lastProgress = 0;
    int m_failures = 0;
    std::unique_ptr<ClockTimer> m_retryTimer;
    std::optional<QString> m_error;
    int m_generation = 0;
    std::optional<int> m_inboxCount;
};
