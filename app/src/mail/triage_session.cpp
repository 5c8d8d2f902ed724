/*
 * Scans the accounts' inboxes page by page, turns the messages into triage items, and offers them
 * as groups to archive, leave or unsubscribe from. Scans carry a generation number, and work
 * belonging to an older generation stops at its next check. Found items are published to
 * m_accountItems; user actions leave those alone and record thread ids and group keys that
 * makeGroups filters out. Page positions are saved along with the items so that a later scan can
 * resume. A quiet background scan stops at a limit and leaves a resume token, which a scan for an
 * open view follows further.
 */
#include "triage_session.h"

#include "controller/mail_controller.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/workers.h"
#include "storage/triage_store.h"

#include <algorithm>
#include <vector>

// One account's page loop, shared by the workers of a batch.
struct TriageSession::AccountScan
{
    QString account;
    // Items from the earlier state, reused without asking Gmail again; a thread now listed with
    // another message id is fetched anew.
    QHash<QString, TriageItem> known;  // by message id
    QHash<QString, TriageItem> found;  // by thread id
    QList<GmailService::InboxMessage> batch;
    // Index of the first message in `batch` that no worker has taken yet.
    int next = 0;
    // Counts items fetched from Gmail, not those reused from `known`.
    int fetchedSinceCheckpoint = 0;
    // The page to read next; empty stands for the first page.
    std::optional<QString> pageToken;
};

TriageSession::Source TriageSession::gmailSource(GmailService* gmail)
{
    // The root state keeps the service alive as long as any session.
    Source source;
    source.inboxPage = [gmail](QString accountId, std::optional<QString> token) {
        return gmail->inboxPage(std::move(accountId), std::move(token));
    };
    source.item = [gmail](QString accountId, QString threadId, QString messageId) {
        return gmail->item(std::move(accountId), std::move(threadId), std::move(messageId));
    };
    source.inboxCount = [gmail](QString accountId) { return gmail->inboxCount(std::move(accountId)); };
    return source;
}

// Controller, store and unsubscribe function may be missing: without a controller there are no
// accounts, without a store nothing is persisted, and without the function unsubscribing reports a
// problem.
TriageSession::TriageSession(MailController* controller, Source source, TriageStore* store, Unsubscribe unsubscribe,
                             Clock& clock, QObject* parent)
    : QObject(parent)
    , m_controller(controller)
    , m_source(std::move(source))
    , m_store(store)
    , m_unsubscribe(std::move(unsubscribe))
    , m_clock(clock)
    , m_lastProgress(clock.now().microsSinceEpoch())
{
}

TriageSession::~TriageSession()
{
    if (!m_disposed)
        dispose();
}

QStringList TriageSession::accountIds() const
{
    QStringList ids;
    if (m_controller)
        for (const MailAccount& a : m_controller->accounts())
            ids.append(a.id);
    return ids;
}

void TriageSession::notify()
{
    if (!m_disposed)
        emit changed();
}

bool TriageSession::keepsFilesOf(const QString& account) const
{
    // The file of an account that has left was removed with it: never write it again.
    return !m_controller || accountIds().contains(account);
}

void TriageSession::saveStateLater(const QString& account, bool complete, const QHash<QString, TriageItem>& items,
                                   std::optional<QString> token)
{
    // Without a controller there is no account list to check against, so keepsFilesOf accepts any
    // account.
    if (!m_store || !keepsFilesOf(account))
        return;
    TriageState state{complete, items.values(), std::move(token)};
    fireAndForget(m_store->saveState(account, std::move(state)), QStringLiteral("Triage save failed"));
}

void TriageSession::saveNotificationLater(bool ready, std::optional<QString> signature)
{
    if (!m_store)
        return;
    TriageNotification n{ready, std::move(signature)};
    fireAndForget(m_store->saveNotification(std::move(n)), QStringLiteral("Triage badge save failed"));
}

// ---- scanning

QCoro::Task<> TriageSession::scan(bool background, bool forceRestart)
{
    const qint64 now = m_clock.now().microsSinceEpoch();
    // A scan that has shown progress within the window is joined. One silent for longer is
    // replaced: the new generation number below makes it stop at its next check.
    if (m_scanning && now - m_lastProgress < kJoinWindowMicros) {
        // A foreground caller lifts the limits of the running scan, which reads m_quiet again as
        // it goes.
        if (!background && m_quiet) {
            m_quiet = false;
            notify();
        }
        // Can still be invalid when a listener of the notify() below calls back in, before
        // m_currentScan is set.
        SharedResult<> current = m_currentScan.isValid() ? m_currentScan : SharedResult<>::ready();
        co_await current.settled();
        co_return;
    }
    m_retryTimer.reset();
    m_lastProgress = now;
    const int generation = ++m_generation;
    m_scanning = true;
    m_quiet = background && !m_viewing;
    m_scannedCount = 0;
    m_error.reset();
    m_scanPositions.clear();
    notify();
    SharedResult<> run = SharedResult<>::start(runScan(generation, forceRestart));
    m_currentScan = run;
    QPointer<TriageSession> self(this);
    co_await run.settled();
    // A newer scan may have replaced this one during the wait; its handle must stay.
    if (self && self->m_currentScan.isSameAs(run))
        self->m_currentScan = SharedResult<>();
}

QCoro::Task<> TriageSession::runScan(int generation, bool forceRestart)
{
    QPointer<TriageSession> self(this);
    std::exception_ptr failure;
    try {
        co_await loadPersistedState();
        if (!self || !isCurrent(generation))
            co_return;
        // With the tokens gone, scanAccount starts from the stored state and reads from the first
        // page.
        if (forceRestart)
            m_resumeTokens.clear();
        // Every account's scan runs to its end; the first failure is thrown after.
        const auto scanAll = [this, generation](QStringList ids, bool force) {
            // The accounts are scanned side by side: their scans are started before the combined
            // wait begins.
            std::vector<SharedResult<>> scans;
            for (const QString& id : ids)
                scans.push_back(SharedResult<>::start(scanAccount(id, generation, force)));
            return awaitAll(std::move(scans));
        };
        auto scanning = scanAll(accountIds(), forceRestart);
        co_await std::move(scanning);
        if (!self)
            co_return;
        // The accounts may have stopped at the quiet limit before the user opened the view. This
        // second pass continues from their tokens, now without that limit.
        if (isCurrent(generation) && m_viewing && !m_resumeTokens.isEmpty()) {
            auto again = scanAll(m_resumeTokens.keys(), false);
            co_await std::move(again);
            if (!self)
                co_return;
        }
        if (isCurrent(generation)) {
            // Groups may still be regrouping on a worker; the badge signature below has to come
            // from the current ones.
            co_await groupsSettled();
            if (!self)
                co_return;
        }
        if (isCurrent(generation)) {
            // Also set when a quiet scan stopped at its limit; scanned() therefore checks the
            // resume tokens as well.
            m_complete = true;
            updateReadyNotification();
            m_failures = 0;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A replaced scan keeps its failure to itself, so it cannot mark its successor as failed.
    if (failure && isCurrent(generation)) {
        std::exception_ptr keep = failure;
        QString text;
        try {
            std::rethrow_exception(keep);
        } catch (...) {
            text = currentExceptionText();
        }
        m_complete = false;
        m_error = text;
        ++m_failures;
        if (m_failures <= kMaxRetries && !m_disposed) {
            // Read now, because m_quiet is reset further down before the timer fires.
            const bool background = m_quiet;
            // The delay grows by 5 seconds per failure in a row: 5 s after the first, 10 s after
            // the second, until kMaxRetries is passed. A completed scan sets the count back to 0.
            m_retryTimer = m_clock.startTimer(std::chrono::milliseconds(5000 * m_failures), [self, background] {
                // Queued: the new scan replaces the timer that is calling us.
                QMetaObject::invokeMethod(
                    self,
                    [self, background] {
                        if (self && !self->m_disposed)
                            fireAndForget(self->scan(background), QStringLiteral("Triage retry failed"));
                    },
                    Qt::QueuedConnection);
            });
        }
    }
    // Reached after success and failure alike. If the generation has moved on, these flags belong
    // to the newer scan.
    if (isCurrent(generation)) {
        m_scanning = false;
        m_quiet = false;
        m_scanPositions.clear();
        notify();
    }
}

QCoro::Task<> TriageSession::scanAccount(QString account, int generation, bool forceRestart)
{
    QPointer<TriageSession> self(this);
    TriageState start;
    // A token from this session goes with the items in memory; otherwise the stored state is the
    // starting point.
    if (m_resumeTokens.contains(account)) {
        start.complete = false;
        start.items = m_accountItems.value(account).values();
        start.nextPageToken = m_resumeTokens.value(account);
    } else if (m_store) {
        start = co_await m_store->loadState(account);
        if (!self)
            co_return;
    }
    if (!isCurrent(generation))
        co_return;
    // Used up here; a quiet stop or a failure below puts a new one in.
    m_resumeTokens.remove(account);

    auto scan = std::make_shared<AccountScan>();
    scan->account = account;
    for (const TriageItem& item : start.items)
        scan->known.insert(item.messageId, item);
    // An incomplete state continues at its saved page. A complete or forced one starts at the
    // first page, but still reuses known items by message id.
    const bool resuming = !forceRestart && !start.complete;
    QSet<QString> seen;
    if (resuming) {
        // Threads archived or kept during this session must not come back through the saved state.
        for (const TriageItem& item : start.items)
            if (!m_archivedThreadIds.contains(item.threadId) && !m_keptThreadIds.contains(item.threadId))
                scan->found.insert(item.threadId, item);
        for (auto it = scan->found.cbegin(); it != scan->found.cend(); ++it)
            seen.insert(it.key());
    }
    // The limit applies to new threads: with 40 resumed ones, a quiet scan may go on to 40 +
    // kQuietLimit.
    const int limit = int(seen.size()) + kQuietLimit;
    scan->pageToken = resuming ? start.nextPageToken : std::nullopt;
    if (resuming && !scan->found.isEmpty()) {
        m_scannedCount += int(scan->found.size());
        publish(account, scan->found);
    }

    std::exception_ptr failure;
    try {
        for (;;) {
            // Noted before the request, so a checkpoint or failure during this page makes a
            // resumed scan read the page again.
            m_scanPositions.insert(account, scan->pageToken);
            const GmailService::InboxPage page = co_await m_source.inboxPage(account, scan->pageToken);
            if (!self || !isCurrent(generation))
                co_return;
            m_lastProgress = m_clock.now().microsSinceEpoch();

            bool finished = true;
            scan->batch.clear();
            scan->next = 0;
            // The listing is by message; the first one met stands for its thread and later ones
            // are skipped.
            for (const GmailService::InboxMessage& m : page.messages) {
                if (m_archivedThreadIds.contains(m.threadId) || m_keptThreadIds.contains(m.threadId)
                    || seen.contains(m.threadId))
                    continue;
                // Stopping mid-page leaves `finished` false, which keeps the token on this page.
                // It is then read again, and the threads already seen are skipped.
                if (m_quiet && seen.size() >= limit) {
                    finished = false;
                    break;
                }
                seen.insert(m.threadId);
                scan->batch.append(m);
            }

            // Chosen anew for each page, so a scan that stops being quiet gets its other worker
            // count from the next page on.
            const int workers = m_quiet ? kQuietWorkers : kWorkers;
            std::vector<SharedResult<>> running;
            for (int i = 0; i < workers; ++i)
                running.push_back(SharedResult<>::start(examine(scan, generation)));
            auto examined = awaitAll(std::move(running));
            co_await std::move(examined);
            if (!self || !isCurrent(generation))
                co_return;
            publish(account, scan->found);

            // Moves on only when the whole page was taken in.
            if (finished)
                scan->pageToken = page.nextPageToken;
            const bool more = !finished || page.nextPageToken.has_value();
            m_scanPositions.insert(account, scan->pageToken);
            // Awaited, unlike the checkpoints inside a batch, so the next page is not requested
            // before this state is saved.
            if (m_store && keepsFilesOf(account)) {
                TriageState state{!more, scan->found.values(), scan->pageToken};
                co_await m_store->saveState(account, std::move(state));
                if (!self)
                    co_return;
            }
            scan->fetchedSinceCheckpoint = 0;
            if (!isCurrent(generation))
                co_return;
            if (!more)
                break;
            // Leaves the rest for a later scan. If the view was opened meanwhile, the loop goes on
            // instead, rereading a page that was cut short.
            if (m_quiet && seen.size() >= limit) {
                m_resumeTokens.insert(account, scan->pageToken);
                break;
            }
        }
        // From here on checkpointNow must not save this account as incomplete.
        m_scanPositions.remove(account);
    } catch (...) {
        // Held until after the handler, because co_await is not allowed inside a catch block and
        // the state still has to be saved.
        failure = std::current_exception();
    }
    if (failure) {
        if (!self || !isCurrent(generation))
            co_return;
        publish(account, scan->found);
        const std::optional<QString> position = m_scanPositions.value(account);
        // The retry resumes at the page that failed, with the items published above.
        m_resumeTokens.insert(account, position);
        if (m_store && keepsFilesOf(account)) {
            TriageState state{false, scan->found.values(), position};
            co_await m_store->saveState(account, std::move(state));
        }
        std::rethrow_exception(failure);
    }
}

// One worker of a batch: takes the first message left until none is.
QCoro::Task<> TriageSession::examine(std::shared_ptr<AccountScan> scan, int generation)
{
    QPointer<TriageSession> self(this);
    // Workers need no lock: there is no suspension between testing `next` and advancing it, so no
    // two take the same message.
    while (self && isCurrent(generation) && scan->next < scan->batch.size()) {
        const GmailService::InboxMessage message = scan->batch.at(scan->next++);
        std::optional<TriageItem> item;
        const auto known = scan->known.constFind(message.id);
        if (known != scan->known.cend()) {
            item = *known;
        } else {
            item = co_await m_source.item(scan->account, message.threadId, message.id);
            if (!self || !isCurrent(generation))
                co_return;
            ++scan->fetchedSinceCheckpoint;
        }
        // Nothing usable came back; the thread stays in `seen` and is not tried again by this
        // scan.
        if (!item)
            continue;
        m_lastProgress = m_clock.now().microsSinceEpoch();
        scan->found.insert(item->threadId, *item);
        ++m_scannedCount;
        // The count runs over all accounts. Up to kQuietLimit the items are published as they
        // come; after that just the number is announced until the page ends.
        if (m_scannedCount % kPublishEvery == 0) {
            if (m_scannedCount <= kQuietLimit)
                publish(scan->account, scan->found);
            else
                notify();
        }
        // Saves partway through a batch while few items are found; larger scans rely on the save
        // after each page. The position still names the current page, so resuming rereads it.
        if (scan->fetchedSinceCheckpoint >= kCheckpointEvery && scan->found.size() < kQuietLimit) {
            scan->fetchedSinceCheckpoint = 0;
            saveStateLater(scan->account, false, scan->found, m_scanPositions.value(scan->account));
        }
    }
}

void TriageSession::publish(const QString& account, const QHash<QString, TriageItem>& items)
{
    // The hash is implicitly shared, so storing it copies no items until the scan adds the next
    // one.
    m_accountItems.insert(account, items);
    // Grouping thousands of items would hold the UI thread on every step of a scan.
    if (m_scanning && m_groups && m_store && !m_store->workers().isInline())
        regroupLater();
    else
        dropGroups();
    notify();
}

void TriageSession::dropGroups()
{
    // Empty groups are made again by the next call of groups(). The new revision and the cleared
    // flag tell a running regroup that its result is outdated.
    m_groups.reset();
    m_groupsStale = false;
    ++m_itemsRevision;
}

void TriageSession::regroupLater()
{
    // The old groups stay on show until the new ones are ready.
    ++m_itemsRevision;
    m_groupsStale = true;
    // A running regroup sees the newer revision and goes once more.
    if (!m_regroup.isValid() || m_regroup.isFinished())
        m_regroup = SharedResult<>::start(regroup());
}

QCoro::Task<> TriageSession::regroup()
{
    QPointer<TriageSession> self(this);
    while (m_groupsStale && !m_disposed && m_store) {
        // Taken before the inputs are copied; if it differs once the work returns, items changed
        // meanwhile and the loop goes round again.
        const quint64 revision = m_itemsRevision;
        // The inputs are copied here, on the session's thread, so the worker does not touch
        // members.
        auto work = [inputs = groupInputs()] { return makeGroups(inputs); };
        auto task = m_store->workers().run(std::move(work));
        QList<TriageGroup> made = co_await std::move(task);
        if (!self || m_disposed)
            co_return;
        // Made current meanwhile by a change that regrouped at once.
        if (!m_groupsStale)
            co_return;
        if (revision != m_itemsRevision)
            continue;
        m_groups = std::move(made);
        m_groupsStale = false;
        notify();
    }
}

QCoro::Task<> TriageSession::groupsSettled()
{
    if (!m_groupsStale)
        co_return;
    if (!m_regroup.isValid() || m_regroup.isFinished())
        m_regroup = SharedResult<>::start(regroup());
    SharedResult<> running = m_regroup;
    co_await running.settled();
}

QCoro::Task<> TriageSession::loadPersistedState()
{
    // Read once per session: m_load stays valid after finishing, so later callers pass straight
    // through.
    if (!m_load.isValid())
        m_load = SharedResult<>::start(readPersistedState());
    SharedResult<> load = m_load;
    co_await load.settled();
}

QCoro::Task<> TriageSession::readPersistedState()
{
    if (!m_store)
        co_return;
    QPointer<TriageSession> self(this);
    const TriageNotification badge = co_await m_store->loadNotification();
    if (!self || m_disposed)
        co_return;
    m_viewedSignature = badge.viewedSignature;
    const QStringList ids = accountIds();
    // Starts false without accounts; below, an account with no items also counts as not complete.
    bool allComplete = !ids.isEmpty();
    bool anyItems = false;
    for (const QString& id : ids) {
        const TriageState state = co_await m_store->loadState(id);
        if (!self || m_disposed)
            co_return;
        if (!state.items.isEmpty()) {
            QHash<QString, TriageItem> items;
            for (const TriageItem& item : state.items)
                items.insert(item.threadId, item);
            m_accountItems.insert(id, items);
            anyItems = true;
        }
        // With this many items the state is treated like a quiet scan stopped at its limit: the
        // token keeps prepareBackground from going on until the view is open. A smaller incomplete
        // state gets no token and is continued in the background.
        if (!state.complete && state.items.size() >= kQuietLimit)
            m_resumeTokens.insert(id, state.nextPageToken);
        if (!state.complete || state.items.isEmpty())
            allComplete = false;
    }
    if (anyItems) {
        dropGroups();
        if (allComplete)
            m_complete = true;
    }
    // The badge returns only if the saved items still make groups to show.
    if (badge.ready && !m_viewing && !groups().isEmpty())
        m_ready = true;
    notify();
}

QCoro::Task<> TriageSession::prepareBackground()
{
    if (m_disposed)
        co_return;
    QPointer<TriageSession> self(this);
    co_await loadPersistedState();
    if (!self || m_disposed)
        co_return;
    co_await countInbox();
    if (!self || m_disposed)
        co_return;
    if (m_scanning) {
        // A scan with recent progress is left alone; a stalled one falls through to scan(), which
        // replaces it.
        if (m_clock.now().microsSinceEpoch() - m_lastProgress < kJoinWindowMicros)
            co_return;
    } else {
        bool anyItems = false;
        for (const auto& items : std::as_const(m_accountItems))
            anyItems = anyItems || !items.isEmpty();
        // Nothing to do when a quiet scan has reached its limit and nobody is viewing, when the
        // scan is complete, or when no items are known and the inbox count is missing or below
        // kBackgroundMinimum.
        if ((!m_resumeTokens.isEmpty() && !m_viewing) || m_complete
            || (!anyItems && (!m_inboxCount || *m_inboxCount < kBackgroundMinimum)))
            co_return;
    }
    co_await scan(!m_viewing);
}

QCoro::Task<> TriageSession::countInbox()
{
    QPointer<TriageSession> self(this);
    // The counts are requested for all accounts before the first is awaited, so they run side by
    // side.
    std::vector<QCoro::Task<std::optional<int>>> counts;
    for (const QString& id : accountIds())
        counts.push_back(m_source.inboxCount(id));
    std::optional<int> sum;
    for (auto& c : counts) {
        // A failed count adds nothing: 12, a failure and 5 give 17. If none succeeds, the sum
        // stays empty, which is different from 0.
        std::optional<int> n;
        try {
            n = co_await std::move(c);
        } catch (...) {
        }
        if (n)
            sum = sum.value_or(0) + *n;
    }
    if (!self || m_disposed)
        co_return;
    if (m_inboxCount != sum) {
        m_inboxCount = sum;
        emit inboxCountChanged();
    }
}

// ---- groups and the badge

TriageSession::GroupInputs TriageSession::groupInputs() const
{
    GroupInputs in;
    in.accountIds = accountIds();
    in.accountItems = m_accountItems;
    in.restoredItems = m_restoredItems;
    in.archivedThreadIds = m_archivedThreadIds;
    in.keptThreadIds = m_keptThreadIds;
    in.leftGroups = m_leftGroups;
    if (m_controller)
        for (const MailAccount& a : m_controller->accounts())
            in.myAddresses.append(a.email.isEmpty() ? a.id : a.email);
    return in;
}

// Works from `in` alone, so it can run on a worker. Items are layered by thread id: the listed
// accounts, then other accounts where the thread is still missing, then restored items, which
// override both.
QList<TriageGroup> TriageSession::makeGroups(const GroupInputs& in)
{
    QHash<QString, const TriageItem*> byThread;
    for (const QString& id : in.accountIds) {
        const auto items = in.accountItems.constFind(id);
        if (items != in.accountItems.cend())
            for (const TriageItem& item : *items)
                byThread.insert(item.threadId, &item);
    }
    for (auto it = in.accountItems.cbegin(); it != in.accountItems.cend(); ++it)
        for (const TriageItem& item : it.value())
            if (!byThread.contains(item.threadId))
                byThread.insert(item.threadId, &item);
    for (const TriageItem& item : in.restoredItems)
        byThread.insert(item.threadId, &item);
    QList<TriageItem> items;
    items.reserve(byThread.size());
    // Filtered last, so archived and kept threads stay out whichever layer they came from.
    for (const TriageItem* item : std::as_const(byThread))
        if (!in.archivedThreadIds.contains(item->threadId) && !in.keptThreadIds.contains(item->threadId))
            items.append(*item);
    QList<TriageGroup> grouped = groupForTriage(items, in.myAddresses);
    grouped.removeIf([&in](const TriageGroup& g) { return in.leftGroups.contains(g.key()); });
    return grouped;
}

// The reference is good until the groups are dropped or replaced, which a scan or a user action
// can do.
const QList<TriageGroup>& TriageSession::groups()
{
    if (!m_groups) {
        m_groups = makeGroups(groupInputs());
        m_groupsStale = false;
    }
    return *m_groups;
}

int TriageSession::groupedCount()
{
    int n = 0;
    for (const TriageGroup& g : groups())
        n += int(g.items().size());
    return n;
}

// Counts what the scans found, including threads archived or kept since.
int TriageSession::total() const
{
    int n = 0;
    for (const auto& items : m_accountItems)
        n += int(items.size());
    return n;
}

bool TriageSession::scanned() const
{
    return m_complete && m_resumeTokens.isEmpty();
}

QString TriageSession::groupsSignature(const QList<TriageGroup>& groups)
{
    // Key and size per group, sorted so that order does not matter: "b" with 2 items and "a" with
    // 5 give "a:5,b:2". One more item in a group changes the signature.
    QStringList parts;
    for (const TriageGroup& g : groups)
        parts.append(g.key() + QLatin1Char(':') + QString::number(g.items().size()));
    std::sort(parts.begin(), parts.end());
    return parts.join(QLatin1Char(','));
}

void TriageSession::updateReadyNotification()
{
    const QString signature = groupsSignature(groups());
    // While viewing, the current groups count as seen. Otherwise groups that differ from those
    // last seen raise the badge, with the old signature kept, and having no groups clears it.
    if (m_viewing) {
        m_ready = false;
        m_viewedSignature = signature;
        saveNotificationLater(false, signature);
    } else if (!groups().isEmpty() && m_viewedSignature != signature) {
        m_ready = true;
        saveNotificationLater(true, m_viewedSignature);
    } else if (groups().isEmpty() && m_ready) {
        m_ready = false;
        saveNotificationLater(false, m_viewedSignature);
    }
}

void TriageSession::setViewing(bool viewing)
{
    if (m_disposed)
        return;
    m_viewing = viewing;
    // Reaches a running scan too: opening the view lifts its quiet limit, closing it brings the
    // limit back.
    if (m_scanning)
        m_quiet = !viewing;
    if (viewing) {
        const bool wasReady = m_ready;
        m_ready = false;
        // Partial groups would give a signature that the finished scan does not match.
        if (m_complete)
            m_viewedSignature = groupsSignature(groups());
        saveNotificationLater(false, m_viewedSignature);
        if (wasReady)
            notify();
    } else if (m_complete) {
        // What was on show when the view closed counts as seen, so the same groups do not raise
        // the badge again.
        m_viewedSignature = groupsSignature(groups());
        saveNotificationLater(false, m_viewedSignature);
    }
}

// ---- group actions

void TriageSession::noteAccounts(const QList<TriageItem>& items)
{
    if (!m_controller)
        return;
    QHash<QString, QList<MailThreadPtr>> byAccount;
    // Keeps the accounts in order of first appearance, as QHash iterates in no fixed order.
    QStringList order;
    for (const TriageItem& item : items) {
        if (!byAccount.contains(item.accountId))
            order.append(item.accountId);
        byAccount[item.accountId].append(item.toThread());
    }
    for (const QString& account : order)
        m_controller->noteAccount(byAccount.value(account), account);
}

// `group` is taken by value because dropGroups frees the list that a caller's reference may point
// into.
void TriageSession::done(TriageGroup group, QList<TriageItem> toArchive, bool left)
{
    // Hides by key rather than by thread, so threads found later for the same group stay hidden
    // too.
    if (left)
        m_leftGroups.insert(group.key());
    dropGroups();
    QList<MailThreadPtr> threads;
    QSet<QString> archivingIds;
    for (const TriageItem& item : toArchive) {
        threads.append(item.toThread());
        archivingIds.insert(item.threadId);
    }
    // Threads not archived are kept out of later groups: with t1, t2, t3 and t2, t3 archived, t1
    // is kept.
    QSet<QString> kept;
    if (!left)
        for (const TriageItem& item : group.items())
            if (!archivingIds.contains(item.threadId))
                kept.insert(item.threadId);
    m_keptThreadIds.unite(kept);
    // Holds a single action; a new one replaces the last, which can then no longer be undone.
    m_lastAction = LastAction{group.items(), kept, QStringList{group.key()}, threads};
    if (!threads.isEmpty()) {
        noteAccounts(toArchive);
        if (m_controller)
            m_controller->archiveMany(threads);
        m_archivedThreadIds.unite(archivingIds);
    }
    notify();
    // The user has run out of groups while a quiet scan left pages unread, so scanning goes on.
    if (!m_scanning && !m_resumeTokens.isEmpty() && groups().isEmpty())
        fireAndForget(scan(!m_viewing), QStringLiteral("Triage scan failed"));
}

int TriageSession::archive(const TriageGroup& group, bool keepNewest)
{
    QList<TriageItem> items = group.items();
    // The first item of the group is the one that stays.
    if (keepNewest && !items.isEmpty())
        items.removeFirst();
    done(group, items, false);
    return int(items.size());
}

void TriageSession::leave(const TriageGroup& group)
{
    done(group, {}, true);
}

QCoro::Task<TriageSession::UnsubscribeOutcome> TriageSession::unsubscribeAndArchive(TriageGroup group)
{
    const std::optional<MailUnsubscribeInfo> data = group.unsubscribe();
    if (!data) {
        UnsubscribeOutcome outcome;
        outcome.archived = archive(group);
        co_return outcome;
    }
    // Compared as JSON to find the item this data came from, since unsubscribing needs a thread
    // and its account.
    const QByteArray wanted = data->toJson();
    const TriageItem* carrier = nullptr;
    for (const TriageItem& item : group.items())
        if (item.unsubscribe && item.unsubscribe->toJson() == wanted) {
            carrier = &item;
            break;
        }
    std::optional<MailUnsubscribeMethod> worked;
    std::optional<QString> problem;
    QPointer<TriageSession> self(this);
    if (carrier) {
        const MailThreadPtr thread = carrier->toThread();
        if (m_controller)
            m_controller->noteAccount({thread}, carrier->accountId);
        // Tried in this order until one works: one click, mail, web page.
        QList<MailUnsubscribeMethod> methods;
        if (data->canOneClick())
            methods.append(MailUnsubscribeMethod::oneClick);
        if (data->mailtoUrl)
            methods.append(MailUnsubscribeMethod::email);
        if (data->webUrl)
            methods.append(MailUnsubscribeMethod::webPage);
        for (const MailUnsubscribeMethod method : methods) {
            try {
                // Thrown so that it is reported like any other failed method.
                if (!m_unsubscribe)
                    throw std::runtime_error("Unsubscribe is not available");
                co_await m_unsubscribe(thread, method);
                worked = method;
                break;
            } catch (...) {
                // Keeps the first failure; later ones do not replace it.
                if (!problem)
                    problem = currentExceptionText();
            }
            if (!self)
                break;
        }
    }
    UnsubscribeOutcome outcome;
    if (!self) {
        co_return outcome;
    }
    // Archives even when no method worked. If one click fails but mail works, the outcome names
    // mail and carries no problem.
    outcome.archived = archive(group);
    outcome.method = worked;
    outcome.problem = worked ? std::nullopt : problem;
    co_return outcome;
}

void TriageSession::undo()
{
    if (!m_lastAction)
        return;
    const LastAction action = *m_lastAction;
    // Cleared first, so the same action cannot be undone twice.
    m_lastAction.reset();
    for (const QString& key : action.keys)
        m_leftGroups.remove(key);
    for (const MailThreadPtr& t : action.threads)
        m_archivedThreadIds.remove(t->id);
    for (const QString& id : action.keptThreadIds)
        m_keptThreadIds.remove(id);
    // A scan since the action may have skipped these threads as archived or kept, so the items are
    // put back from the action itself.
    for (const TriageItem& item : action.items)
        m_restoredItems.insert(item.threadId, item);
    dropGroups();
    if (!action.threads.isEmpty() && m_controller)
        m_controller->unarchive(action.threads);
    notify();
}

void TriageSession::checkpointNow()
{
    if (!m_scanning || m_disposed)
        return;
    // Covers accounts whose scan is still under way, pairing their published items with the page
    // being read.
    for (auto it = m_scanPositions.cbegin(); it != m_scanPositions.cend(); ++it) {
        const QHash<QString, TriageItem> items = m_accountItems.value(it.key());
        // An empty set is not written, so it cannot replace an earlier saved state.
        if (!items.isEmpty())
            saveStateLater(it.key(), false, items, it.value());
    }
}

void TriageSession::dispose()
{
    if (m_disposed)
        return;
    // Must come before m_disposed is set, as checkpointNow does nothing afterwards.
    checkpointNow();
    m_retryTimer.reset();
    m_disposed = true;
    // Makes suspended scans and workers stop at their next generation check.
    ++m_generation;
}
