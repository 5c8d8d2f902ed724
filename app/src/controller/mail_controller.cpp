/*
 * Holds the accounts and threads the mailbox shows, applies changes to them in memory at once and
 * passes those meant for Gmail to the outbox. Such a change finds the live thread and its account,
 * edits the thread, notes the mutation, notifies listeners and queues a hand-off. A background
 * reload either replaces its account or waits in m_stagedAccounts so that the shown list does not
 * jump, and the noted mutations are laid over it. Lists and indexes are cached against
 * m_structureVersion, so code that changes which threads are shown has to end in notifyListeners
 * or removeFromVisibleList.
 */
#include "controller/mail_controller.h"

#include "content/gmail_message_parser.h"
#include "controller/mail_change_outbox.h"
#include "platform/async.h"
#include "platform/ecma_regex.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "mail/mail_sync_engine.h"

#include <QCoreApplication>
#include <QDate>
#include <QJsonArray>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <coroutine>

namespace {

const QString kInbox = QStringLiteral("INBOX");
const QString kUnread = QStringLiteral("UNREAD");

// The outbox engine as the controller's outbox.
class EngineOutbox final : public MailChangeOutbox
{
public:
    explicit EngineOutbox(MailSyncEngine& engine) : m_engine(engine) {}

    QCoro::Task<> markRead(QString accountId, QString threadId) override
    {
        return m_engine.markRead(std::move(accountId), std::move(threadId));
    }
    QCoro::Task<> markUnread(QString accountId, QString threadId) override
    {
        return m_engine.markUnread(std::move(accountId), std::move(threadId));
    }
    QCoro::Task<> archive(QString accountId, QString threadId) override
    {
        return m_engine.archive(std::move(accountId), std::move(threadId));
    }
    QCoro::Task<> restoreToInbox(QString accountId, QString threadId) override
    {
        return m_engine.restoreToInbox(std::move(accountId), std::move(threadId));
    }
    QCoro::Task<> modifyLabels(QString accountId, QString threadId, QStringList add,
                               QStringList remove) override
    {
        return m_engine.modifyLabels(std::move(accountId), std::move(threadId), std::move(add),
                                     std::move(remove));
    }
    QCoro::Task<> blockSenderAndReportSpam(QString accountId, QString threadId,
                                           QString senderEmail) override
    {
        return m_engine.blockSenderAndReportSpam(std::move(accountId), std::move(threadId),
                                                 std::move(senderEmail));
    }
    QCoro::Task<MailFolder> createLabel(QString accountId, QString name) override
    {
        return m_engine.createLabel(std::move(accountId), std::move(name));
    }

private:
    // Borrowed, not owned: hand-offs still waiting keep this adapter alive through their copy of
    // m_sync, but not the engine behind it.
    MailSyncEngine& m_engine;
};

// Resumes the awaiting coroutine from the event loop, after the current event.
struct NextEvent
{
    // Suspending every time is what lets enqueueMutation register a hand-off before it can finish.
    // The resumption is posted to the application object, so it does not depend on the controller
    // still existing.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

QString normalisedAddress(const QString& address)
{
    return ecma::trim(address).toLower();
}

// The wall time `minutes` after local midnight of `date`; overflowing hours
// and minutes roll into the following days.
Timestamp atLocal(QDate date, qint64 minutes)
{
    // 1500 minutes are one day and 60 minutes, so the result is 01:00 on the following day.
    date = date.addDays(minutes / (24 * 60));
    const int rest = int(minutes % (24 * 60));
    return Timestamp::local(date.year(), date.month(), date.day(), rest / 60, rest % 60);
}

// The date of `year`, `month` and `day`; days outside the month roll over.
QDate rolledDate(int year, int month, int day)
{
    // Counting from the first of the month avoids an invalid date: 30 February becomes 2 March in
    // a common year, 1 March in a leap year.
    return QDate(year, month, 1).addDays(day - 1);
}

// The instant a thread sorts at in a merged list: its date, else a reading of
// its time label relative to `now`; none when the label gives nothing.
std::optional<Timestamp> sortDate(const MailThread& thread, const Timestamp& now, QDate today)
{
    if (thread.date)
        return thread.date;
    // The label is read from its most specific form to its least. A clock time can be part of the
    // other forms, so a label with nothing but a time is handled last and means today.
    const QString label = ecma::trim(thread.storedTimeLabel());
    if (label == u"Now" || label == u"Sending" || label == u"Retrying")
        return now;

    static const QRegularExpression clock = ecma::regex(QStringLiteral("(\\d{1,2}):(\\d{2})\\s*([AP]M)?"));
    static const QRegularExpression monthDay = ecma::regex(QStringLiteral("^([A-Z][a-z]{2}) (\\d{1,2})\\b"));
    static const std::array<QString, 7> weekdays = {
        QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed"), QStringLiteral("Thu"),
        QStringLiteral("Fri"), QStringLiteral("Sat"), QStringLiteral("Sun")};
    static const std::array<QString, 12> months = {
        QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"), QStringLiteral("Apr"),
        QStringLiteral("May"), QStringLiteral("Jun"), QStringLiteral("Jul"), QStringLiteral("Aug"),
        QStringLiteral("Sep"), QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};

    bool hasClock = false;
    // Noon stands in when the label names a day without a time.
    qint64 timeOfDay = 12 * 60;
    const QRegularExpressionMatch clockMatch = clock.match(label);
    if (clockMatch.hasMatch()) {
        hasClock = true;
        int hours = clockMatch.captured(1).toInt();
        const int minutes = clockMatch.captured(2).toInt();
        if (clockMatch.hasCaptured(3)) {
            // With a marker the hour is reduced first, so 12 AM becomes 0, 12 PM becomes 12 and
            // "1:05 PM" gives 785 minutes. Without a marker the hour is used as written.
            hours %= 12;
            if (clockMatch.captured(3) == u"PM")
                hours += 12;
        }
        timeOfDay = qint64(hours) * 60 + minutes;
    }

    if (label.startsWith(u"Yesterday"))
        return atLocal(today.addDays(-1), timeOfDay);

    for (int i = 0; i < int(weekdays.size()); ++i) {
        if (!label.startsWith(weekdays[i]))
            continue;
        // Counts the days back to the named weekday. On a Wednesday "Mon" is 2 days back; "Tue"
        // gives 1 and "Wed" gives 0, and both move a week further, to 8 and 7. The second modulo
        // keeps the count from going negative, as for "Sun" on a Monday, where -6 becomes 1 and
        // then 8.
        int back = ((today.dayOfWeek() - (i + 1)) % 7 + 7) % 7;
        if (back <= 1)
            back += 7;
        return atLocal(today.addDays(-back), timeOfDay);
    }

    const QRegularExpressionMatch dayMatch = monthDay.match(label);
    if (dayMatch.hasMatch()) {
        const auto month = std::find(months.begin(), months.end(), dayMatch.captured(1));
        if (month != months.end()) {
            const int monthNumber = int(month - months.begin()) + 1;
            const int day = dayMatch.captured(2).toInt();
            // The label has no year, so this year is tried first and a result later than now
            // belongs to the year before: "Dec 30" read in January is last December.
            const Timestamp thisYear = atLocal(rolledDate(today.year(), monthNumber, day), timeOfDay);
            if (!thisYear.isAfter(now))
                return thisYear;
            return atLocal(rolledDate(today.year() - 1, monthNumber, day), 0);
        }
    }

    if (hasClock)
        return atLocal(today, timeOfDay);
    return std::nullopt;
}

// Archived threads stay in the account's list and are only filtered out here, which is what lets
// an undo bring one back in its old place. The result shares the thread objects with the account.
QList<MailThreadPtr> unarchivedThreads(const MailAccount& account)
{
    QList<MailThreadPtr> result;
    for (const MailThreadPtr& t : account.threads) {
        if (!t->archived)
            result.append(t);
    }
    return result;
}

// The reload keeps the shown threads in their places: it only adds threads
// behind them.
bool isOrderPreservingUpdate(const MailAccount& oldAccount, const MailAccount& newAccount)
{
    // Compares the shown ids position by position. From a, b to a, b, c the order is kept; c, a, b
    // or a alone would move or remove something the user sees. An account that showed nothing
    // passes with any reload.
    const QList<MailThreadPtr> before = unarchivedThreads(oldAccount);
    const QList<MailThreadPtr> after = unarchivedThreads(newAccount);
    if (after.size() < before.size())
        return false;
    for (qsizetype i = 0; i < before.size(); ++i) {
        if (after[i]->id != before[i]->id)
            return false;
    }
    return true;
}

MailThreadPtr findThread(const MailAccount& account, const QString& threadId)
{
    for (const MailThreadPtr& t : account.threads) {
        if (t->id == threadId)
            return t;
    }
    return nullptr;
}

}  // namespace

MailController::MailController(QList<MailAccount> accounts, MailSyncEngine& sync, Clock& clock,
                               QObject* parent)
    : QObject(parent),
      m_accounts(std::move(accounts)),
      m_sync(std::make_shared<EngineOutbox>(sync)),
      m_clock(clock)
{
    keepAccentsDistinct();
    followPalette();
    // An outbox the engine could not read is told once, in its own words (a
    // local file, not Gmail); the load may end before or after this.
    QPointer<MailSyncEngine> engine(&sync);
    const auto takeProblem = [this, engine] {
        if (!engine)
            return;
        if (std::optional<QString> problem = engine->takeLoadProblem()) {
            m_notice = std::move(*problem);
            notifyListeners();
        }
    };
    // Tried on each engine change and once from the event loop, so a problem found before this
    // constructor ran is still told, after the creator has had the chance to connect its
    // listeners. With this as the context, neither runs once the controller is gone.
    connect(&sync, &MailSyncEngine::changed, this, takeProblem);
    QMetaObject::invokeMethod(this, takeProblem, Qt::QueuedConnection);
}

// Uses an outbox owned by the caller: the empty deleter keeps m_sync from destroying it. It has to
// outlive the controller and also the hand-offs still waiting, which hold a copy of that pointer.
MailController::MailController(QList<MailAccount> accounts, MailChangeOutbox& sync, Clock& clock,
                               QObject* parent)
    : QObject(parent),
      m_accounts(std::move(accounts)),
      m_sync(&sync, [](MailChangeOutbox*) {}),
      m_clock(clock)
{
    keepAccentsDistinct();
    followPalette();
}

void MailController::followPalette()
{
    // A palette change takes the full notification because that is what recomputes the accents
    // before listeners draw again.
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, &MailController::notifyListeners);
}

MailController::~MailController() = default;

// ---------------------------------------------------------------- state

void MailController::setUnified(bool value)
{
    if (value == m_unified)
        return;
    m_unified = value;
    // The list changes as a whole here, so reloads held back to keep it still can go in now. The
    // NotNotify variant leaves one notification for both changes.
    applyAllStagedWithoutNotify();
    notifyListeners();
}

void MailController::keepAccentsDistinct()
{
    // Accents follow the palette in force (a switch, or a cache written under
    // another one); accounts of one kind would share a colour: later ones take
    // the next free one.
    QList<QRgb> taken;
    for (MailAccount& account : m_accounts) {
        account.accent = MailColors::highlightNow(account.accent);
        if (taken.contains(account.accent)) {
            // Earlier accounts keep their colour. When every choice is taken, the account goes on
            // sharing the one it had.
            for (QRgb colour : MailColors::accentChoices()) {
                if (!taken.contains(colour)) {
                    account.accent = colour;
                    break;
                }
            }
        }
        taken.append(account.accent);
    }
}

// The notification for changes to which threads, folders or accounts exist. Versions advance and
// caches go before the signals, so a slot that asks for visibleThreads() or a thread's account
// gets rebuilt data.
void MailController::notifyListeners()
{
    keepAccentsDistinct();
    ++m_metadataVersion;
    ++m_structureVersion;
    dropCaches();
    emit structureChanged();
    emit changed();
}

// For changes that leave the list of threads alone, such as an unread flag. m_structureVersion
// stays, so the merged list and the thread indexes remain usable.
void MailController::notifyMetadataChange()
{
    ++m_metadataVersion;
    emit metadataChanged();
    emit changed();
}

void MailController::dropCaches()
{
    m_visibleCache.reset();
    m_visibleIndex.reset();
    m_threadIndex.reset();
    m_accountIndex.reset();
    m_livePointers.reset();
    m_visibleVersion = -1;
    m_indexVersion = -1;
}

// ---------------------------------------------------------------- read side

const MailAccount& MailController::activeAccount() const
{
    // The owner drops a controller whose last account went; until then
    // lookups answer with an empty account instead of failing.
    static const MailAccount none;
    if (m_activeIndex < 0 || m_activeIndex >= m_accounts.size())
        return none;
    return m_accounts[m_activeIndex];
}

// Merging needs the unified setting, at least two accounts and a system folder in the active one.
// In a folder the user made, the view falls back to the active account.
bool MailController::showsUnified() const
{
    return m_unified && m_accounts.size() > 1 && activeAccount().selectedFolder().system;
}

QList<int> MailController::viewIndexes() const
{
    QList<int> result;
    if (m_accounts.isEmpty())
        return result;
    if (!showsUnified()) {
        result.append(m_activeIndex);
        return result;
    }
    // Accounts are matched by folder id, so one that still has another folder loaded is left out
    // of the merged view until it shows the same one.
    const QString& folder = activeAccount().selectedFolderId;
    for (int i = 0; i < m_accounts.size(); ++i) {
        if (m_accounts[i].selectedFolderId == folder)
            result.append(i);
    }
    return result;
}

QList<MailAccount> MailController::viewAccounts() const
{
    QList<MailAccount> result;
    for (int i : viewIndexes())
        result.append(m_accounts[i]);
    return result;
}

bool MailController::searchesAll() const
{
    return m_unified && m_accounts.size() > 1;
}

QList<MailAccount> MailController::fromChoices() const
{
    return searchesAll() ? m_accounts : QList<MailAccount>{};
}

QList<MailThreadPtr> MailController::visibleThreads() const
{
    // The cached list counts only for the structure version it was built at. A rebuild also drops
    // m_visibleIndex, whose positions refer to the old list.
    if (m_visibleCache && m_visibleVersion == m_structureVersion)
        return *m_visibleCache;
    QList<QList<MailThreadPtr>> lists;
    for (int i : viewIndexes())
        lists.append(unarchivedThreads(m_accounts[i]));
    m_visibleCache = mergeByDate(lists, m_clock);
    m_visibleIndex.reset();
    m_visibleVersion = m_structureVersion;
    return *m_visibleCache;
}

int MailController::indexOfVisible(const QString& threadId) const
{
    // Has to come before the test of m_visibleIndex, because fetching the list may rebuild it and
    // discard an outdated index.
    const QList<MailThreadPtr> visible = visibleThreads();
    if (!m_visibleIndex) {
        QHash<QString, int> index;
        index.reserve(visible.size());
        // Walked backwards so that the first position of an id wins.
        for (int i = int(visible.size()) - 1; i >= 0; --i)
            index.insert(visible[i]->id, i);
        m_visibleIndex = std::move(index);
    }
    return m_visibleIndex->value(threadId, -1);
}

// A staged reload counts only if its account is in view and still has the same folder open. One
// for another folder would be discarded when applied, so offering it would promise an update that
// does not come.
bool MailController::hasPendingUpdates() const
{
    if (m_stagedAccounts.isEmpty())
        return false;
    for (int i : viewIndexes()) {
        const MailAccount& account = m_accounts[i];
        const auto staged = m_stagedAccounts.constFind(account.id);
        if (staged != m_stagedAccounts.cend() && staged->selectedFolderId == account.selectedFolderId)
            return true;
    }
    return false;
}

void MailController::ensureThreadIndex() const
{
    if (m_threadIndex && m_indexVersion == m_structureVersion)
        return;
    QHash<QString, MailThreadPtr> threads;
    QHash<QString, int> owners;
    // The first holder of an id wins, and the active account is added first. If accounts 0 and 2
    // both hold a thread id and 2 is active, lookups give account 2 and its thread object.
    auto add = [&](int accountIndex) {
        for (const MailThreadPtr& t : m_accounts[accountIndex].threads) {
            if (!threads.contains(t->id)) {
                threads.insert(t->id, t);
                owners.insert(t->id, accountIndex);
            }
        }
    };
    if (!m_accounts.isEmpty()) {
        add(m_activeIndex);
        for (int i = 0; i < m_accounts.size(); ++i) {
            if (i != m_activeIndex)
                add(i);
        }
    }
    QSet<const MailThread*> pointers;
    pointers.reserve(threads.size());
    for (const MailThreadPtr& t : std::as_const(threads))
        pointers.insert(t.get());
    m_threadIndex = std::move(threads);
    m_accountIndex = std::move(owners);
    m_livePointers = std::move(pointers);
    m_indexVersion = m_structureVersion;
}

// Maps a thread a caller has kept, perhaps from before a reload, to the object now in the
// accounts, so that edits reach what is shown. A thread whose id no account holds comes back
// unchanged, which is how threads outside the loaded lists can still be edited; null stays null.
MailThreadPtr MailController::live(const MailThreadPtr& thread) const
{
    if (!thread)
        return thread;
    ensureThreadIndex();
    // Most threads asked about are the live ones: found by address without reading their ids.
    if (m_livePointers->contains(thread.get()))
        return thread;
    return m_threadIndex->value(thread->id, thread);
}

int MailController::indexOfAccount(const QString& accountId) const
{
    for (int i = 0; i < m_accounts.size(); ++i) {
        if (m_accounts[i].id == accountId)
            return i;
    }
    return -1;
}

// Looks among the loaded threads first, then among those recorded by noteAccount, and settles on
// the active account when neither knows the id. A recorded account that has since been removed is
// skipped.
int MailController::accountIndexOfThreadId(const QString& threadId) const
{
    ensureThreadIndex();
    const auto held = m_accountIndex->constFind(threadId);
    if (held != m_accountIndex->cend())
        return *held;
    const auto known = m_knownIndex.constFind(threadId);
    if (known != m_knownIndex.cend()) {
        const int i = indexOfAccount(m_knownThreads[*known].accountId);
        if (i >= 0)
            return i;
    }
    return m_activeIndex;
}

const MailAccount& MailController::accountOf(const MailThreadPtr& thread) const
{
    return accountOfThreadId(thread->id);
}

const MailAccount& MailController::accountOfThreadId(const QString& threadId) const
{
    // With no accounts left the index points nowhere, and activeAccount() then supplies its empty
    // account.
    const int i = accountIndexOfThreadId(threadId);
    return i >= 0 && i < m_accounts.size() ? m_accounts[i] : activeAccount();
}

const MailAccount& MailController::accountOfAttachment(const MailAttachment& attachment) const
{
    // The same object matches at once. A copy has to agree in both attachment id and message id.
    auto matches = [&](const MailAttachment& a) {
        return &a == &attachment || (a.id == attachment.id && a.messageId == attachment.messageId);
    };
    auto carries = [&](const MailThread& thread) {
        for (const MailMessagePtr& m : thread.messages) {
            for (const MailAttachment& a : m->attachments) {
                if (matches(a))
                    return true;
            }
        }
        return false;
    };
    auto accountCarries = [&](const MailAccount& account) {
        for (const MailThreadPtr& t : account.threads) {
            if (carries(*t))
                return true;
        }
        return false;
    };
    if (m_accounts.isEmpty())
        return activeAccount();
    // Searches the active account, then the others, then the noted threads, and ends at the first
    // hit. An attachment found nowhere is attributed to the active account.
    if (accountCarries(activeAccount()))
        return activeAccount();
    for (int i = 0; i < m_accounts.size(); ++i) {
        if (i != m_activeIndex && accountCarries(m_accounts[i]))
            return m_accounts[i];
    }
    for (const KnownThread& known : m_knownThreads) {
        if (!carries(*known.thread))
            continue;
        const int i = indexOfAccount(known.accountId);
        if (i >= 0)
            return m_accounts[i];
    }
    return activeAccount();
}

QList<MailThreadPtr> MailController::mergeByDate(const QList<QList<MailThreadPtr>>& lists,
                                                 const Clock& clock)
{
    // A single list keeps its own order, and no dates need to be read for it.
    if (lists.size() == 1)
        return lists.first();

    const Timestamp now = clock.now().toLocal();
    const QDate today = now.date();
    qsizetype total = 0;
    for (const auto& list : lists)
        total += list.size();

    QList<MailThreadPtr> merged;
    merged.reserve(total);
    std::vector<qsizetype> cursors(size_t(lists.size()), 0);
    // Holds the sort date of each list's next thread, so a step recomputes only the list it took
    // from instead of parsing every label again.
    std::vector<std::optional<Timestamp>> heads(size_t(lists.size()));
    for (qsizetype i = 0; i < lists.size(); ++i) {
        if (!lists[i].isEmpty())
            heads[size_t(i)] = sortDate(*lists[i].first(), now, today);
    }

    while (merged.size() < total) {
        qsizetype pick = -1;
        for (qsizetype i = 0; i < lists.size(); ++i) {
            if (cursors[size_t(i)] >= lists[i].size())
                continue;
            if (pick < 0) {
                pick = i;
                continue;
            }
            // Picks the latest head. On equal dates the list that comes first keeps its turn, and
            // a head without a date yields to one that has a date. Since only heads are compared,
            // threads of one list are never reordered: with 10:00 and 08:00 in one and 09:00 in
            // the other, the result is 10:00, 09:00, 08:00.
            const auto& candidate = heads[size_t(i)];
            const auto& current = heads[size_t(pick)];
            if (candidate && (!current || candidate->isAfter(*current)))
                pick = i;
        }
        const QList<MailThreadPtr>& list = lists[pick];
        qsizetype& cursor = cursors[size_t(pick)];
        merged.append(list[cursor]);
        ++cursor;
        heads[size_t(pick)] = cursor < list.size() ? sortDate(*list[cursor], now, today)
                                                   : std::nullopt;
    }
    return merged;
}

// ---------------------------------------------------------------- accounts

void MailController::addOrReplaceAccount(MailAccount account, bool activate)
{
    // The account handed in supersedes a reload still waiting, and the mutations noted for that
    // reload go with it. A caller that wants them kept must merge them in beforehand, as
    // receiveBackgroundAccount does.
    m_stagedAccounts.remove(account.id);
    takeLocalMutations(account.id);
    int index = indexOfAccount(account.id);
    if (index >= 0) {
        m_accounts[index] = std::move(account);
    } else {
        m_accounts.append(std::move(account));
        index = int(m_accounts.size()) - 1;
    }
    if (activate)
        m_activeIndex = index;
    // The thread kept for undo may belong to the list just replaced, where changing its flag would
    // no longer show.
    m_lastArchived.reset();
    notifyListeners();
}

// Returns true when no account is left, also when the id was unknown and there were none to begin
// with.
bool MailController::removeAccount(const QString& accountId)
{
    m_stagedAccounts.remove(accountId);
    takeLocalMutations(accountId);
    const int removed = indexOfAccount(accountId);
    if (removed >= 0) {
        m_accounts.removeAt(removed);

        std::vector<KnownThread> kept;
        for (KnownThread& known : m_knownThreads) {
            if (known.accountId != accountId)
                kept.push_back(std::move(known));
        }
        m_knownThreads = std::move(kept);
        // m_knownIndex stores positions in m_knownThreads, and dropping entries shifted them, so
        // it is rebuilt from the start.
        m_knownIndex.clear();
        for (size_t i = 0; i < m_knownThreads.size(); ++i)
            m_knownIndex.insert(m_knownThreads[i].thread->id, i);

        // Keeps the same account active where possible. With three accounts and index 1 active,
        // removing 0 moves the index to 0, while removing 1 leaves it at 1, now the following
        // account. With index 2 active, any removal leaves two accounts and gives index 1.
        const int left = int(m_accounts.size());
        if (left == 0)
            m_activeIndex = 0;
        else if (m_activeIndex < left)
            m_activeIndex -= removed < m_activeIndex ? 1 : 0;
        else
            m_activeIndex = left - 1;

        m_lastArchived.reset();
        notifyListeners();
    }
    return m_accounts.isEmpty();
}

void MailController::switchAccount(int index)
{
    if (index == m_activeIndex || index < 0 || index >= m_accounts.size())
        return;
    // The view is about to show another list, so waiting reloads can go in unnoticed. Undo is
    // dropped because applying them may replace thread objects.
    m_activeIndex = index;
    m_lastArchived.reset();
    applyAllStagedWithoutNotify();
    notifyListeners();
}

void MailController::appendPage(const QString& accountId, const MailPage& page)
{
    const int index = indexOfAccount(accountId);
    if (index < 0)
        return;
    MailAccount& account = m_accounts[index];
    // Pages can overlap when mail arrives between two requests, so threads already held are
    // skipped; adding each id as it goes also covers a repeat within the page.
    QSet<QString> held;
    for (const MailThreadPtr& t : account.threads)
        held.insert(t->id);
    for (const MailThreadPtr& t : page.threads) {
        if (held.contains(t->id))
            continue;
        held.insert(t->id);
        account.threads.append(t);
    }
    // A page comes after the rest of a cached page: that rest is in the list now.
    account.cachedRest.reset();
    account.nextPageToken = page.nextPageToken;
    // A reload that started earlier does not know this page. The mark makes
    // receiveBackgroundAccount put the appended threads back behind the reloaded ones.
    if (m_backgroundLoads.value(accountId) > 0)
        m_pagedWhileLoading.insert(accountId);
    notifyListeners();
}

void MailController::noteAccount(const QList<MailThreadPtr>& threads, const QString& accountId)
{
    // The whole record is emptied once it has passed 4000 entries, which keeps the positions in
    // m_knownIndex simple. The test precedes the insertion, so one batch may go beyond the limit.
    if (m_knownThreads.size() > 4000) {
        m_knownThreads.clear();
        m_knownIndex.clear();
    }
    for (const MailThreadPtr& t : threads) {
        const auto existing = m_knownIndex.constFind(t->id);
        if (existing != m_knownIndex.cend()) {
            // A thread noted again replaces its entry in place, so its position in the index stays
            // right.
            m_knownThreads[*existing] = KnownThread{accountId, t};
        } else {
            m_knownIndex.insert(t->id, m_knownThreads.size());
            m_knownThreads.push_back(KnownThread{accountId, t});
        }
    }
}

// Takes in a finished reload, either at once or held back until applyPendingUpdates. It has to be
// called before endBackgroundLoad for that load, because ending the last load forgets which
// threads changed and which pages were added meanwhile.
void MailController::receiveBackgroundAccount(MailAccount account)
{
    const int index = indexOfAccount(account.id);
    if (index < 0) {
        addOrReplaceAccount(std::move(account), false);
        return;
    }
    const MailAccount& current = m_accounts[index];
    const bool inView = viewIndexes().contains(index);
    // A reload of a folder that is no longer open cannot be compared with the shown list, so it is
    // neither merged nor staged.
    const bool sameFolder = current.selectedFolderId == account.selectedFolderId;
    // Done before the order is compared: without the appended pages the reload would be shorter
    // than the shown list and would look like a reordering.
    if (sameFolder && m_pagedWhileLoading.contains(account.id))
        keepAppendedPages(account, current);
    bool showsThreads = false;
    for (const MailThreadPtr& t : current.threads) {
        if (!t->archived) {
            showsThreads = true;
            break;
        }
    }
    // Waits only when replacing the list would disturb threads the user is looking at. If one
    // reload already waits, the next takes its place in the queue even when it keeps the order, so
    // the user still decides when the list changes.
    const bool stage = inView && sameFolder && showsThreads
        && (!isOrderPreservingUpdate(current, account) || m_stagedAccounts.contains(account.id));
    if (!stage) {
        // The merge must come before addOrReplaceAccount, which throws away the noted mutations.
        if (current.selectedFolderId == account.selectedFolderId)
            keepLocalChanges(account, current, m_localMutations.value(account.id));
        addOrReplaceAccount(std::move(account), false);
        return;
    }
    const QString id = account.id;
    m_stagedAccounts.insert(id, std::move(account));
    // noteLocalMutation records only where a set exists, so one is opened to collect changes made
    // while the reload waits.
    if (!m_localMutations.contains(id))
        m_localMutations.insert(id, {});
    notifyMetadataChange();
}

void MailController::beginBackgroundLoad(const QString& accountId)
{
    // Loads of one account may overlap, so they are counted. The empty set inserted next turns on
    // the recording of local changes for that account.
    ++m_backgroundLoads[accountId];
    if (!m_localMutations.contains(accountId))
        m_localMutations.insert(accountId, {});
}

void MailController::endBackgroundLoad(const QString& accountId)
{
    const auto loads = m_backgroundLoads.find(accountId);
    if (loads == m_backgroundLoads.end())
        return;
    // Only the last of several overlapping loads clears the records; the others still need them.
    if (--*loads > 0)
        return;
    m_backgroundLoads.erase(loads);
    m_pagedWhileLoading.remove(accountId);
    // A held-back reload still needs the changes made while it waits.
    if (!m_stagedAccounts.contains(accountId))
        m_localMutations.remove(accountId);
}

QSet<QString> MailController::takeLocalMutations(const QString& accountId)
{
    // Hands over the recorded ids and, while a load is still running, starts a fresh set, because
    // that load may return data older than the changes still to come.
    QSet<QString> taken = m_localMutations.take(accountId);
    if (m_backgroundLoads.value(accountId) > 0)
        m_localMutations.insert(accountId, {});
    return taken;
}

void MailController::keepAppendedPages(MailAccount& fresh, const MailAccount& current)
{
    // The reload fetched only the first page, before the pages the user has
    // scrolled to since: it replaces the part it covers, and the shown threads
    // behind it stay, with the token that continues after them.
    QSet<QString> fetched;
    for (const MailThreadPtr& t : fresh.threads)
        fetched.insert(t->id);
    // Finds the last shown thread that the reload also has. With a, x, b, c shown and n, a, b
    // fetched, that is b at index 2: only c is appended, giving n, a, b, c, and x is dropped
    // because the fetched part covers its place. Without a common thread the value stays -1 and
    // the whole shown list follows.
    qsizetype covered = -1;
    for (qsizetype i = 0; i < current.threads.size(); ++i) {
        if (fetched.contains(current.threads.at(i)->id))
            covered = i;
    }
    bool kept = false;
    for (qsizetype i = covered + 1; i < current.threads.size(); ++i) {
        const MailThreadPtr& t = current.threads.at(i);
        if (fetched.contains(t->id))
            continue;
        fetched.insert(t->id);
        fresh.threads.append(t);
        kept = true;
    }
    if (kept)
        fresh.nextPageToken = current.nextPageToken;
}

// Copies the shown state of the changed threads into the reloaded objects; other threads keep what
// the reload fetched. An id missing on either side is skipped. It edits fresh in place, so it has
// to run before fresh becomes the account.
void MailController::keepLocalChanges(MailAccount& fresh, const MailAccount& current,
                                      const QSet<QString>& changedIds)
{
    if (changedIds.isEmpty())
        return;
    for (const MailThreadPtr& reloaded : fresh.threads) {
        if (!changedIds.contains(reloaded->id))
            continue;
        const MailThreadPtr shown = findThread(current, reloaded->id);
        if (!shown)
            continue;
        reloaded->unread = shown->unread;
        reloaded->archived = shown->archived;
        reloaded->labelIds.clear();
        for (const QString& label : shown->labelIds)
            reloaded->labelIds.insert(label);
        // The longer conversation wins, so a reply appended locally is not lost to a reload that
        // did not have it yet, while a reload with as many or more messages is kept.
        if (shown->messages.size() > reloaded->messages.size())
            reloaded->messages = shown->messages;
    }
}

// Returns true only when the staged account really took the place of the shown one. It does not
// notify, which lets callers apply several accounts under one notification.
bool MailController::applyStagedForAccount(const QString& accountId)
{
    const auto stagedIt = m_stagedAccounts.find(accountId);
    if (stagedIt == m_stagedAccounts.end()) {
        // With nothing staged and no load running, no older data can arrive, so the recorded
        // changes are no longer needed.
        if (m_backgroundLoads.value(accountId) == 0)
            m_localMutations.remove(accountId);
        return false;
    }
    MailAccount staged = std::move(*stagedIt);
    m_stagedAccounts.erase(stagedIt);
    const QSet<QString> changedIds = takeLocalMutations(accountId);

    const int index = indexOfAccount(accountId);
    // The user has opened another folder since, or the account is gone; the staged list no longer
    // fits and is dropped.
    if (index < 0 || m_accounts[index].selectedFolderId != staged.selectedFolderId)
        return false;

    // Changes made while the reload ran or waited are newer than what it fetched.
    keepLocalChanges(staged, m_accounts[index], changedIds);
    m_accounts[index] = std::move(staged);
    return true;
}

void MailController::applyAllStagedWithoutNotify()
{
    // The keys are copied first because each call removes entries from the hash.
    const QStringList ids = m_stagedAccounts.keys();
    for (const QString& id : ids)
        applyStagedForAccount(id);
}

bool MailController::applyPendingUpdates()
{
    if (m_stagedAccounts.isEmpty())
        return false;
    bool applied = false;
    // The loop runs over copies, so replacing entries of m_accounts does not disturb it. The call
    // stands before "|| applied" so that it is made for every account, even after one has
    // succeeded.
    for (const MailAccount& account : viewAccounts())
        applied = applyStagedForAccount(account.id) || applied;
    if (applied) {
        m_lastArchived.reset();
        notifyListeners();
    }
    return applied;
}

// ---------------------------------------------------------------- changes

void MailController::noteLocalMutation(const QString& accountId, const QString& threadId)
{
    // A set exists while a load runs or a reload waits. Outside those times no older data is on
    // its way that could undo the change, and nothing is recorded.
    const auto set = m_localMutations.find(accountId);
    if (set != m_localMutations.end())
        set->insert(threadId);
}

void MailController::enqueueMutation(const QString& accountId, const QString& threadId,
                                     std::function<QCoro::Task<>()> call)
{
    // Hand-offs are chained per account and thread. Marking a thread read and then archiving it
    // reaches the outbox in that order, while changes to other threads do not wait for it.
    const QString key = accountId + u':' + threadId;
    const auto existing = m_mutationChains.constFind(key);
    const SharedResult<> previous =
        existing != m_mutationChains.cend() ? existing->result : SharedResult<>::ready();
    const quint64 serial = ++m_handoffSerial;
    // The hand-off always waits for the next event, so it is registered here
    // before it can finish.
    m_mutationChains.insert(key, Handoff{SharedResult<>::start(runHandoff(key, serial, previous, std::move(call))),
                                         serial});
}

QCoro::Task<> MailController::runHandoff(QString key, quint64 serial, SharedResult<> previous,
                                         std::function<QCoro::Task<>()> call)
{
    // The hand-off goes on even if the controller is destroyed while it waits, so a change already
    // made is not lost. Only the bookkeeping after it needs the controller, hence the test of self
    // there.
    QPointer<MailController> self(this);
    QCoro::Task<> earlier = previous.settled();
    co_await std::move(earlier);
    // The in-memory change and its notification come before anything is handed on.
    NextEvent nextEvent;
    co_await nextEvent;
    std::optional<QString> error;
    try {
        QCoro::Task<> handedOn = call();
        co_await std::move(handedOn);
    } catch (...) {
        error = currentExceptionText();
    }
    if (!self)
        co_return;
    // A later change to the same thread has put its own entry under this key with a higher serial.
    // Removing that one would let the next change start without waiting for it.
    const auto entry = m_mutationChains.constFind(key);
    if (entry != m_mutationChains.cend() && entry->serial == serial)
        m_mutationChains.erase(entry);
    if (error) {
        // The in-memory change is left as it is; listeners are notified so that they can collect
        // the text with takeActionError.
        m_actionError = *error;
        notifyListeners();
    }
}

// Does nothing when the thread is already read, so repeated calls queue nothing. The account is
// looked up before the edit, and the flag alone changes, which is why the lighter notification is
// enough.
void MailController::markRead(const MailThreadPtr& given)
{
    const MailThreadPtr thread = live(given);
    if (!thread || !thread->unread)
        return;
    const QString accountId = accountOf(thread).id;
    thread->unread = false;
    noteLocalMutation(accountId, thread->id);
    notifyMetadataChange();
    // The outbox pointer and the ids are copied into the call, which may run after the controller
    // or the thread object is gone.
    const std::shared_ptr<MailChangeOutbox> sync = m_sync;
    const QString threadId = thread->id;
    enqueueMutation(accountId, threadId, [sync, accountId, threadId] { return sync->markRead(accountId, threadId); });
}

void MailController::markUnread(const MailThreadPtr& given)
{
    const MailThreadPtr thread = live(given);
    if (!thread || thread->unread)
        return;
    const QString accountId = accountOf(thread).id;
    thread->unread = true;
    noteLocalMutation(accountId, thread->id);
    notifyMetadataChange();
    const std::shared_ptr<MailChangeOutbox> sync = m_sync;
    const QString threadId = thread->id;
    enqueueMutation(accountId, threadId, [sync, accountId, threadId] { return sync->markUnread(accountId, threadId); });
}

void MailController::removeFromVisibleList(const MailThreadPtr& thread)
{
    // Without a current cached list there is nothing to trim, so the full notification has it
    // rebuilt on the next request.
    if (!m_visibleCache || m_visibleVersion != m_structureVersion) {
        notifyListeners();
        return;
    }
    // Keep the merged list in step without rebuilding it: archiving moves
    // no thread between accounts, so the thread index stays right too.
    QList<MailThreadPtr> remaining;
    remaining.reserve(m_visibleCache->size());
    for (const MailThreadPtr& t : *m_visibleCache) {
        if (t != thread)
            remaining.append(t);
    }
    // The version advances so that others notice the change, and the trimmed list is stamped with
    // the new number; otherwise visibleThreads() would throw it away and merge again.
    ++m_metadataVersion;
    ++m_structureVersion;
    m_visibleCache = std::move(remaining);
    m_visibleVersion = m_structureVersion;
    m_visibleIndex.reset();
    if (m_threadIndex)
        m_indexVersion = m_structureVersion;
    emit structureChanged();
    emit changed();
}

void MailController::archive(const MailThreadPtr& given)
{
    const MailThreadPtr thread = live(given);
    if (!thread || thread->archived)
        return;
    const QString accountId = accountOf(thread).id;
    thread->archived = true;
    noteLocalMutation(accountId, thread->id);
    // Remembered before listeners are told, so a slot can offer undo straight away. Only the
    // latest archived thread is kept.
    m_lastArchived = ArchivedThread{accountId, thread};
    removeFromVisibleList(thread);
    const std::shared_ptr<MailChangeOutbox> sync = m_sync;
    const QString threadId = thread->id;
    enqueueMutation(accountId, threadId, [sync, accountId, threadId] { return sync->archive(accountId, threadId); });
}

// Archives several threads under one notification and returns how many changed, leaving out null
// and already archived ones. undoArchive reverses only the last of them; a caller that wants all
// back passes them to unarchive.
int MailController::archiveMany(const QList<MailThreadPtr>& threads)
{
    int count = 0;
    std::optional<ArchivedThread> last;
    const std::shared_ptr<MailChangeOutbox> sync = m_sync;
    for (const MailThreadPtr& given : threads) {
        const MailThreadPtr thread = live(given);
        if (!thread || thread->archived)
            continue;
        const QString accountId = accountOfThreadId(thread->id).id;
        const QString threadId = thread->id;
        thread->archived = true;
        noteLocalMutation(accountId, threadId);
        // Queuing before the notification below is fine here, because a hand-off does not run
        // before the next event.
        enqueueMutation(accountId, threadId, [sync, accountId, threadId] { return sync->archive(accountId, threadId); });
        last = ArchivedThread{accountId, thread};
        ++count;
    }
    if (count > 0) {
        m_lastArchived = last;
        notifyListeners();
    }
    return count;
}

void MailController::unarchive(const QList<MailThreadPtr>& threads)
{
    bool any = false;
    const std::shared_ptr<MailChangeOutbox> sync = m_sync;
    for (const MailThreadPtr& given : threads) {
        const MailThreadPtr thread = live(given);
        if (!thread || !thread->archived)
            continue;
        const QString accountId = accountOfThreadId(thread->id).id;
        const QString threadId = thread->id;
        thread->archived = false;
        noteLocalMutation(accountId, threadId);
        enqueueMutation(accountId, threadId,
                        [sync, accountId, threadId] { return sync->restoreToInbox(accountId, threadId); });
        any = true;
    }
    if (any)
        notifyListeners();
}

bool MailController::undoArchive()
{
    if (!m_lastArchived)
        return false;
    // Copied because the member is cleared before the notification, which keeps a slot from
    // undoing the same thread twice.
    const ArchivedThread undone = *m_lastArchived;
    undone.thread->archived = false;
    noteLocalMutation(undone.accountId, undone.thread->id);
    m_lastArchived.reset();
    notifyListeners();
    const std::shared_ptr<MailChangeOutbox> sync = m_sync;
    const QString accountId = undone.accountId;
    const QString threadId = undone.thread->id;
    enqueueMutation(accountId, threadId, [sync, accountId, threadId] { return sync->restoreToInbox(accountId, threadId); });
    return true;
}

// Hides the thread in memory only: nothing is queued for Gmail and the thread remembered for undo
// stays the same.
void MailController::hideFromInbox(const MailThreadPtr& given)
{
    const MailThreadPtr thread = live(given);
    if (!thread || thread->archived)
        return;
    thread->archived = true;
    noteLocalMutation(accountOf(thread).id, thread->id);
    notifyListeners();
}

// Reverses in memory a queued operation that was refused and returns the thread's subject for the
// message to the user. The subject is empty when the account is gone, the operation names no
// thread or the thread is not held. Nothing is queued, since Gmail did not make the change.
QString MailController::undoRefusedChange(const PendingMailOperation& operation)
{
    const int accountIndex = indexOfAccount(operation.accountId);
    if (accountIndex < 0 || !operation.threadId)
        return {};
    // Loaded threads come before noted ones, so the first match is the shown object when both
    // exist.
    QList<MailThreadPtr> shown = m_accounts[accountIndex].threads;
    for (const KnownThread& known : m_knownThreads) {
        if (known.accountId == operation.accountId)
            shown.append(known.thread);
    }
    MailThreadPtr thread;
    for (const MailThreadPtr& t : std::as_const(shown)) {
        if (t->id == *operation.threadId) {
            thread = t;
            break;
        }
    }
    const QString subject = thread ? thread->subject : QString();
    const auto labels = [&](const QString& key) {
        QStringList ids;
        for (const QJsonValue& v : operation.payload.value(key).toArray())
            ids.append(v.toString());
        return ids;
    };
    bool changed = false;
    switch (operation.type) {
    case PendingMailOperationType::archive:
    case PendingMailOperationType::restoreToInbox:
    case PendingMailOperationType::markRead:
    case PendingMailOperationType::markUnread:
        if (!thread)
            return subject;
        // Each flag is set to its state before the operation: a refused markRead makes the thread
        // unread again, a refused markUnread makes it read.
        if (operation.type == PendingMailOperationType::archive)
            thread->archived = false;
        else if (operation.type == PendingMailOperationType::restoreToInbox)
            thread->archived = true;
        else
            thread->unread = operation.type == PendingMailOperationType::markRead;
        changed = true;
        break;
    case PendingMailOperationType::modifyLabels:
        if (!thread)
            return subject;
        // The two lists are applied in reverse. This restores the earlier labels because
        // changeLabels queues only labels that were really missing or present.
        for (const QString& id : labels(QStringLiteral("add")))
            thread->labelIds.remove(id);
        for (const QString& id : labels(QStringLiteral("remove")))
            thread->labelIds.insert(id);
        changed = true;
        break;
    case PendingMailOperationType::blockSenderAndReportSpam: {
        // Every thread the block hid comes back.
        const QString sender = ecma::trim(operation.payload.value(u"senderEmail").toString()).toLower();
        for (const MailThreadPtr& t : std::as_const(shown)) {
            if (t->archived && ecma::trim(t->senderEmail).toLower() == sender) {
                t->archived = false;
                noteLocalMutation(operation.accountId, t->id);
                changed = true;
            }
        }
        break;
    }
    // Sending changes no flag or label of a thread, so there is nothing to reverse here.
    case PendingMailOperationType::sendMessage:
    case PendingMailOperationType::sendReply:
        return subject;
    }
    if (thread)
        noteLocalMutation(operation.accountId, thread->id);
    if (changed)
        notifyListeners();
    return subject;
}

void MailController::changeLabels(const MailThreadPtr& given, const QStringList& add,
                                  const QStringList& remove)
{
    const MailThreadPtr thread = live(given);
    if (!thread)
        return;
    // Reduced to the labels that make a difference. If none remain, the thread stays untouched and
    // nothing is queued; adding a label it already has is such a case.
    OrderedStringSet toAdd;
    for (const QString& label : add) {
        if (!thread->labelIds.contains(label))
            toAdd.insert(label);
    }
    OrderedStringSet toRemove;
    for (const QString& label : remove) {
        if (thread->labelIds.contains(label))
            toRemove.insert(label);
    }
    if (toAdd.isEmpty() && toRemove.isEmpty())
        return;
    const QString accountId = accountOf(thread).id;
    for (const QString& label : toAdd)
        thread->labelIds.insert(label);
    for (const QString& label : toRemove)
        thread->labelIds.remove(label);
    noteLocalMutation(accountId, thread->id);
    notifyListeners();
    const std::shared_ptr<MailChangeOutbox> sync = m_sync;
    const QString threadId = thread->id;
    const QStringList added = toAdd.toList();
    const QStringList removed = toRemove.toList();
    enqueueMutation(accountId, threadId, [sync, accountId, threadId, added, removed] {
        return sync->modifyLabels(accountId, threadId, added, removed);
    });
}

QCoro::Task<> MailController::createLabel(MailThreadPtr thread, QString name, QList<MailThreadPtr> others)
{
    const QString trimmed = ecma::trim(name);
    // A blank name or a missing thread ends the call before anything is shown or queued.
    if (trimmed.isEmpty() || !thread)
        co_return;

    QList<MailThreadPtr> threads{live(thread)};
    for (const MailThreadPtr& other : others) {
        if (other)
            threads.append(live(other));
    }
    const QString accountId = accountOf(threads.first()).id;

    const int accountIndex = indexOfAccount(accountId);
    if (accountIndex >= 0) {
        for (const MailFolder& folder : m_accounts[accountIndex].folders) {
            // A label of the user's with the same name in any case is reused: "work" applies an
            // existing "Work" instead of asking Gmail for a second one. System folders are not
            // considered.
            if (!folder.system && folder.name.compare(trimmed, Qt::CaseInsensitive) == 0) {
                const QString id = folder.id;
                for (const MailThreadPtr& t : threads)
                    changeLabels(t, {id});
                co_return;
            }
        }
    }

    // Show the label at once under a stand-in id until Gmail names it.
    const QString placeholder = QStringLiteral("pending-label:") + QString::number(m_pendingLabelCounter)
        + u':' + trimmed;
    // The counter keeps two labels of the same name apart while both are pending, as in
    // "pending-label:3:Work" and "pending-label:4:Work".
    ++m_pendingLabelCounter;
    if (accountIndex >= 0) {
        QList<MailFolder> folders = m_accounts[accountIndex].folders;
        folders.append(MailFolder{placeholder, trimmed, false});
        m_accounts[accountIndex].folders = folders;
    }
    for (const MailThreadPtr& t : threads)
        t->labelIds.insert(placeholder);
    notifyListeners();

    QPointer<MailController> self(this);
    const std::shared_ptr<MailChangeOutbox> sync = m_sync;
    std::optional<MailFolder> created;
    std::optional<QString> error;
    try {
        QCoro::Task<MailFolder> creating = sync->createLabel(accountId, trimmed);
        created = co_await std::move(creating);
    } catch (...) {
        error = currentExceptionText();
    }
    if (!self)
        co_return;

    // The account may have been replaced meanwhile: look it up again.
    const int index = indexOfAccount(accountId);
    if (index >= 0) {
        // Rebuilds the folders without the placeholder, and without an entry a reload may already
        // have brought for the new label, so it appears once. On failure only the placeholder
        // goes.
        QList<MailFolder> folders;
        for (const MailFolder& folder : m_accounts[index].folders) {
            if (folder.id != placeholder && (!created || folder.id != created->id))
                folders.append(folder);
        }
        if (created)
            folders.append(*created);
        m_accounts[index].folders = folders;
    }
    for (const MailThreadPtr& t : threads)
        t->labelIds.remove(placeholder);
    if (error)
        m_actionError = *error;
    notifyListeners();
    // Only now is there a real id, so changeLabels can both show the label and queue it for each
    // thread.
    if (created) {
        const QString id = created->id;
        for (const MailThreadPtr& t : threads)
            changeLabels(t, {id});
    }
}

// Hides the given thread and every shown thread of the same sender in the same account, and
// returns how many were hidden. If the given thread is already archived, the sender's others are
// still handled; zero means nothing was changed or queued.
int MailController::blockSenderAndReportSpam(const MailThreadPtr& given)
{
    const MailThreadPtr thread = live(given);
    if (!thread)
        return 0;
    const QString accountId = accountOf(thread).id;
    const QString sender = normalisedAddress(thread->senderEmail);

    QList<MailThreadPtr> targets;
    if (!thread->archived)
        targets.append(thread);
    const int index = indexOfAccount(accountId);
    // An empty sender is excluded because it would match every other thread without a sender
    // address.
    if (!sender.isEmpty() && index >= 0) {
        for (const MailThreadPtr& t : m_accounts[index].threads) {
            if (t != thread && !t->archived && normalisedAddress(t->senderEmail) == sender)
                targets.append(t);
        }
    }
    if (targets.isEmpty())
        return 0;

    for (const MailThreadPtr& t : targets) {
        t->archived = true;
        noteLocalMutation(accountId, t->id);
    }
    notifyListeners();
    const std::shared_ptr<MailChangeOutbox> sync = m_sync;
    // Each hidden thread gets a hand-off of its own, so each waits for earlier changes to that
    // thread.
    for (const MailThreadPtr& t : targets) {
        const QString threadId = t->id;
        const QString senderEmail = t->senderEmail;
        enqueueMutation(accountId, threadId, [sync, accountId, threadId, senderEmail] {
            return sync->blockSenderAndReportSpam(accountId, threadId, senderEmail);
        });
    }
    return int(targets.size());
}

// Shows in memory what a filter has done to the matching threads and returns how many changed. It
// queues nothing for the outbox, and threads that already look as the filter leaves them are not
// counted.
int MailController::applyFilterResult(const QString& accountId, const MailFilter& filter,
                                      const QSet<QString>& matchedIds)
{
    QList<MailThreadPtr> candidates;
    // Tracks objects, not ids: a thread held by the account and also noted is treated once, while
    // a separate object with the same id is updated too.
    QSet<const MailThread*> seen;
    auto consider = [&](const MailThreadPtr& t) {
        if (!t || seen.contains(t.get()))
            return;
        seen.insert(t.get());
        if (matchedIds.contains(t->id))
            candidates.append(t);
    };
    const int index = indexOfAccount(accountId);
    if (index >= 0) {
        for (const MailThreadPtr& t : m_accounts[index].threads)
            consider(t);
    }
    for (const KnownThread& known : m_knownThreads) {
        if (known.accountId == accountId)
            consider(known.thread);
    }

    int count = 0;
    for (const MailThreadPtr& t : candidates) {
        bool changedThread = false;
        if (filter.archive) {
            if (t->labelIds.remove(kInbox))
                changedThread = true;
            // Losing the inbox label takes a thread out of sight only while its account shows the
            // inbox. In another folder it stays listed with the label removed.
            if (!t->archived && accountOfThreadId(t->id).selectedFolderId == kInbox) {
                t->archived = true;
                changedThread = true;
            }
        }
        if (filter.markRead && t->unread) {
            t->unread = false;
            t->labelIds.remove(kUnread);
            changedThread = true;
        }
        if (changedThread) {
            noteLocalMutation(accountId, t->id);
            ++count;
        }
    }
    if (count > 0)
        notifyListeners();
    return count;
}

void MailController::appendSentReply(const MailThreadPtr& given, const QString& body,
                                     const std::optional<QString>& receiptId,
                                     const QList<ComposeAttachment>& attachments,
                                     const std::optional<QString>& htmlBody, const QString& to,
                                     const QString& cc)
{
    const MailThreadPtr thread = live(given);
    if (!thread)
        return;
    // The thread must be in an account's list; one that is merely noted gets no reply appended.
    // The account also supplies the sender's name and address.
    const MailAccount* account = nullptr;
    for (const MailAccount& a : m_accounts) {
        if (a.threads.contains(thread)) {
            account = &a;
            break;
        }
    }
    if (!account)
        return;

    const Timestamp now = m_clock.now();
    QStringList addressed;
    for (const QString& part : {to, cc})
        if (!ecma::trim(part).isEmpty())
            addressed.append(part);
    // Without any address in To or Cc the reply is shown as going to the thread's sender.
    const QString recipients = addressed.isEmpty()
        ? thread->sender
        : GmailMessageParser::recipientSummary(addressed.join(u','), account->email);
    auto message = std::make_shared<MailMessage>(account->name, account->email, recipients,
                                                 QStringLiteral("Just now"), body);
    message->to = to;
    message->cc = cc;
    for (qsizetype i = 0; i < attachments.size(); ++i) {
        const ComposeAttachment& source = attachments[i];
        MailAttachment sent;
        // All sent attachments share the message id "sent", and accountOfAttachment compares the
        // pair, so the send time and the position have to make this id distinct.
        sent.id = QStringLiteral("sent-") + QString::number(now.microsSinceEpoch()) + u'-' + QString::number(i);
        sent.messageId = QStringLiteral("sent");
        sent.filename = source.filename;
        sent.mimeType = source.mimeType;
        sent.size = source.bytes.size();
        // A content id serves images referred to from HTML, so it is left out of a plain text
        // reply.
        if (htmlBody)
            sent.contentId = source.contentId;
        sent.embeddedData = QString::fromLatin1(source.bytes.toBase64(QByteArray::Base64UrlEncoding));
        message->attachments.append(sent);
    }
    message->sentAt = now;
    message->setHtmlBody(htmlBody);
    message->isMine = true;
    message->isNew = false;
    message->receiptId = receiptId;
    thread->messages.append(message);
    // Noted so that a reload which does not have this reply yet keeps the longer message list.
    noteLocalMutation(account->id, thread->id);
    notifyListeners();
}

void MailController::prependThread(const QString& accountId, const MailThreadPtr& thread)
{
    const int index = indexOfAccount(accountId);
    if (index < 0 || !thread)
        return;
    QList<MailThreadPtr>& threads = m_accounts[index].threads;
    // An older copy with the same id goes first, so the thread appears once and at the top.
    threads.removeIf([&](const MailThreadPtr& t) { return t->id == thread->id; });
    threads.prepend(thread);
    notifyListeners();
}

// Common path of the three message edits below. The callback returns false when it changed
// nothing, and then no mutation is noted and no listener told. Threads outside the accounts' lists
// are ignored, and nothing is queued for Gmail.
void MailController::editMessages(const MailThreadPtr& given,
                                  const std::function<bool(QList<MailMessagePtr>&)>& edit)
{
    const MailThreadPtr thread = live(given);
    if (!thread)
        return;
    const auto owner = std::find_if(m_accounts.cbegin(), m_accounts.cend(),
                                    [&](const MailAccount& a) { return a.threads.contains(thread); });
    if (owner == m_accounts.cend() || !edit(thread->messages))
        return;
    noteLocalMutation(owner->id, thread->id);
    notifyListeners();
}

void MailController::removeMessage(const MailThreadPtr& thread, const MailMessagePtr& message)
{
    // removeOne tells whether the message was there, which serves directly as the callback's
    // answer.
    editMessages(thread, [&](QList<MailMessagePtr>& messages) { return messages.removeOne(message); });
}

void MailController::replaceMessage(const MailThreadPtr& thread, const MailMessagePtr& old,
                                    const MailMessagePtr& replacement)
{
    editMessages(thread, [&](QList<MailMessagePtr>& messages) {
        const qsizetype at = messages.indexOf(old);
        // If the old message has gone, the replacement is not added either.
        if (at < 0)
            return false;
        messages[at] = replacement;
        return true;
    });
}

void MailController::appendMessage(const MailThreadPtr& thread, const MailMessagePtr& message)
{
    editMessages(thread, [&](QList<MailMessagePtr>& messages) {
        messages.append(message);
        return true;
    });
}

std::optional<QString> MailController::newReceiptIdFor(const MailThreadPtr& thread) const
{
    // None without a receipt source or a thread. Otherwise the source is asked with the id of the
    // account that owns the thread.
    if (!m_receipts || !thread)
        return std::nullopt;
    return m_receipts(accountOf(live(thread)).id);
}

std::optional<QString> MailController::takeNotice()
{
    // Reading clears the notice, so it is delivered once.
    return std::exchange(m_notice, std::nullopt);
}

std::optional<QString> MailController::takeActionError()
{
    std::optional<QString> error = std::move(m_actionError);
    // Moving from an optional leaves it holding an emptied value, so without the reset the next
    // call would return an error with no text.
    m_actionError.reset();
    return error;
}
