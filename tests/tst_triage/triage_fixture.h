/*
 * Puts a real TriageSession, controller and store on top of an in-memory Inbox whose pages, items
 * and failures a test can script. Tests fill the Inbox through add(); the session then pulls from
 * it through the callbacks of source(), and its mail changes go through the controller to a fake
 * outbox. The callbacks keep a bare pointer to the fake Inbox, so it must stay in place and
 * outlive the sessions that use them. They read its state at call time, so items or failures set
 * later take effect on the next read.
 */
#pragma once

#include "controller/mail_controller.h"
#include "mail/triage_session.h"
#include "platform/app_exception.h"
#include "platform/workers.h"
#include "storage/triage_store.h"
#include "tst_mail_controller/fake_mail_outbox.h"

#include "manual_clock.h"
#include "test_async.h"

#include <QCoroTimer>
#include <QHash>
#include <QTimer>
#include <QTemporaryDir>

#include <memory>

// A scripted Inbox per account: pages of message ids and the item of each
// message, with failures on chosen calls; every call is recorded.
struct FakeInbox
{
    struct Account
    {
        QList<TriageItem> items;  // Inbox order, newest first
    };
    QHash<QString, Account> accounts;
    int pageSize = 500;
    QStringList calls;
    // The first page has no token, so its key ends with the bar: "a|" fails the first page of
    // account a, "a|500" the page that starts at item 500.
    QSet<QString> failingPages;  // "account|token"
    QSet<QString> failingItems;  // message ids
    // Compared with pagesAnswered, which counts successful reads over all accounts together. With
    // 2, two pages are answered and the third read throws, as do later ones until this is changed;
    // 0 fails the very first.
    std::optional<int> failPagesAfter;  // fail every page read once this many have been answered
    int pagesAnswered = 0;
    bool answerLater = false;  // answer pages on a later turn of the event loop

    TriageSession::Source source()
    {
        TriageSession::Source s;
        s.inboxPage = [this](QString account, std::optional<QString> token) { return page(account, token); };
        s.item = [this](QString account, QString thread, QString message) { return item(account, thread, message); };
        s.inboxCount = [this](QString account) -> QCoro::Task<std::optional<int>> {
            // An account without an entry gives no count at all, which differs from an entry with
            // no items, whose count is 0.
            co_return accounts.contains(account) ? std::optional<int>(int(accounts.value(account).items.size()))
                                                 : std::nullopt;
        };
        return s;
    }

    QCoro::Task<GmailService::InboxPage> page(QString account, std::optional<QString> token)
    {
        // Logged before the wait and the failure checks, so failed reads count as calls too. A
        // missing token is written as "-": "page a -", then "page a 500".
        calls.append(QStringLiteral("page ") + account + u' ' + token.value_or(QStringLiteral("-")));
        if (answerLater) {
            // The zero timer suspends the read until the event loop runs again, so the caller gets
            // an unfinished task. Failures and items are looked up after the wait and may change
            // during it.
            QTimer turn;
            turn.setSingleShot(true);
            turn.start(0);
            co_await turn;
        }
        if (failingPages.contains(account + u'|' + token.value_or(QString()))
            || (failPagesAfter && pagesAnswered >= *failPagesAfter))
            throw AppException(QStringLiteral("Inbox page failed"));
        ++pagesAnswered;
        // The lookup creates an empty entry for an unknown account: the read answers an empty page
        // without a token, and later counts give 0.
        const QList<TriageItem>& items = accounts[account].items;
        // The token is the index of the page's first item. With 600 items and 500 per page, the
        // first page holds 0 to 499 and token "500", the second 500 to 599 and no token. Exactly
        // 500 items give one page and no token.
        const int start = token ? token->toInt() : 0;
        GmailService::InboxPage page;
        for (int i = start; i < std::min<int>(start + pageSize, int(items.size())); ++i)
            page.messages.append({items.at(i).messageId, items.at(i).threadId});
        if (start + pageSize < items.size())
            page.nextPageToken = QString::number(start + pageSize);
        co_return page;
    }

    QCoro::Task<std::optional<TriageItem>> item(QString account, QString thread, QString message)
    {
        // The message id alone finds the item within the account; an id that is not there gives an
        // empty result, while a scripted failure throws.
        Q_UNUSED(thread);
        calls.append(QStringLiteral("item ") + message);
        if (failingItems.contains(message))
            throw AppException(QStringLiteral("Message read failed"));
        for (const TriageItem& i : accounts.value(account).items)
            if (i.messageId == message)
                co_return i;
        co_return std::nullopt;
    }

    int itemCalls() const
    {
        int n = 0;
        for (const QString& c : calls)
            n += c.startsWith(QStringLiteral("item ")) ? 1 : 0;
        return n;
    }
};

// The ids come from sender and n only, so the same pair in two accounts gives equal ids. Sender
// "news" with n 3 and daysAgo 3 gives "t-news-3" and "m-news-3", dated 26 February 2026.
inline TriageItem makeItem(const QString& account, const QString& sender, int n, int daysAgo,
                           std::optional<QString> listId = std::nullopt, bool unread = false)
{
    TriageItem item;
    item.accountId = account;
    item.threadId = QStringLiteral("t-%1-%2").arg(sender).arg(n);
    item.messageId = QStringLiteral("m-%1-%2").arg(sender).arg(n);
    item.sender = sender;
    item.senderEmail = sender + QStringLiteral("@shop.example");
    item.subject = QStringLiteral("Offer %1").arg(n);
    item.date = Timestamp::local(2026, 3, 1).addMicros(-qint64(daysAgo) * 86'400'000'000LL);
    item.listId = listId;
    if (unread)
        item.labelIds.insert(QStringLiteral("UNREAD"));
    item.labelIds.insert(QStringLiteral("INBOX"));
    return item;
}

inline MailAccount makeAccount(const QString& id, QRgb accent = 0xff7c83ff)
{
    MailAccount a;
    a.id = id;
    a.email = id;
    a.name = id;
    a.accent = accent;
    return a;
}

// A session over a fake Inbox with a real controller, store and manual clock.
struct TriageRig
{
    QTemporaryDir dir;
    Workers workers{true};
    ManualClock clock;
    FakeMailOutbox outbox;
    FakeInbox inbox;
    std::unique_ptr<TriageStore> store;
    std::unique_ptr<MailController> controller;
    std::unique_ptr<TriageSession> session;
    QList<std::pair<QString, MailUnsubscribeMethod>> unsubscribed;
    QSet<MailUnsubscribeMethod> failingMethods;

    explicit TriageRig(QStringList accountIds = {QStringLiteral("me@example.com")})
    {
        store = std::make_unique<TriageStore>(dir.path(), workers);
        QList<MailAccount> accounts;
        // This registers accounts with the controller only; the fake Inbox has no entry for them
        // until add() or a page read makes one.
        for (const QString& id : accountIds)
            accounts.append(makeAccount(id));
        controller = std::make_unique<MailController>(accounts, outbox, clock);
        makeSession();
    }

    // Lets the controller hand its queued changes to the outbox before both go.
    ~TriageRig()
    {
        // A derived rig may have reset the session. Events are drained here because the controller
        // and outbox still exist until this body ends.
        if (session)
            session->dispose();
        drainEvents();
    }

    void makeSession()
    {
        // A repeated call starts a fresh session over the same store and controller. The old one
        // is disposed first because it is destroyed only after its successor has been built.
        if (session)
            session->dispose();
        session = std::make_unique<TriageSession>(
            controller.get(), inbox.source(), store.get(),
            [this](MailThreadPtr thread, MailUnsubscribeMethod method) { return unsubscribe(thread, method); },
            clock);
    }

    QCoro::Task<> unsubscribe(MailThreadPtr thread, MailUnsubscribeMethod method)
    {
        // Recorded before the failure check, so refused attempts appear in the list as well.
        unsubscribed.append({thread->id, method});
        if (failingMethods.contains(method))
            throw AppException(QStringLiteral("refused %1").arg(int(method)));
        co_return;
    }

    void add(const QString& account, QList<TriageItem> items)
    {
        // Items go behind those already there and are not sorted, so callers add them newest
        // first.
        inbox.accounts[account].items.append(items);
    }
};
