/*
 * Keeps changes to mail in an outbox on disk and carries them out at Gmail one after the other.
 * The change methods build an operation and give it to enqueue, which saves the queue and starts a
 * run; flushPending then executes the head and settles it, drops it as refused, or leaves it in
 * place and arms a retry. Mail that was fetched or cached gets the queued and recently settled
 * changes laid over it, so that an older view does not hide them. Methods are coroutines on shared
 * members: after a wait the engine may be gone and the queue different, so operations are found
 * again by id.
 */
#include "mail/mail_sync_engine.h"

#include "platform/app_exception.h"
#include "platform/async.h"
#include "platform/ecma_regex.h"
#include "google/gmail_service.h"
#include "models/gmail_service_exception.h"
#include "platform/http_transport.h"
#include "storage/crash_safe_file.h"
#include "storage/mail_local_store.h"
#include "theme/mail_colors.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

const QString kInbox = QStringLiteral("INBOX");
// Payload key of the Gmail draft made for a send. Once it is stored, deliver skips the creation
// and sends that draft, and refusalText uses it to tell where the user finds the message.
const QString kDraftIdKey = QStringLiteral("gmailDraftId");
// The Message-ID a send's draft carries, fixed before its first creation.
const QString kMessageIdKey = QStringLiteral("messageId");

// Label ids of a payload list; anything that is not a list of texts counts as empty.
QStringList labelList(const QJsonObject& payload, const QString& key)
{
    QStringList ids;
    const QJsonValue value = payload.value(key);
    if (!value.isArray())
        return ids;
    // Items of another type are skipped one by one and the rest still counts: ["A", 3, "B"] gives
    // A and B.
    for (const QJsonValue& item : value.toArray()) {
        if (item.isString())
            ids.append(item.toString());
    }
    return ids;
}

// Keeps an absent text as an explicit JSON null, which optionalText reads back as no value. An
// empty text stays an empty text.
QJsonValue textOrNull(const std::optional<QString>& text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// A missing key, a null and any other JSON type all give nullopt. An empty text is returned as it
// is, which is why deliver tests its ids for emptiness as well.
std::optional<QString> optionalText(const QJsonObject& payload, const QString& key)
{
    const QJsonValue value = payload.value(key);
    if (value.isString())
        return value.toString();
    return std::nullopt;
}

QString normalisedAddress(const QString& address) { return ecma::trim(address).toLower(); }

// An error that carries no status code does not equal 404, so a request that got no answer is not
// taken for a deleted thread or draft.
bool isGone(const GmailServiceException& error) { return error.statusCode() == 404; }

// What Google said, when the failure was a refusal of its.
std::optional<GoogleRefusal> refusalOf(std::exception_ptr error)
{
    // std::rethrow_exception must not be given a null pointer, and flushPending asks for the
    // refusal after successful runs too, when the error is null.
    if (!error)
        return std::nullopt;
    // The type behind an exception_ptr can only be learned by throwing it again. Whatever is not a
    // GmailServiceException ends in the empty handler and counts as no refusal.
    try {
        std::rethrow_exception(error);
    } catch (const GmailServiceException& e) {
        return e.refusal();
    } catch (...) {
    }
    return std::nullopt;
}

// Google's reason for refusing a change for good, or none when the failure
// may pass (network, 5xx, rate limits, a body that could not be read).
std::optional<QString> refusalReason(std::exception_ptr error)
{
    const std::optional<GoogleRefusal> refusal = refusalOf(error);
    if (!refusal || !refusal->isPermanent())
        return std::nullopt;
    // Google's own words come first; a refusal with an empty message and status 400 reads "error
    // 400".
    if (!refusal->message.isEmpty())
        return refusal->message;
    return QStringLiteral("error ") + QString::number(refusal->httpStatus);
}

// The end of a lock-out that Google named in its refusal.
std::optional<Timestamp> lockoutEnd(std::exception_ptr error)
{
    // Gives a time for rate limits only. Other failures give nullopt, and scheduleRetry then uses
    // the plain delay.
    const std::optional<GoogleRefusal> refusal = refusalOf(error);
    if (!refusal || !refusal->isRateLimit())
        return std::nullopt;
    return refusal->retryAfter();
}

// A failure in a few words, for the user.
QString failureReason(std::exception_ptr error)
{
    // The error must not be null here; noteFailure returns early for a null one. The first handler
    // that fits decides the wording, so the more exact ones stand before the general ones.
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const HttpTransportException&) {
        text = QStringLiteral("Google can't be reached");
    } catch (const GmailServiceException& e) {
        // Google's message is preferred, then the status code, then the exception's own text.
        if (!e.refusal().message.isEmpty())
            text = e.refusal().message;
        else if (e.statusCode())
            text = QStringLiteral("Gmail answered with error ") + QString::number(*e.statusCode());
        else
            text = e.message();
    } catch (const AppException& e) {
        text = e.message();
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("unknown error");
    }
    text = text.trimmed();
    // The words go between brackets inside a longer sentence, where a closing full stop would be
    // out of place: "Quota exceeded." becomes "Quota exceeded", and several dots in a row go as
    // well.
    while (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

bool isSend(const PendingMailOperation& operation)
{
    return operation.type == PendingMailOperationType::sendMessage
           || operation.type == PendingMailOperationType::sendReply;
}

// The subject a queued send shows under.
QString sendSubject(const PendingMailOperation& operation)
{
    // A reply stores the subject of the thread it answers, so "Lunch" is shown as "Re: Lunch". A
    // new message keeps its subject inside the stored draft; a missing draft or subject gives the
    // placeholder.
    const QJsonObject& p = operation.payload;
    if (operation.type == PendingMailOperationType::sendReply)
        return QStringLiteral("Re: ") + p.value(u"subject").toString();
    const QString subject = p.value(u"draft").toObject().value(u"subject").toString();
    return subject.isEmpty() ? QStringLiteral("(No subject)") : subject;
}

// The reference points into the operation and is valid only as long as that lives; the callers
// copy the text before they wait for Gmail.
const QString& requireThreadId(const PendingMailOperation& operation)
{
    if (!operation.threadId || operation.threadId->isEmpty())
        throw AppException(QStringLiteral("The queued change has no thread."));
    return *operation.threadId;
}

}  // namespace

MailSyncEngine::MailSyncEngine(GmailService& gmail, MailLocalStore& store, Clock& clock, QObject* parent)
    : QObject(parent), m_gmail(gmail), m_store(store), m_clock(clock)
{
}

MailSyncEngine::~MailSyncEngine() = default;

// ---- Loading and flushing

QCoro::Task<> MailSyncEngine::initialize()
{
    // The shared result is kept after the load, so callers that come during it wait for the same
    // one and later callers find it finished. The outbox is thus read once and not over changes
    // made since.
    if (!m_initFuture.isValid())
        m_initFuture = SharedResult<>::start(loadOutbox());
    // This copy lives in the coroutine's frame and stays valid if the engine, and m_initFuture
    // with it, is destroyed during the wait.
    const SharedResult<> load = m_initFuture;
    co_await load;
}

QCoro::Task<> MailSyncEngine::loadOutbox()
{
    // Turns null when the engine is destroyed. A coroutine can resume after that, so it tests this
    // pointer after a wait before it touches a member.
    QPointer<MailSyncEngine> self(this);
    // Both reads go at once; the store never fails them.
    auto blockedRead = m_store.loadBlockedSenders();
    // A QCoro task runs from the moment it is created, not from its co_await, so the read of the
    // blocked senders is already under way during this wait.
    QList<PendingMailOperation> operations = co_await m_store.loadOperations();
    QMap<QString, QSet<QString>> blocked = co_await std::move(blockedRead);
    if (!self)
        co_return;
    // Replaces the whole queue, which is why enqueue waits for initialize before it appends: an
    // entry added earlier would be lost here.
    m_queue = std::move(operations);
    m_blockedSenders = std::move(blocked);
    // What could be read is written at once, which moves the damaged file
    // out of the way; only then is it told as set aside.
    if (m_store.outboxWasDamaged())
        co_await persistOutbox();
    if (!self)
        co_return;
    if (m_store.blockedSendersWereDamaged())
        co_await persistBlockedSenders();
    if (!self)
        co_return;
    QStringList problems;
    if (m_store.outboxWasDamaged()) {
        // The count may be 0 although the file was damaged; the wording without a number at the
        // end of this chain is for that case.
        const int dropped = m_store.outboxUnreadableCount();
        const bool aside = m_store.outboxDamageSetAside();
        if (dropped == 1)
            problems.append(aside ? QStringLiteral("1 queued change could not be read and was set aside.")
                                  : QStringLiteral("1 queued change could not be read."));
        else if (dropped > 1)
            problems.append((aside ? QStringLiteral("%1 queued changes could not be read and were set aside.")
                                   : QStringLiteral("%1 queued changes could not be read."))
                                .arg(dropped));
        else
            problems.append(aside ? QStringLiteral("Some queued changes could not be read and were set aside.")
                                  : QStringLiteral("Some queued changes could not be read."));
    }
    if (m_store.blockedSendersWereDamaged())
        problems.append(m_store.blockedSendersDamageSetAside()
                            ? QStringLiteral("Some blocked senders could not be read and were set aside.")
                            : QStringLiteral("Some blocked senders could not be read."));
    if (!problems.isEmpty())
        m_loadProblem = problems.join(u' ');
    emit changed();
}

std::optional<QString> MailSyncEngine::takeLoadProblem()
{
    // The text is handed out once: the exchange empties the member, so a second call returns
    // nullopt.
    return std::exchange(m_loadProblem, std::nullopt);
}

QCoro::Task<> MailSyncEngine::flush()
{
    QPointer<MailSyncEngine> self(this);
    // The queue has to be loaded first, or the run would find it empty and end without doing
    // anything.
    co_await initialize();
    if (!self)
        co_return;
    // A caller that comes during a run waits for that run. A second one beside it would execute
    // the same head again and could send a message twice.
    if (!isFlushing())
        m_flushFuture = SharedResult<>::start(flushPending());
    const SharedResult<> run = m_flushFuture;
    co_await run;
}

// For callers that do not wait, such as enqueue and the retry timer. It starts a run or joins the
// one that is going.
void MailSyncEngine::startFlush()
{
    fireAndForget(flush(), QStringLiteral("Outbox flush failed"));
}

// Works from the head until the queue is empty or an operation fails in a way that may pass. A
// refusal for good removes the head and the loop goes on; a success removes and settles it and the
// loop goes on; another failure counts an attempt, arms the timer and ends the loop. A later
// change therefore does not overtake an earlier one that is still waiting for a retry.
QCoro::Task<> MailSyncEngine::flushPending()
{
    QPointer<MailSyncEngine> self(this);
    // This run takes the place of the one the timer would have started.
    m_retryTimer.reset();
    emit changed();

    std::exception_ptr saveError;
    while (!m_queue.isEmpty()) {
        // A copy and not a reference: while execute waits, other calls may append to the queue,
        // remove this entry or empty the list.
        const PendingMailOperation head = m_queue.first();
        bool failed = false;
        std::exception_ptr error;
        try {
            co_await execute(head);
        } catch (...) {
            failed = true;
            error = std::current_exception();
        }
        if (!self)
            co_return;

        // After a success the error is null, which gives no reason, so the code goes on to the
        // success branch.
        if (const std::optional<QString> reason = refusalReason(error)) {
            // Sending it again would be refused again: the queue goes on without it.
            auto drop = dropRefused(head, *reason);
            // The task was given a name before this await for the GCC 12 reason noted in
            // queueState, since the call makes temporaries for its arguments.
            co_await std::move(drop);
            if (!self)
                co_return;
            continue;
        }
        if (!failed) {
            m_sendTrouble.remove(head.id);
            // Looked up by id once more, since the position may have changed while execute was
            // waiting.
            const int index = indexOf(head.id);
            // Replaced by a newer change of the same key, or its account is gone.
            if (index < 0)
                continue;
            m_queue.removeAt(index);
            // A settled change stays in the overlay for kSettledWindow, so a fetched page that
            // still shows the state before it is corrected. Operations without a coalescing key
            // are not remembered.
            if (const auto key = head.coalescingKey())
                m_settledOperations.insert(*key, SettledOperation{head, m_clock.nowUtc()});
            try {
                co_await persistOutbox();
            } catch (...) {
                failed = true;
            }
            if (!self)
                co_return;
            if (!failed)
                continue;
        }

        // The failed one keeps its place; everything behind it waits.
        const int index = indexOf(head.id);
        if (index >= 0) {
            noteFailure(head, error);
            const int attempts = m_queue[index].attempts + 1;
            // Copied from the queued entry and not from head: deliver may have stored the
            // Message-ID or draft id there during the run. Writing head back would lose them, and
            // the next attempt could make a second draft.
            m_queue[index] = m_queue[index].copyWith(attempts);
            // Armed before the save, so an outbox that cannot be written still retries.
            scheduleRetry(attempts, lockoutEnd(error));
            try {
                co_await persistOutbox();
            } catch (...) {
                saveError = std::current_exception();
            }
            if (!self)
                co_return;
        } else if (!m_queue.isEmpty()) {
            // A newer change replaced the failed one while it ran: what is
            // queued now must not sit without a run.
            scheduleRetry(head.attempts + 1);
        }
        break;
    }

    emit changed();
    if (saveError)
        std::rethrow_exception(saveError);
}

// Doubles the wait from 5 seconds up to 5 minutes: 0 attempts give 5 s, 1 gives 10 s, 5 give 160
// s, and 6 would give 320 s, which is cut to 300. Clamping the attempts first keeps the shift
// small however high the count climbs.
std::chrono::milliseconds MailSyncEngine::retryDelay(int attempts)
{
    const int n = std::clamp(attempts, 0, 6);
    const qint64 seconds = std::clamp<qint64>(qint64(5) << n, 5, 300);
    return std::chrono::seconds(seconds);
}

void MailSyncEngine::scheduleRetry(int attempts, std::optional<Timestamp> notBefore)
{
    // At most one retry is pending; a new one replaces the old together with its delay.
    m_retryTimer.reset();
    QPointer<MailSyncEngine> self(this);
    std::chrono::milliseconds delay = retryDelay(attempts);
    if (notBefore) {
        // Knocking again before a lock-out ends only meets the same answer.
        const qint64 micros = m_clock.nowUtc().microsTo(*notBefore);
        // Rounds up to whole milliseconds, so 1500 microseconds become 2 ms and the timer does not
        // fire before the lock-out ends. An end already in the past gives zero or less, and max
        // then keeps the usual delay.
        delay = std::max(delay, std::chrono::milliseconds((micros + 999) / 1000));
    }
    m_retryTimer = m_clock.startTimer(delay, [self] {
        if (self)
            self->startFlush();
    });
}

bool MailSyncEngine::isRetryArmed() const { return m_retryTimer && m_retryTimer->isActive(); }

// Takes a change that Gmail refuses for good out of the queue, undoes its local block if it was
// one, and reports it through changeRefused. Returns false without a signal when the entry had
// already left the queue or the engine went away. The arguments are taken by value because the
// coroutine may outlive what its caller refers to.
QCoro::Task<bool> MailSyncEngine::dropRefused(PendingMailOperation operation, QString reason)
{
    QPointer<MailSyncEngine> self(this);
    m_sendTrouble.remove(operation.id);
    const int index = indexOf(operation.id);
    if (index < 0)
        co_return false;
    // The queued copy: it knows the draft a send made meanwhile.
    operation = m_queue.takeAt(index);
    if (operation.type == PendingMailOperationType::blockSenderAndReportSpam) {
        // Gmail would not block them: their mail is no longer hidden here either.
        const QString address = normalisedAddress(operation.payload.value(u"senderEmail").toString());
        auto it = m_blockedSenders.find(operation.accountId);
        // The iterator is done with before the wait below, during which the map may change. A set
        // left empty is removed with its account key.
        if (it != m_blockedSenders.end() && it->remove(address)) {
            if (it->isEmpty())
                m_blockedSenders.erase(it);
            try {
                co_await m_store.saveBlockedSenders(m_blockedSenders);
            } catch (...) {
                debugCurrentFailure(QStringLiteral("Could not save the blocked senders: "));
            }
            if (!self)
                co_return false;
        }
    }
    try {
        co_await persistOutbox();
    } catch (...) {
        // Gone from memory; a copy left in the file is refused and told again after a restart.
        debugCurrentFailure(QStringLiteral("Could not save the outbox: "));
    }
    if (!self)
        co_return false;
    // Sent with the queued copy taken above, so that refusalText can see a stored draft id and say
    // whether the message is in Drafts.
    emit changeRefused(operation, reason);
    co_return true;
}

// Decides whether a failed attempt is told to the user. A lock-out is told once for each account
// and end time, whatever the operation. Other failures are told for sends only, once per operation
// and not before kSendTroubleAfter has passed; the rest is retried silently.
void MailSyncEngine::noteFailure(const PendingMailOperation& operation, std::exception_ptr error)
{
    if (!error)
        return;
    if (const std::optional<Timestamp> until = lockoutEnd(error)) {
        // Later attempts that meet the same lock-out build the same key and stay silent; a new end
        // time makes a new key and a new notice.
        const QString key = operation.accountId + u' ' + until->toIso8601();
        if (!m_toldLockouts.contains(key)) {
            m_toldLockouts.insert(key);
            QString when = messageTimeLabel(*until, m_clock.now());
            // Drops the 6 characters of "Today ", so "Today 14:05" makes the notice say "until
            // 14:05". Labels for other days stay whole.
            if (when.startsWith(QStringLiteral("Today ")))
                when = when.mid(6);
            emit notice(QStringLiteral("Gmail asked to hold requests from %1 until %2. Your changes wait and go out then.")
                            .arg(operation.accountId, when));
        }
        return;
    }
    if (!isSend(operation))
        return;
    const Timestamp now = m_clock.nowUtc();
    auto it = m_sendTrouble.find(operation.id);
    // The time of the first failure is kept through all later ones, so the wait is measured over
    // the whole trouble and not from the latest attempt. A success or a refusal for good removes
    // the entry.
    if (it == m_sendTrouble.end())
        it = m_sendTrouble.insert(operation.id, SendTrouble{now});
    // Both sides are in microseconds, the unit microsTo returns.
    if (it->told || it->since.microsTo(now) < std::chrono::microseconds(kSendTroubleAfter).count())
        return;
    it->told = true;
    emit notice(QStringLiteral("Still trying to send \"%1\" (%2). It stays in the outbox and goes out once Gmail takes it.")
                    .arg(sendSubject(operation), failureReason(error)));
}

// A stored draft id means deliver had already made a draft in Gmail that holds the text. An empty
// id counts as none, just as it does in deliver.
bool MailSyncEngine::refusedSendIsInDrafts(const PendingMailOperation& operation)
{
    const std::optional<QString> draftId = optionalText(operation.payload, kDraftIdKey);
    return draftId && !draftId->isEmpty();
}

// Puts one sentence together from the change, the conversation's subject and the reason. An
// archive of "Lunch" refused with "Not allowed." reads: Couldn't archive "Lunch": Gmail refused it
// (Not allowed).
QString MailSyncEngine::refusalText(const PendingMailOperation& operation, const QString& subject,
                                    const QString& reason)
{
    QString why = reason.trimmed();
    while (why.endsWith(u'.'))
        why.chop(1);
    const QString refused = QStringLiteral(": Gmail refused it (") + why + QStringLiteral(").");
    // Blocks and sends do not use this name: they show the sender's address or the subject kept in
    // the payload.
    const QString name = subject.isEmpty() ? QStringLiteral("a conversation") : u'"' + subject + u'"';
    switch (operation.type) {
    case PendingMailOperationType::archive:
        return QStringLiteral("Couldn't archive ") + name + refused;
    case PendingMailOperationType::restoreToInbox:
        return QStringLiteral("Couldn't move ") + name + QStringLiteral(" back to the Inbox") + refused;
    case PendingMailOperationType::markRead:
        return QStringLiteral("Couldn't mark ") + name + QStringLiteral(" as read") + refused;
    case PendingMailOperationType::markUnread:
        return QStringLiteral("Couldn't mark ") + name + QStringLiteral(" as unread") + refused;
    case PendingMailOperationType::modifyLabels:
        // A change that both adds and removes labels is told as labelling.
        if (!labelList(operation.payload, QStringLiteral("add")).isEmpty())
            return QStringLiteral("Couldn't label ") + name + refused;
        return QStringLiteral("Couldn't remove the label from ") + name + refused;
    case PendingMailOperationType::blockSenderAndReportSpam:
        return QStringLiteral("Couldn't block ") + operation.payload.value(u"senderEmail").toString() + refused;
    case PendingMailOperationType::sendMessage:
    case PendingMailOperationType::sendReply:
        return QStringLiteral("Couldn't send \"") + sendSubject(operation) + u'"' + refused
               + (refusedSendIsInDrafts(operation) ? QStringLiteral(" It's in Drafts.")
                                                   : QStringLiteral(" It's back in the composer."));
    }
    // The switch has no default, so compilers that check enum switches can point out a new type
    // that lacks a sentence. This line serves a value outside the listed ones.
    return QStringLiteral("Couldn't change ") + name + refused;
}

void MailSyncEngine::dispose() { m_retryTimer.reset(); }

QCoro::Task<> MailSyncEngine::persistOutbox()
{
    // The save is started here with the queue as it stands now, before any wait; persist receives
    // the running task. Callers therefore change m_queue first and call this afterwards.
    return persist(m_store.saveOperations(m_queue), &MailSyncEngine::m_outboxUnsaved);
}

QCoro::Task<> MailSyncEngine::persistBlockedSenders()
{
    return persist(m_store.saveBlockedSenders(m_blockedSenders), &MailSyncEngine::m_blockedUnsaved);
}

// Waits for one save and records how it ended. A failure is not thrown on: noteSave turns it into
// the problem text and a timed retry, so enqueue still starts its run when the disk refuses the
// write. The flag comes as a pointer to member, so that it is reached only after the check that
// the engine still exists.
QCoro::Task<> MailSyncEngine::persist(QCoro::Task<> write, bool MailSyncEngine::*unsaved)
{
    QPointer<MailSyncEngine> self(this);
    std::exception_ptr failure;
    try {
        co_await std::move(write);
    } catch (...) {
        failure = std::current_exception();
    }
    // Saves of a file finish in the order they were made: the last one tells the state.
    if (self)
        noteSave(this->*unsaved, failure);
}

// Updates the flag of one file, then works out from both flags together whether a problem is shown
// and whether the save timer has to run.
void MailSyncEngine::noteSave(bool& unsaved, std::exception_ptr failure)
{
    unsaved = bool(failure);
    std::optional<QString> problem;
    if (failure) {
        problem = storeFailureWords(failure)
                  + QStringLiteral(" Your changes cannot be saved on this computer; they still go to Gmail, "
                                   "but those not sent yet would be lost if the program closed now.");
    } else if (m_outboxUnsaved || m_blockedUnsaved) {
        // This file was saved but the other one is still behind, so the text shown so far stays.
        problem = m_saveProblem;
    }
    if (m_outboxUnsaved || m_blockedUnsaved) {
        // A timer that is already running is left alone; starting it afresh at each failure would
        // push the next try further and further back.
        if (!m_saveTimer || !m_saveTimer->isActive()) {
            QPointer<MailSyncEngine> self(this);
            m_saveTimer = m_clock.startTimer(kSaveRetry, [self] {
                if (self)
                    self->retryUnsaved();
            });
        }
    } else {
        // Both files are up to date. The problem is empty in this case, so the text shown to the
        // user goes as well.
        m_saveTimer.reset();
    }
    // A save that keeps failing with the same words sends no further signal.
    if (problem == m_saveProblem)
        return;
    m_saveProblem = std::move(problem);
    emit changed();
}

// Writes what the members hold now, not what the failed save held, and only for a file whose flag
// is set. The outcome goes through noteSave again, which keeps the retries going or ends them.
void MailSyncEngine::retryUnsaved()
{
    if (m_outboxUnsaved)
        fireAndForget(persistOutbox(), QStringLiteral("Outbox save failed"));
    if (m_blockedUnsaved)
        fireAndForget(persistBlockedSenders(), QStringLiteral("Blocked senders save failed"));
}

// Gives -1 when the operation is no longer queued. The result holds until the next co_await at
// most, since the queue may shift during a wait.
int MailSyncEngine::indexOf(const QString& operationId) const
{
    for (int i = 0; i < m_queue.size(); ++i) {
        if (m_queue[i].id == operationId)
            return i;
    }
    return -1;
}

// ---- Enqueueing

QString MailSyncEngine::operationId(const QString& prefix, const Timestamp& createdAt)
{
    // The sequence number keeps two ids apart that are made in the same microsecond. With the
    // sequence at 7 before the call, prefix p and a time of 5000000 give p:5000000:8.
    ++m_sequence;
    return prefix + u':' + QString::number(createdAt.microsSinceEpoch()) + u':' + QString::number(m_sequence);
}

PendingMailOperation MailSyncEngine::newOperation(PendingMailOperationType type, const QString& accountId,
                                                  std::optional<QString> threadId, QJsonObject payload)
{
    PendingMailOperation operation;
    // Set first because the id contains it. overlayOperations also sorts by this time, so it
    // decides which of two changes to a thread is applied last.
    operation.createdAt = m_clock.nowUtc();
    operation.id = operationId(PendingMailOperation::idPrefix(type), operation.createdAt);
    operation.accountId = accountId;
    operation.type = type;
    operation.threadId = std::move(threadId);
    operation.payload = std::move(payload);
    return operation;
}

// The common end of the methods that queue a change. It returns once the outbox write has ended,
// well or badly, and does not wait for Gmail.
QCoro::Task<> MailSyncEngine::enqueue(PendingMailOperation operation)
{
    QPointer<MailSyncEngine> self(this);
    co_await initialize();
    if (!self)
        co_return;
    if (const auto key = operation.coalescingKey()) {
        // The newer change replaces a queued one with the same key, even if that one is being
        // executed right now: flushPending then no longer finds its id. The new entry goes to the
        // tail instead of taking the old place. Operations without a key do not replace each
        // other.
        m_queue.removeIf([&](const PendingMailOperation& queued) { return queued.coalescingKey() == key; });
        m_settledOperations.remove(*key);
    }
    m_queue.append(operation);
    // An earlier save of the blocked senders failed; a new change is an occasion to try again
    // ahead of the timer, without making this call wait for it.
    if (m_blockedUnsaved)
        fireAndForget(persistBlockedSenders(), QStringLiteral("Blocked senders save failed"));
    co_await persistOutbox();
    if (!self)
        co_return;
    emit changed();
    // If a run is already going this only joins it, and its loop reaches the new entry by itself.
    startFlush();
}

// Serves the four changes that need nothing but the thread id, so their payload is empty.
QCoro::Task<> MailSyncEngine::queueState(PendingMailOperationType type, QString accountId, QString threadId)
{
    // Operands of a co_await are named throughout: GCC 12 can destroy a
    // temporary written inside one twice.
    PendingMailOperation operation = newOperation(type, accountId, threadId, {});
    co_await enqueue(std::move(operation));
}

QCoro::Task<> MailSyncEngine::markRead(QString accountId, QString threadId)
{
    // Not a coroutine itself: the arguments are moved into the frame of queueState, which keeps
    // them for as long as it runs.
    return queueState(PendingMailOperationType::markRead, std::move(accountId), std::move(threadId));
}

QCoro::Task<> MailSyncEngine::markUnread(QString accountId, QString threadId)
{
    return queueState(PendingMailOperationType::markUnread, std::move(accountId), std::move(threadId));
}

QCoro::Task<> MailSyncEngine::archive(QString accountId, QString threadId)
{
    return queueState(PendingMailOperationType::archive, std::move(accountId), std::move(threadId));
}

QCoro::Task<> MailSyncEngine::restoreToInbox(QString accountId, QString threadId)
{
    return queueState(PendingMailOperationType::restoreToInbox, std::move(accountId), std::move(threadId));
}

QCoro::Task<> MailSyncEngine::modifyLabels(QString accountId, QString threadId, QStringList add,
                                           QStringList remove)
{
    // With nothing to add or remove, no entry is queued and no request goes out.
    if (add.isEmpty() && remove.isEmpty())
        co_return;
    QJsonObject payload;
    payload.insert(QStringLiteral("add"), QJsonArray::fromStringList(add));
    payload.insert(QStringLiteral("remove"), QJsonArray::fromStringList(remove));
    PendingMailOperation operation = newOperation(PendingMailOperationType::modifyLabels, accountId, threadId, payload);
    co_await enqueue(std::move(operation));
}

// Blocks locally first and queues the request afterwards, so applyBlockedSenders can hide the
// sender's mail before Gmail has answered. If Gmail refuses for good, dropRefused takes the
// address out again.
QCoro::Task<> MailSyncEngine::blockSenderAndReportSpam(QString accountId, QString threadId, QString senderEmail)
{
    QPointer<MailSyncEngine> self(this);
    // Has to come before the change below, because loadOutbox replaces the whole map of blocked
    // senders.
    co_await initialize();
    if (!self)
        co_return;
    const QString address = normalisedAddress(senderEmail);
    // A blank address ends quietly, while a malformed one throws to the caller; neither is put on
    // the block list.
    if (address.isEmpty())
        co_return;
    // Gmail refuses such an address every time: queued, it would hold every
    // later change at the head for good.
    if (!GmailService::looksLikeEmail(address))
        throw GmailServiceException(QStringLiteral("The sender address is invalid."));
    m_blockedSenders[accountId].insert(address);
    co_await persistBlockedSenders();
    if (!self)
        co_return;
    QJsonObject payload;
    // The normalised address is stored, the same text that went into the set, so that a refusal
    // finds and removes that entry.
    payload.insert(QStringLiteral("senderEmail"), address);
    PendingMailOperation operation =
        newOperation(PendingMailOperationType::blockSenderAndReportSpam, accountId, threadId, payload);
    co_await enqueue(std::move(operation));
}

QCoro::Task<> MailSyncEngine::sendMessage(QString accountId, ComposeDraft draft)
{
    // One time serves both the id and the operation, so the two agree. Without a threadId the
    // overlay would skip it anyway; the message is shown by outgoingThreads.
    const Timestamp createdAt = m_clock.nowUtc();
    const QString id = operationId(PendingMailOperation::idPrefix(PendingMailOperationType::sendMessage), createdAt);
    PendingMailOperation operation = PendingMailOperation::send(accountId, createdAt, draft, id);
    co_await enqueue(std::move(operation));
}

QCoro::Task<> MailSyncEngine::sendReply(QString accountId, MailThreadPtr thread, QString body,
                                        std::optional<QString> receiptId)
{
    if (!thread)
        throw AppException(QStringLiteral("There is no conversation to reply to."));
    // Stores what createDraftFor needs to rebuild the thread. The operation may run after a
    // restart, when the thread object passed in here no longer exists.
    QJsonObject payload;
    payload.insert(QStringLiteral("sender"), thread->sender);
    payload.insert(QStringLiteral("senderEmail"), thread->senderEmail);
    payload.insert(QStringLiteral("subject"), thread->subject);
    payload.insert(QStringLiteral("lastMessageId"), textOrNull(thread->lastMessageId));
    payload.insert(QStringLiteral("references"), textOrNull(thread->references));
    payload.insert(QStringLiteral("body"), body);
    if (receiptId)
        payload.insert(QStringLiteral("receiptId"), *receiptId);
    PendingMailOperation operation = newOperation(PendingMailOperationType::sendReply, accountId, thread->id, payload);
    co_await enqueue(std::move(operation));
}

// Goes straight to Gmail and not through the outbox: the caller waits for the new folder, and a
// failure reaches it at once instead of being retried.
QCoro::Task<MailFolder> MailSyncEngine::createLabel(QString accountId, QString name)
{
    co_return co_await m_gmail.createLabel(accountId, name);
}

// ---- Running one operation

QCoro::Task<> MailSyncEngine::execute(PendingMailOperation operation)
{
    // Returning normally means that nothing is left to do for the operation, and throwing means it
    // did not go through. flushPending judges the outcome by this alone.
    switch (operation.type) {
    case PendingMailOperationType::archive:
    case PendingMailOperationType::restoreToInbox:
    case PendingMailOperationType::markRead:
    case PendingMailOperationType::markUnread:
    case PendingMailOperationType::modifyLabels:
        co_await executeThreadChange(operation);
        co_return;
    case PendingMailOperationType::blockSenderAndReportSpam: {
        const QString threadId = requireThreadId(operation);
        const QString sender = operation.payload.value(u"senderEmail").toString();
        try {
            co_await m_gmail.blockSenderAndReportSpam(operation.accountId, threadId, sender);
        } catch (const GmailServiceException& error) {
            // The filter comes first; a thread gone by the time it is reported leaves nothing to do.
            if (!isGone(error))
                throw;
        }
        co_return;
    }
    case PendingMailOperationType::sendMessage:
    case PendingMailOperationType::sendReply:
        co_await deliver(operation);
        co_return;
    }
}

QCoro::Task<> MailSyncEngine::executeThreadChange(PendingMailOperation operation)
{
    const QString threadId = requireThreadId(operation);
    const QString& account = operation.accountId;
    // Used by modifyLabels. The other types are queued with an empty payload, for which both lists
    // come out empty.
    const QStringList add = labelList(operation.payload, QStringLiteral("add"));
    const QStringList remove = labelList(operation.payload, QStringLiteral("remove"));
    try {
        switch (operation.type) {
        case PendingMailOperationType::archive:
            co_await m_gmail.archive(account, threadId);
            break;
        case PendingMailOperationType::restoreToInbox:
            co_await m_gmail.restoreToInbox(account, threadId);
            break;
        case PendingMailOperationType::markRead:
            co_await m_gmail.markRead(account, threadId);
            break;
        case PendingMailOperationType::markUnread:
            co_await m_gmail.markUnread(account, threadId);
            break;
        case PendingMailOperationType::modifyLabels:
            co_await m_gmail.modifyLabels(account, threadId, add, remove);
            break;
        // execute passes only the five types above, so this is not reached from there.
        default:
            break;
        }
    } catch (const GmailServiceException& error) {
        // A thread deleted elsewhere would otherwise hold the whole queue forever.
        if (!isGone(error))
            throw;
    }
}

// Sends in steps that leave a trace in the queued payload, so a later attempt takes up where the
// last one stopped: fix the Message-ID, create the draft, store its id, send it. An attempt that
// lost the answer to the creation finds the draft by its Message-ID; one that failed while sending
// goes straight to sendDraftOnce. Changing this order could leave a second draft or send the
// message twice.
QCoro::Task<> MailSyncEngine::deliver(PendingMailOperation operation)
{
    QPointer<MailSyncEngine> self(this);
    std::optional<QString> draftId = optionalText(operation.payload, kDraftIdKey);
    if (!draftId || draftId->isEmpty()) {
        // An empty stored id counts as none. It is cleared so that the test further down sees that
        // a draft is still needed.
        draftId.reset();
        std::optional<QString> messageId = optionalText(operation.payload, kMessageIdKey);
        if (messageId && !messageId->isEmpty()) {
            // An earlier attempt may have made the draft and lost Gmail's answer.
            draftId = co_await m_gmail.findDraft(operation.accountId, *messageId);
            if (!self)
                co_return;
        } else {
            messageId = newMessageId(operation.accountId);
            QJsonObject fixed;
            fixed.insert(kMessageIdKey, *messageId);
            // On disk before the draft exists, so that any later attempt can look for it.
            co_await updatePayload(operation.id, fixed);
            if (!self)
                co_return;
        }
        // Still empty after a search that found nothing. The draft is then created with the
        // Message-ID already on record, so a later search can find it.
        if (!draftId) {
            draftId = co_await createDraftFor(operation, *messageId);
            if (!self)
                co_return;
        }
        QJsonObject entries;
        entries.insert(kDraftIdKey, *draftId);
        // Written before the send. If Gmail sends the draft but the answer is lost, the next
        // attempt sends the same id, meets a 404 and counts the message as sent. The local
        // operation does not see this entry, as it is a copy; draftId carries the value on.
        co_await updatePayload(operation.id, entries);
        if (!self)
            co_return;
    }
    co_await sendDraftOnce(operation.accountId, *draftId);
    if (!self)
        co_return;
    // The composer's autosaved draft goes once the message is out; a stop
    // before this runs the operation again, which finds the message sent.
    const QJsonValue stored = operation.payload.value(u"draft");
    // A reply has no stored draft object, so it has no autosaved draft to remove.
    const std::optional<QString> autosaved =
        stored.isObject() ? optionalText(stored.toObject(), QStringLiteral("discardDraftId")) : std::nullopt;
    // The draft that was just sent is left alone when it is the autosaved one.
    if (autosaved && !autosaved->isEmpty() && *autosaved != *draftId) {
        try {
            co_await m_gmail.deleteDraft(operation.accountId, *autosaved);
        } catch (...) {
            // Left in Drafts at worst; never worth holding the queue for.
        }
    }
}

// Turns the queued payload back into a Gmail draft that carries the given Message-ID, and returns
// the draft's id. It stores nothing itself; deliver records the id.
QCoro::Task<QString> MailSyncEngine::createDraftFor(PendingMailOperation operation, QString messageId)
{
    const QJsonObject& p = operation.payload;
    if (operation.type == PendingMailOperationType::sendMessage) {
        const QJsonValue stored = p.value(u"draft");
        if (!stored.isObject())
            throw FormatException(QStringLiteral("The queued message has no draft."));
        const ComposeDraft draft = ComposeDraft::fromJson(stored.toObject());
        co_return co_await m_gmail.createDraft(operation.accountId, draft, true, messageId);
    }
    const QString threadId = requireThreadId(operation);
    // Rebuilds the thread from what sendReply stored. The three empty texts stand for values the
    // payload does not hold.
    auto thread = std::make_shared<MailThread>(threadId, p.value(u"sender").toString(),
                                               p.value(u"senderEmail").toString(),
                                               p.value(u"subject").toString(), QString(), QString(), QString());
    thread->lastMessageId = optionalText(p, QStringLiteral("lastMessageId"));
    thread->references = optionalText(p, QStringLiteral("references"));
    const QString body = p.value(u"body").toString();
    const std::optional<QString> receiptId = optionalText(p, QStringLiteral("receiptId"));
    co_return co_await m_gmail.createReplyDraft(operation.accountId, thread, body, receiptId, messageId);
}

QString MailSyncEngine::newMessageId(const QString& accountId)
{
    const qsizetype at = accountId.lastIndexOf(u'@');
    QString domain = at >= 0 ? accountId.mid(at + 1) : QString();
    // Only what a Message-ID may hold; the id is written into a header.
    domain.removeIf([](QChar c) { return !(c.isLetterOrNumber() || c == u'.' || c == u'-'); });
    if (domain.isEmpty())
        domain = QStringLiteral("localhost");
    // Id128 writes the UUID as 32 hex digits without braces or dashes. The random part makes each
    // call's id its own, which is what the search for a lost draft relies on.
    return QStringLiteral("<") + QUuid::createUuid().toString(QUuid::Id128) + u'@' + domain + u'>';
}

QCoro::Task<> MailSyncEngine::sendDraftOnce(QString accountId, QString draftId)
{
    try {
        co_await m_gmail.sendDraft(accountId, draftId);
    } catch (const GmailServiceException& error) {
        // The draft is gone because an earlier attempt sent it.
        if (!isGone(error))
            throw;
    }
}

// Merges the entries into the payload of the queued operation and saves the outbox; a key already
// there is overwritten and other keys stay. If the operation was replaced or removed during its
// run, nothing is written.
QCoro::Task<> MailSyncEngine::updatePayload(QString operationId, QJsonObject entries)
{
    const int index = indexOf(operationId);
    if (index < 0)
        co_return;
    QJsonObject payload = m_queue[index].payload;
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
        payload.insert(it.key(), it.value());
    m_queue[index] = m_queue[index].copyWith(std::nullopt, payload);
    // No member is touched after this wait, so no check for a destroyed engine is needed here.
    co_await persistOutbox();
}

// ---- Stand-ins for queued sends

QList<MailThreadPtr> MailSyncEngine::outgoingThreads(const QString& accountId) const
{
    QList<MailThreadPtr> threads;
    // Walks the queue from its tail, so the send queued last comes first in the list.
    for (auto it = m_queue.crbegin(); it != m_queue.crend(); ++it) {
        if (it->accountId != accountId)
            continue;
        if (it->type == PendingMailOperationType::sendMessage || it->type == PendingMailOperationType::sendReply)
            threads.append(outgoingThread(*it));
    }
    return threads;
}

MailThreadPtr MailSyncEngine::outgoingThread(const PendingMailOperation& operation) const
{
    const QJsonObject& p = operation.payload;
    QString recipient;
    QString subject;
    QString body;
    if (operation.type == PendingMailOperationType::sendReply) {
        recipient = p.value(u"senderEmail").toString();
        subject = QStringLiteral("Re: ") + p.value(u"subject").toString();
        body = p.value(u"body").toString();
    } else {
        // Read field by field: a damaged draft still shows as a row.
        const QJsonObject draft = p.value(u"draft").toObject();
        recipient = draft.value(u"to").toString().section(u',', 0, 0).trimmed();
        subject = draft.value(u"subject").toString();
        if (subject.isEmpty())
            subject = QStringLiteral("(No subject)");
        body = draft.value(u"body").toString();
    }
    // The count rises with each failed run, so 0 means that the first one is still waiting or
    // under way.
    const bool retrying = operation.attempts > 0;

    auto message = std::make_shared<MailMessage>(QStringLiteral("Me"), QString(), recipient, QStringLiteral("Now"),
                                                 body);
    message->isMine = true;
    // The prefix and the operation's id make a row id that stays the same through the retries and
    // is not a Gmail thread id.
    auto thread = std::make_shared<MailThread>(QStringLiteral("outgoing:") + operation.id,
                                               QStringLiteral("To: ") + recipient, recipient, subject, body, body,
                                               retrying ? QStringLiteral("Retrying") : QStringLiteral("Sending"),
                                               QList<MailMessagePtr>{message});
    thread->unread = false;
    thread->label = retrying ? QStringLiteral("retrying") : QStringLiteral("sending");
    thread->labelColor = (retrying ? MailColors::danger() : MailColors::lavender()).rgba();
    return thread;
}

// ---- Fetched and cached mail

void MailSyncEngine::pruneSettled()
{
    // Both users of the overlay call this first, so a settled change stops counting once it is
    // older than the window. An age of exactly the window still counts.
    const Timestamp now = m_clock.nowUtc();
    const qint64 window = std::chrono::microseconds(kSettledWindow).count();
    m_settledOperations.removeIf([&](QMap<QString, SettledOperation>::iterator entry) {
        return now.microsSinceEpoch() - entry.value().settledAt.microsSinceEpoch() > window;
    });
}

QList<PendingMailOperation> MailSyncEngine::overlayOperations() const
{
    QList<PendingMailOperation> operations;
    for (const SettledOperation& settled : m_settledOperations)
        operations.append(settled.operation);
    operations.append(m_queue);
    // Settled and queued changes come from two containers and have to be applied in the order they
    // were made: one created at 20 goes after one created at 10, wherever each is kept, and so has
    // the last word. The stable sort keeps queued changes with equal times in queue order.
    std::stable_sort(operations.begin(), operations.end(),
                     [](const PendingMailOperation& a, const PendingMailOperation& b) {
                         return a.createdAt < b.createdAt;
                     });
    return operations;
}

// Changes the thread in place, so everyone who shares the pointer sees it. Applying a change to a
// thread that already shows it alters nothing, which is why settled changes can be laid over a
// page that may or may not contain them.
void MailSyncEngine::applyOverlay(MailThread& thread, const PendingMailOperation& operation)
{
    switch (operation.type) {
    case PendingMailOperationType::archive:
    case PendingMailOperationType::blockSenderAndReportSpam:
        thread.archived = true;
        break;
    case PendingMailOperationType::restoreToInbox:
        thread.archived = false;
        break;
    case PendingMailOperationType::markRead:
        thread.unread = false;
        break;
    case PendingMailOperationType::markUnread:
        thread.unread = true;
        break;
    case PendingMailOperationType::modifyLabels:
        // Additions come before removals, so an id in both lists ends up removed.
        for (const QString& id : labelList(operation.payload, QStringLiteral("add")))
            thread.labelIds.insert(id);
        for (const QString& id : labelList(operation.payload, QStringLiteral("remove")))
            thread.labelIds.remove(id);
        break;
    // Sends alter no existing thread; outgoingThreads shows them as rows of their own.
    case PendingMailOperationType::sendMessage:
    case PendingMailOperationType::sendReply:
        break;
    }
}

// Marks the threads of blocked senders as archived and leaves them in the list. Both callers run
// it after the overlay, so a queued move to the Inbox does not bring such a thread back.
void MailSyncEngine::applyBlockedSenders(MailAccount& account) const
{
    const auto it = m_blockedSenders.constFind(account.id);
    if (it == m_blockedSenders.constEnd() || it->isEmpty())
        return;
    for (const MailThreadPtr& thread : account.threads) {
        if (it->contains(normalisedAddress(thread->senderEmail)))
            thread->archived = true;
    }
}

namespace {

MailThreadPtr findThread(const QList<MailThreadPtr>& threads, const QString& id)
{
    for (const MailThreadPtr& thread : threads) {
        if (thread->id == id)
            return thread;
    }
    return nullptr;
}

}  // namespace

// Lays the changes that are queued or settled a short while ago over a freshly fetched page, so
// that Gmail's older view does not undo them on screen. If the engine goes away during a wait, the
// account comes back as it was received.
QCoro::Task<MailAccount> MailSyncEngine::reconcileRemoteAccount(MailAccount account)
{
    QPointer<MailSyncEngine> self(this);
    co_await initialize();
    if (!self)
        co_return account;
    pruneSettled();
    QList<PendingMailOperation> operations = overlayOperations();
    operations.removeIf([&](const PendingMailOperation& op) { return op.accountId != account.id; });

    if (!operations.isEmpty()) {
        // The cached page serves restores alone, which may need a thread that the fetched page
        // lacks; without changes for this account it is not read.
        const std::optional<MailAccount> cached = co_await m_store.loadAccount(account.id, account.selectedFolderId);
        if (!self)
            co_return account;
        QSet<QString> ids;
        for (const MailThreadPtr& thread : account.threads)
            ids.insert(thread->id);
        for (const PendingMailOperation& operation : operations) {
            if (!operation.threadId)
                continue;
            MailThreadPtr thread = findThread(account.threads, *operation.threadId);
            // A thread moved back to the Inbox may be missing from the fetched Inbox page. It is
            // then taken from the cached one and put on top. If the cache lacks it too, the change
            // has nothing to act on and is skipped.
            if (!thread && operation.type == PendingMailOperationType::restoreToInbox
                && account.selectedFolderId == kInbox && cached) {
                thread = findThread(cached->threads, *operation.threadId);
                if (thread && !ids.contains(thread->id)) {
                    ids.insert(thread->id);
                    account.threads.prepend(thread);
                }
            }
            if (thread)
                applyOverlay(*thread, operation);
        }
    }
    // Outside the condition above, because the block list applies to a page even when no change is
    // queued.
    applyBlockedSenders(account);
    co_return account;
}

// The counterpart for cached pages. It does not wait, so an outbox that is not loaded yet counts
// as empty, and it adds no threads: a change whose thread is not in the page is skipped.
QList<MailAccount> MailSyncEngine::applyPendingToCached(QList<MailAccount> accounts)
{
    pruneSettled();
    for (const PendingMailOperation& operation : overlayOperations()) {
        if (!operation.threadId)
            continue;
        // A const account is enough, since the threads are shared objects that are changed through
        // their pointers.
        for (const MailAccount& account : accounts) {
            if (account.id != operation.accountId)
                continue;
            if (const MailThreadPtr thread = findThread(account.threads, *operation.threadId))
                applyOverlay(*thread, operation);
            break;
        }
    }
    for (MailAccount& account : accounts)
        applyBlockedSenders(account);
    return accounts;
}

// This and the cache methods below pass straight through to the store without any overlay; pending
// changes get onto these rows through applyPendingToCached.
QCoro::Task<QList<MailAccount>> MailSyncEngine::loadCachedAccounts(std::function<void(QList<MailAccount>)> firstRows)
{
    co_return co_await m_store.loadAccounts(std::move(firstRows));
}

QCoro::Task<std::optional<MailAccount>> MailSyncEngine::loadCachedAccount(QString accountId, QString folderId)
{
    co_return co_await m_store.loadAccount(accountId, folderId);
}

QCoro::Task<std::optional<MailAccount>> MailSyncEngine::loadCachedFirstRows(QString accountId, QString folderId)
{
    co_return co_await m_store.loadAccountFirstRows(accountId, folderId);
}

QCoro::Task<std::optional<QList<MailThreadPtr>>> MailSyncEngine::loadCachedRest(
    std::shared_ptr<const CachedPageRest> rest)
{
    co_return co_await m_store.loadCachedRest(std::move(rest));
}

QCoro::Task<> MailSyncEngine::cacheAccounts(QList<MailAccount> accounts)
{
    co_await m_store.saveAccounts(accounts);
}

QCoro::Task<> MailSyncEngine::cacheAccountSnapshot(MailAccount account)
{
    co_await m_store.saveAccountSnapshot(account);
}

// Forgets the account in memory first and on disk afterwards. The queue entries go before anything
// waits, so a run that is busy with one of them no longer finds its id and neither settles nor
// counts it.
QCoro::Task<> MailSyncEngine::removeAccount(QString accountId)
{
    QPointer<MailSyncEngine> self(this);
    m_queue.removeIf([&](const PendingMailOperation& op) { return op.accountId == accountId; });
    m_blockedSenders.remove(accountId);

    auto cacheWrite = m_store.removeAccount(accountId);
    // These two are tried again while they fail, like every other save.
    auto outboxWrite = persistOutbox();
    // All three writes are started before the first is awaited, so a failure of the cache removal
    // does not keep the other two from being written.
    auto blockedWrite = persistBlockedSenders();
    // Each task is awaited in a try of its own, so all of them have ended before an error goes to
    // the caller. The first error is the one thrown.
    std::exception_ptr firstError;
    try {
        co_await std::move(cacheWrite);
    } catch (...) {
        firstError = std::current_exception();
    }
    try {
        co_await std::move(outboxWrite);
    } catch (...) {
        if (!firstError)
            firstError = std::current_exception();
    }
    try {
        co_await std::move(blockedWrite);
    } catch (...) {
        if (!firstError)
            firstError = std::current_exception();
    }
    if (firstError)
        std::rethrow_exception(firstError);
    if (self)
        emit changed();
}
