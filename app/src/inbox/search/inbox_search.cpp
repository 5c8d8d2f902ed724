/*
 * Fetches search pages from one account or from all of them merged, and keeps what the search
 * field suggests from: recent searches, contacts and stored threads. MailSearch calls back into
 * searchPage() for its pages. The other data is loaded by coroutines nobody waits for, which store
 * their result and emit changed(). Before storing contacts or threads they compare the account
 * generation and the account or scope they were started for, so results that arrive after a switch
 * are dropped.
 */
#include "inbox/search/inbox_search.h"

#include "controller/mail_controller.h"
#include "platform/app_exception.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/ecma_regex.h"
#include "platform/json_writer.h"
#include "storage/recent_search_store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <memory>
#include <vector>

namespace {

struct AccountPages
{
    std::optional<QString> firstFailure;  // the first to arrive
};

// Turns a failed fetch into an empty page, so one account's failure doesn't cost the results of
// the others. The first failure is noted in the shared state. Parameters are taken by value
// because the coroutine goes on after the caller's loop variables are gone.
QCoro::Task<MailPage> pageOrEmpty(std::function<QCoro::Task<MailPage>(QString, QString, std::optional<QString>)> fetch,
                                  QString accountId, QString query, std::optional<QString> token,
                                  std::shared_ptr<AccountPages> state)
{
    try {
        auto call = fetch(std::move(accountId), std::move(query), std::move(token));
        MailPage page = co_await call;
        co_return page;
    } catch (...) {
        if (!state->firstFailure)
            state->firstFailure = currentExceptionText();
    }
    co_return MailPage{};
}

}  // namespace

InboxSearch::InboxSearch(InboxScreenInputs inputs, Clock& clock, QObject* parent)
    : QObject(parent), m_inputs(std::move(inputs)), m_clock(clock)
{
    // The fetch function can be called later than this object lives, so it holds a guarded pointer
    // and throws once the object is gone.
    QPointer<InboxSearch> self(this);
    m_search = new MailSearch(
        [self](QString scope, QString query, std::optional<QString> token) -> QCoro::Task<MailPage> {
            if (!self)
                throw AppException(QStringLiteral("The search has ended."));
            return self->searchPage(std::move(scope), std::move(query), std::move(token));
        },
        clock, this);
}

InboxSearch::~InboxSearch()
{
    m_search->dispose();
}

// For one account the page and its token pass through unchanged. For "*" the token is a JSON
// object from account id to that account's own token. Given {"a":"t1","c":"t9"}, the next page
// asks only a and c; an account missing from it has no more pages. Without a token, all accounts
// are asked.
QCoro::Task<MailPage> InboxSearch::searchPage(QString scope, QString query, std::optional<QString> pageToken)
{
    QPointer<InboxSearch> self(this);
    QPointer<MailController> controller = m_inputs.controller;
    const auto fetch = m_inputs.searchThreads;
    if (!fetch || !controller)
        throw AppException(QStringLiteral("Search is not available."));
    if (scope != QLatin1String("*")) {
        auto call = fetch(scope, query, pageToken);
        MailPage page = co_await call;
        // The controller may have gone during the wait, so the guarded pointer is tested again.
        if (controller)
            controller->noteAccount(page.threads, scope);
        co_return page;
    }

    std::optional<QJsonObject> tokens;
    if (pageToken) {
        const QJsonDocument doc = QJsonDocument::fromJson(pageToken->toUtf8());
        if (!doc.isObject())
            throw AppException(QStringLiteral("The page token is not valid."));
        // One named object: iterators of two temporaries never meet.
        const QJsonObject object = doc.object();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            if (!it.value().isString())
                throw AppException(QStringLiteral("The page token is not valid."));
        tokens = object;
    }
    // Going through the controller's accounts rather than the token's keys drops ids of accounts
    // that no longer exist.
    QStringList ids;
    for (const MailAccount& account : controller->accounts())
        if (!tokens || tokens->contains(account.id))
            ids.append(account.id);

    auto state = std::make_shared<AccountPages>();
    // QCoro tasks start when they are called, so the fetches run side by side and the loop further
    // down merely collects them in order.
    std::vector<QCoro::Task<MailPage>> calls;
    calls.reserve(ids.size());
    for (const QString& id : std::as_const(ids)) {
        std::optional<QString> token;
        if (tokens)
            token = tokens->value(id).toString();
        calls.push_back(pageOrEmpty(fetch, id, query, token, state));
    }
    QList<MailPage> pages;
    for (auto& call : calls) {
        MailPage page = co_await call;
        pages.append(std::move(page));
    }
    if (!controller)
        throw AppException(QStringLiteral("The accounts have changed."));
    bool anyThread = false;
    for (const MailPage& page : std::as_const(pages))
        anyThread = anyThread || !page.threads.isEmpty();
    // A failure is raised only when no account returned a thread. Otherwise the results are shown,
    // and the failed account gets no entry in the next token.
    if (state->firstFailure && !anyThread)
        throw AppException(*state->firstFailure);

    JsonWriter next;
    next.beginObject();
    bool anyNext = false;
    QList<QList<MailThreadPtr>> lists;
    // Pages were collected in the order of ids, so the same index names the account of each page.
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const MailPage& page = pages.at(i);
        controller->noteAccount(page.threads, ids.at(i));
        if (page.nextPageToken) {
            next.field(ids.at(i), *page.nextPageToken);
            anyNext = true;
        }
        lists.append(page.threads);
    }
    next.endObject();
    MailPage merged;
    merged.threads = MailController::mergeByDate(lists, m_clock);
    // Once no account has a further page the token stays unset, which ends the paging.
    if (anyNext)
        merged.nextPageToken = QString::fromUtf8(next.bytes());
    co_return merged;
}

// ------------------------------------------------------------------ recent searches

void InboxSearch::loadRecentSearches()
{
    if (m_inputs.recentSearches)
        fireAndForget(runLoadRecents(), QStringLiteral("Loading recent searches failed"));
}

QCoro::Task<> InboxSearch::runLoadRecents()
{
    QPointer<InboxSearch> self(this);
    auto load = m_inputs.recentSearches->load();
    QList<RecentSearch> loaded = co_await load;
    // The object may have been destroyed while the store was loading.
    if (!self)
        co_return;
    m_recentSearches = loaded;
    emit changed();
}

// A search whose query is empty after trimming is not kept. The list in memory changes at once,
// whether or not there is a store to save it to.
void InboxSearch::rememberSearch(const RecentSearch& search)
{
    RecentSearch kept{ecma::trim(search.text), search.tokens};
    if (kept.query().isEmpty())
        return;
    m_recentSearches = withRecentSearch(m_recentSearches, kept);
    if (m_inputs.recentSearches)
        fireAndForget(m_inputs.recentSearches->save(m_recentSearches), QStringLiteral("Saving recent searches failed"));
    emit changed();
}

// ------------------------------------------------------------------ people and stored threads

SearchPeople InboxSearch::people() const
{
    // Walked on every keystroke: the list is made again only when the thread
    // lists or the contacts change.
    if (!m_inputs.controller)
        return searchPeopleOf(m_contacts);
    // The cached list is valid for one controller at one structure version; m_peopleStale covers
    // changes to the contacts, which the version doesn't count.
    if (m_peopleController != m_inputs.controller || m_peopleVersion != m_inputs.controller->structureVersion()
        || m_peopleStale) {
        m_peopleController = m_inputs.controller;
        m_peopleVersion = m_inputs.controller->structureVersion();
        m_peopleStale = false;
        QList<MailContact> all;
        const QList<MailThreadPtr> threads = m_inputs.controller->visibleThreads();
        all.reserve(threads.size() + m_contacts.size());
        for (const MailThreadPtr& t : threads)
            all.append(MailContact{t->sender, t->senderEmail, std::nullopt});
        all.append(m_contacts);
        m_people = distinctSearchPeople(all);
    }
    // The returned function owns a copy of the list, so it stays usable after the cache is
    // rebuilt. A visitor ends the walk by returning false.
    return [people = m_people](const std::function<bool(const MailContact&)>& visit) {
        for (const MailContact& c : people)
            if (!visit(c))
                return;
    };
}

void InboxSearch::loadContacts()
{
    if (!m_inputs.loadContacts || !m_inputs.controller || m_inputs.controller->accounts().isEmpty())
        return;
    const QString account = m_inputs.controller->activeAccount().id;
    if (m_contactsAccount == account)
        return;
    // Noted before the load starts, so that focusing the field again meanwhile doesn't start a
    // second one.
    m_contactsAccount = account;
    fireAndForget(runLoadContacts(account), QStringLiteral("Loading contacts failed"));
}

QCoro::Task<> InboxSearch::runLoadContacts(QString accountId)
{
    QPointer<InboxSearch> self(this);
    const quint64 generation = m_accountGeneration;
    std::optional<QList<MailContact>> loaded;
    try {
        auto load = m_inputs.loadContacts();
        loaded = co_await load;
    } catch (...) {
    }
    if (!self || generation != m_accountGeneration || m_contactsAccount != accountId)
        co_return;
    // A failed load is not reported; clearing the account lets the next call try again.
    if (!loaded) {
        m_contactsAccount.reset();
        co_return;
    }
    m_contacts = *loaded;
    m_peopleStale = true;
    emit changed();
}

// Skips the load when the same scope was requested less than kStoredThreadsReuse ago. The time
// counts from the request, so a load still under way is covered too.
void InboxSearch::loadStoredThreads(const QString& scope)
{
    if (!m_inputs.storedThreads || !m_inputs.controller)
        return;
    if (m_storedScope == scope && m_storedAt
        && m_clock.now().microsSinceEpoch() - m_storedAt->microsSinceEpoch()
            < std::chrono::duration_cast<std::chrono::microseconds>(kStoredThreadsReuse).count())
        return;
    m_storedScope = scope;
    m_storedAt = m_clock.now();
    fireAndForget(runLoadStoredThreads(scope), QStringLiteral("Loading stored threads failed"));
}

QCoro::Task<> InboxSearch::runLoadStoredThreads(QString scope)
{
    QPointer<InboxSearch> self(this);
    QPointer<MailController> controller = m_inputs.controller;
    const quint64 generation = m_accountGeneration;
    if (!controller)
        co_return;
    QStringList ids;
    if (scope == QLatin1String("*")) {
        for (const MailAccount& a : controller->accounts())
            ids.append(a.id);
    } else {
        ids.append(scope);
    }
    QList<MailThreadPtr> all;
    try {
        // Accounts are read one after another and published together at the end. If one fails, the
        // whole batch is dropped and the earlier threads stay.
        for (const QString& id : std::as_const(ids)) {
            auto load = m_inputs.storedThreads(id);
            QList<MailThreadPtr> threads = co_await load;
            if (!self || !controller)
                co_return;
            controller->noteAccount(threads, id);
            all.append(threads);
        }
    } catch (...) {
        // The marks are cleared for a retry only if they still belong to this load; a newer scope
        // keeps its own.
        if (self && generation == m_accountGeneration && m_storedScope == scope) {
            m_storedScope.reset();
            m_storedAt.reset();
        }
        co_return;
    }
    if (!self || generation != m_accountGeneration || m_storedScope != scope)
        co_return;
    m_storedThreads = all;
    emit changed();
}

// Raising the generation makes loads already under way discard their results. Recent searches are
// kept, and changed() is not emitted here.
void InboxSearch::forgetAccount()
{
    ++m_accountGeneration;
    m_contacts.clear();
    m_peopleStale = true;
    m_contactsAccount.reset();
    m_storedThreads.clear();
    m_storedScope.reset();
    m_storedAt.reset();
}

// The threads already held stay available, but the next loadStoredThreads() reads again regardless
// of the reuse time.
void InboxSearch::forgetStoredScope()
{
    m_storedScope.reset();
    m_storedAt.reset();
}
