/*
 * Holds one waiting request of each kind and opens them over the first screen once the app is
 * ready. The receive methods fill a slot and schedule a drain; the drain empties the slots in a
 * fixed order and awaits each opening before it takes the next. State, controller, calendar and
 * widgets can change or vanish during an await, so the code looks them up or tests them again
 * afterwards. Everything relies on running on one event loop, with m_draining keeping two drains
 * from overlapping.
 */
#include "shell/platform_intents.h"

#include "calendar/calendar_controller.h"
#include "calendar/calendar_screen_seams.h"
#include "controller/mail_controller.h"
#include "google/gmail_service.h"
#include "inbox/inbox_screen.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "reader/thread_screen.h"
#include "shell/mail_app_state.h"
#include "widgets/mail_screen_seams.h"
#include "widgets/navigator.h"

#include <QTimer>

namespace {

// In seconds, the unit addSecs takes.
constexpr qint64 kDay = 24 * 60 * 60;

MailThreadPtr threadIn(const MailAccount& account, const QString& threadId)
{
    for (const MailThreadPtr& thread : account.threads)
        if (thread->id == threadId)
            return thread;
    return nullptr;
}

}  // namespace

PlatformIntents::PlatformIntents(MailAppState& state, Navigator* navigator, std::function<QWidget*()> screen,
                                 QObject* parent)
    : QObject(parent), m_state(state), m_navigator(navigator), m_screen(std::move(screen))
{
}

// Replaces a mailto still waiting. One that arrives while a drain is busy with an earlier kind is
// still taken by that same drain.
void PlatformIntents::receiveMailto(ComposeDraft draft)
{
    m_pendingMailto = std::move(draft);
    schedulePlatformIntentDrain();
}

void PlatformIntents::receiveNotificationTap(RemoteMailNotification notification)
{
    m_pendingNotification = std::move(notification);
    schedulePlatformIntentDrain();
}

void PlatformIntents::receiveMeetingTap(MeetingNotificationTap tap)
{
    m_pendingMeetingTap = std::move(tap);
    schedulePlatformIntentDrain();
}

void PlatformIntents::receiveComposerToReopen(std::function<QCoro::Task<>(QWidget*)> open)
{
    m_pendingReopen = std::move(open);
    schedulePlatformIntentDrain();
}

void PlatformIntents::schedulePlatformIntentDrain()
{
    if (m_navigator)
        m_navigator->update();
    // A zero timer runs once the frame asked for above has been painted.
    QPointer<PlatformIntents> self(this);
    // Several requests in a row start several timers; the later ones find a drain running or
    // nothing left to take, and end without effect.
    QTimer::singleShot(0, this, [self] {
        if (self)
            fireAndForget(self->drainPlatformIntents(), QStringLiteral("Could not open the request"));
    });
}

QCoro::Task<> PlatformIntents::drainPlatformIntents()
{
    // Requests stay in their slots here and no retry is set up, so schedulePlatformIntentDrain has
    // to be called again once the phase is ready and a controller is installed.
    if (m_draining || m_state.phase() != AppPhase::ready || !m_state.controller())
        co_return;
    if (!m_navigator) {
        schedulePlatformIntentDrain();
        co_return;
    }
    QPointer<PlatformIntents> self(this);
    m_draining = true;
    try {
        if (m_pendingNotification) {
            // Emptied before the await, so a request that fails is not repeated and a newer one
            // arriving meanwhile keeps its place in the slot.
            RemoteMailNotification notification = *std::exchange(m_pendingNotification, std::nullopt);
            auto opening = openNotificationThread(std::move(notification));
            co_await opening;
            if (!self)
                co_return;
        }
        if (m_pendingMeetingTap) {
            MeetingNotificationTap tap = *std::exchange(m_pendingMeetingTap, std::nullopt);
            auto opening = openMeetingNotification(std::move(tap));
            co_await opening;
            if (!self)
                co_return;
        }
        if (m_pendingReopen) {
            // The local copy keeps the callable and its captures alive for as long as the
            // coroutine it starts is awaited.
            const auto open = std::exchange(m_pendingReopen, nullptr);
            if (QWidget* context = m_screen ? m_screen() : nullptr) {
                auto opening = open(context);
                co_await opening;
                if (!self)
                    co_return;
            }
        }
        if (m_pendingMailto) {
            ComposeDraft draft = *std::exchange(m_pendingMailto, std::nullopt);
            auto composing = openComposer(std::move(draft));
            co_await composing;
            if (!self)
                co_return;
        }
    } catch (...) {
        // What was not taken yet stays for a later drain.
        if (self)
            m_draining = false;
        // Passes the failure on to the fireAndForget call that started the drain; the flag is
        // already reset, so a later drain can run.
        throw;
    }
    m_draining = false;
    // Catches requests whose turn had passed, such as a notification tapped while the composer was
    // being opened.
    if (anyPending())
        schedulePlatformIntentDrain();
}

QCoro::Task<> PlatformIntents::openNotificationThread(RemoteMailNotification notification)
{
    QPointer<PlatformIntents> self(this);
    MailController* controller = m_state.controller();
    if (!controller)
        co_return;
    int index = -1;
    for (int i = 0; i < controller->accounts().size(); ++i) {
        if (controller->accounts().at(i).email.compare(notification.accountEmail, Qt::CaseInsensitive) == 0) {
            index = i;
            break;
        }
    }
    // A tap for an account the controller does not hold ends here, with the active account
    // unchanged.
    if (index < 0)
        co_return;
    // Switching comes first, because the lookup below and the background sync both work on the
    // active account.
    controller->switchAccount(index);
    MailThreadPtr thread = threadIn(controller->activeAccount(), notification.threadId);
    if (!thread) {
        // Copied, since the controller may be replaced while the thread loads.
        const QString accountId = controller->activeAccount().id;
        bool loaded = false;
        try {
            auto loading = m_state.gmail().loadThread(accountId, notification.threadId);
            MailThreadPtr fetched = co_await loading;
            if (!self)
                co_return;
            // Looks the controller up again after the await. Without one, or with a null result,
            // loaded stays false and the sync below gets its try, just as after an exception.
            if (MailController* now = m_state.controller(); now && fetched) {
                now->prependThread(accountId, fetched);
                thread = fetched;
                loaded = true;
            }
        } catch (...) {
            // Not on the server either, for now: a reload may bring it.
        }
        if (!self)
            co_return;
        if (!loaded) {
            auto syncing = m_state.syncActiveAccountInBackground();
            co_await syncing;
            if (!self)
                co_return;
            if (MailController* now = m_state.controller())
                thread = threadIn(now->activeAccount(), notification.threadId);
        }
    }
    // The sync may also have outlived the controller, so the pointer from the start of the method
    // is not used again.
    MailController* now = m_state.controller();
    if (!thread || !now || !m_navigator)
        co_return;
    now->markRead(thread);
    // Closes whatever lies over the first screen, so that the thread opens directly on top of it.
    m_navigator->popToFirst();
    // The thread screen gets what the reader needs, not the inbox's own
    // search, prerendering, full-thread loading, compose and contacts.
    InboxScreenInputs inputs = m_state.inboxInputs();
    inputs.sendMessage = {};
    inputs.scheduleSend = {};
    inputs.loadContacts = {};
    inputs.saveDraft = {};
    inputs.deleteDraft = {};
    inputs.findDraft = {};
    inputs.prerenderThread = {};
    inputs.loadFullThread = {};
    inputs.searchThreads = {};
    inputs.storedThreads = {};
    ThreadOpenRequest request;
    request.thread = thread;
    request.inputs = std::move(inputs);
    // The inbox's reader (the phone form brings its own), else the thread screen.
    auto* inbox = qobject_cast<InboxScreen*>(m_screen ? m_screen() : nullptr);
    // A first screen that is not an InboxScreen makes the cast give null, which leads to the
    // standard thread screen as well.
    QWidget* page = inbox && inbox->seams().buildReader ? inbox->seams().buildReader(request)
                                                        : InboxScreen::buildThreadScreen(request);
    if (page)
        m_navigator->push(page);
}

QCoro::Task<> PlatformIntents::openMeetingNotification(MeetingNotificationTap tap)
{
    QPointer<PlatformIntents> self(this);
    QPointer<CalendarController> calendar = m_state.calendar();
    QPointer<QWidget> context = m_screen ? m_screen() : nullptr;
    if (!calendar || !context)
        co_return;
    const Timestamp now = m_state.clock().now();
    // The window reaches from one day back to four days ahead: at noon on Wednesday, from Tuesday
    // noon to Sunday noon. A meeting outside it is not found, and the tap opens nothing.
    const Timestamp from = now.addSecs(-kDay);
    const Timestamp to = now.addSecs(4 * kDay);
    auto loading = calendar->ensureLoaded(from, to);
    co_await loading;
    if (!self || !calendar)
        co_return;
    std::optional<CalendarEvent> found;
    for (const CalendarEventPtr& event : calendar->eventsBetween(from, to)) {
        // Both parts must match, so an event with the same id under another account is passed
        // over.
        if (event->id == tap.eventId && event->accountEmail.compare(tap.accountEmail, Qt::CaseInsensitive) == 0) {
            // Copies the event itself, which leaves the details independent of the calendar's
            // list.
            found = *event;
            break;
        }
    }
    const auto show = calendarScreenSeams().showEventDetails;
    // The context is tested again because the screen may have been destroyed while the events
    // loaded.
    if (!found || !context || !show)
        co_return;
    auto showing = show(context, calendar, std::move(*found));
    co_await showing;
}

QCoro::Task<> PlatformIntents::openComposer(ComposeDraft draft)
{
    const auto show = mailScreenSeams().showComposer;
    MailController* controller = m_state.controller();
    QWidget* context = m_screen ? m_screen() : nullptr;
    if (!show || !controller || !context)
        co_return;
    std::vector<QCoro::Task<ComposeAttachment>> none;
    // Composes from the account active now, with no attachments loading. If the same drain has
    // just opened a notification, that is the account it switched to.
    auto composing = show(context, controller->activeAccount(), std::move(draft), std::move(none));
    co_await composing;
}
