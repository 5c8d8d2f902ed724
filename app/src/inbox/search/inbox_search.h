#pragma once

#include "inbox/inbox_screen_inputs.h"
#include "inbox/search/search_suggestions.h"
#include "mail/mail_search.h"
#include "models/recent_search.h"

#include <QObject>
#include <QPointer>

#include <optional>

class Clock;

// What the inbox's search draws on besides the search itself: the pages
// from Gmail for one account or all of them, the recent searches, the
// contacts and the threads kept on disk that local matching also looks at.
// Installed into the inbox screen by the shell; without it the screen's
// search field filters nothing.
class InboxSearch : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kStoredThreadsReuse{30};

    InboxSearch(InboxScreenInputs inputs, Clock& clock, QObject* parent = nullptr);
    ~InboxSearch() override;

    MailSearch& search() { return *m_search; }
    const MailSearch& search() const { return *m_search; }

    // One page of results: one account's own, or for "*" every account's
    // at once, merged newest first under one combined page token.
    QCoro::Task<MailPage> searchPage(QString scope, QString query, std::optional<QString> pageToken);

    // ---- recent searches
    const QList<RecentSearch>& recentSearches() const { return m_recentSearches; }
    void loadRecentSearches();
    // The search goes first; the list is written without waiting. An empty query is not kept.
    void rememberSearch(const RecentSearch& search);

    // ---- what suggestions and local matching look at
    // One contact per visible thread's sender, then the loaded contacts.
    SearchPeople people() const;
    const QList<MailContact>& contacts() const { return m_contacts; }
    const QList<MailThreadPtr>& storedThreads() const { return m_storedThreads; }
    // The active account's contacts, once per account.
    void loadContacts();
    // The threads kept on disk for the scope; not again within 30 s for the same scope.
    void loadStoredThreads(const QString& scope);
    // After an account switch: forgets contacts and stored threads.
    void forgetAccount();
    // After the unified switch: the stored threads load again.
    void forgetStoredScope();

signals:
    // Recent searches, contacts or stored threads changed.
    void changed();

private:
    QCoro::Task<> runLoadContacts(QString accountId);
    QCoro::Task<> runLoadStoredThreads(QString scope);
    QCoro::Task<> runLoadRecents();

    InboxScreenInputs m_inputs;
    Clock& m_clock;
    MailSearch* m_search;
    QList<RecentSearch> m_recentSearches;
    QList<MailContact> m_contacts;
    // The visible threads' senders then the contacts, each address once, for
    // the structure version they were taken at.
    mutable QList<MailContact> m_people;
    mutable QPointer<MailController> m_peopleController;
    mutable int m_peopleVersion = -1;
    mutable bool m_peopleStale = true;
    std::optional<QString> m_contactsAccount;
    QList<MailThreadPtr> m_storedThreads;
    std::optional<QString> m_storedScope;
    std::optional<Timestamp> m_storedAt;
    quint64 m_accountGeneration = 0;
};
