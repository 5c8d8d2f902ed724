/*
 * Makes the same mailbox on every run and lets plain code wait for a coroutine. fixture derives
 * threads and messages from a running number t, and text turns such numbers into repeatable words,
 * so results stay comparable between runs. run blocks its caller in a nested event loop, so a Qt
 * application object has to exist first.
 */
#pragma once

// What the start-up and cache benchmarks share: a task runner and the mailbox
// of three accounts, 10,000 threads of two messages each, realistic text lengths.

#include "models/mail_models.h"
#include "models/ordered_string_set.h"
#include "platform/timestamp.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QList>
#include <QString>

#include <optional>
#include <type_traits>

namespace bench_mailbox {

inline constexpr int kAccounts = 3;
inline constexpr int kThreads = 10000;

inline QString text(int seed, int length)
{
    static const QString words[] = {"meeting", "invoice", "tomorrow", "please", "review", "attached",
                                    "thanks", "schedule", "project", "update", "Grüße", "weekend"};
    QString out;
    out.reserve(length + 16);
    // Steps of 3 through 12 words visit just four of them: seed 1 takes indexes 7, 10, 1 and 4,
    // then repeats. A negative seed would index before the array.
    for (int i = 0; out.size() < length; ++i)
        out += words[(seed * 7 + i * 3) % 12] + u' ';
    out.truncate(length);
    return out;
}

inline MailMessagePtr message(int t, int m)
{
    auto msg = std::make_shared<MailMessage>(QStringLiteral("Sender %1").arg(t % 97),
                                             QStringLiteral("sender%1@example.com").arg(t % 97),
                                             "to me, Ann", "Mon 9:41 AM", text(t + m, 300));
    msg->setHtmlBody(QStringLiteral("<div><p>") + text(t * 3 + m, 700) + QStringLiteral("</p></div>"));
    // The day stays within 1 to 27, valid in February. Message 0 falls in hour 8 and message 1 in
    // hour 9, which is also the date fixture gives the thread.
    msg->sentAt = Timestamp::utc(2026, 2, 1 + t % 27, m + 8, t % 60);
    msg->gmailId = QStringLiteral("m%1-%2").arg(t).arg(m);
    msg->to = "ann@example.com";
    return msg;
}

inline QList<MailAccount> fixture()
{
    QList<MailAccount> accounts;
    for (int a = 0; a < kAccounts; ++a) {
        MailAccount account;
        account.id = QStringLiteral("user%1@example.com").arg(a);
        account.name = QStringLiteral("User %1").arg(a);
        account.email = account.id;
        account.initials = "U";
        account.accent = 0xFFAAA0FFu;
        account.folders = {MailFolder{"INBOX", "Inbox", true}, MailFolder{"SENT", "Sent", true}};
        // 10,000 does not divide by 3, so the first account takes the remainder: 3,334, 3,333 and
        // 3,333 threads.
        const int count = kThreads / kAccounts + (a < kThreads % kAccounts ? 1 : 0);
        for (int i = 0; i < count; ++i) {
            // Blocks of 100,000 keep thread and message ids distinct across accounts: the second
            // account starts at thread-100000.
            const int t = a * 100000 + i;
            auto thread = std::make_shared<MailThread>(QStringLiteral("thread-%1").arg(t), "Sender",
                                                       "sender@example.com", text(t, 40), text(t + 1, 120),
                                                       text(t + 1, 120), "Mon",
                                                       QList<MailMessagePtr>{message(t, 0), message(t, 1)});
            thread->date = Timestamp::utc(2026, 2, 1 + t % 27, 9, t % 60);
            thread->labelIds = OrderedStringSet{"INBOX", i % 3 ? "UNREAD" : "CATEGORY_UPDATES"};
            thread->unread = i % 3 != 0;
            account.threads.append(thread);
        }
        accounts.append(account);
    }
    return accounts;
}

// Runs the event loop, without spinning, until `task` has finished.
template<typename T>
T run(QCoro::Task<T> task)
{
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Stored> value;
    bool done = false;
    QEventLoop loop;
    // What the coroutine needs comes in as parameters, which its frame keeps; captures would die
    // with this temporary lambda while the task is still suspended.
    auto runner = [](QCoro::Task<T> t, std::optional<Stored>* out, bool* finished, QEventLoop* l) -> QCoro::Task<> {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(t);
            out->emplace(true);
        } else {
            out->emplace(co_await std::move(t));
        }
        *finished = true;
        l->quit();
    }(std::move(task), &value, &done, &loop);
    // A task that finished without suspending has already called quit, which has no effect before
    // exec; entering the loop then would wait forever.
    if (!done)
        loop.exec();
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

}  // namespace bench_mailbox
