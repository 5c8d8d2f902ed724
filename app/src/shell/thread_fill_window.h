#pragma once

#include "models/mail_models.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

// Full copies of threads shown from their headers, read in the background
// only for the few rows the user may open next (the cursor and its
// neighbours, a row the pointer rests on, the reader's neighbours). One read
// runs at a time and only the newest `kWaiting` wishes wait: an older one is
// dropped, so paging through a big folder reads no more than the rows near
// where the user stops, and never the whole folder.
class ThreadFillWindow : public QObject
{
public:
    static constexpr int kWaiting = 3;
    // Reads `thread` in full and fills the shown copy; gives that copy, or
    // none when it need not be read any more (gone from view).
    using Read = std::function<QCoro::Task<MailThreadPtr>(MailThreadPtr thread)>;
    using Then = std::function<void(MailThreadPtr filled)>;

    explicit ThreadFillWindow(Read read, QObject* parent = nullptr);

    // Reads `thread` once its turn comes, then runs `then` with the filled
    // copy; nothing runs when the wish is dropped or the read fails. A wish
    // for a thread already waiting or being read joins it.
    void want(MailThreadPtr thread, Then then);

    int waiting() const { return int(m_wishes.size()); }
    bool reading() const { return m_reading.has_value(); }

private:
    struct Wish
    {
        QString threadId;
        MailThreadPtr thread;
        std::vector<Then> then;
    };
    QCoro::Task<> run();

    Read m_read;
    std::deque<Wish> m_wishes;  // oldest first
    std::optional<Wish> m_reading;
    bool m_running = false;
};
