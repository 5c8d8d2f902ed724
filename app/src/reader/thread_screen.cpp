/*
 * Runs the screen of one open conversation: it fills a desktop or phone reader, moves between
 * threads, keeps the scroll position and reports a result on closing. Changes go through
 * scheduleRebuild, which merges requests into one rebuild. That takes the controller's live
 * thread, starts loading the rest of a partial one, refreshes the card keys and gives the reader
 * its new content. Scrolling to a card waits for a later event loop pass, since the card may not
 * exist yet. Callbacks from cards and readers hold a QPointer, as they can outlast the screen.
 */
#include "reader/thread_screen.h"

#include "calendar/calendar_controller.h"
#include "calendar/invite_card.h"
#include "controller/mail_controller.h"
#include "google/read_receipts.h"
#include "platform/async.h"
#include "platform/form_factor.h"
#include "reader/attachments/attachment_strip.h"
#include "reader/collapsed_message.h"
#include "reader/desktop_reader.h"
#include "reader/draft_card.h"
#include "reader/mail_fact_bar.h"
#include "reader/partial_email_notice.h"
#include "reader/phone/phone_action_bar.h"
#include "reader/phone/phone_reader.h"
#include "reader/reader_message.h"
#include "storage/phone_reader_actions.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/clock_animation.h"
#include "widgets/navigator.h"
#include "widgets/toast_host.h"

#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

using namespace std::chrono_literals;

ThreadScreen::ThreadScreen(ThreadScreenConfig config, QWidget* parent)
    : QWidget(parent), m_config(std::move(config)), m_current(m_config.thread)
{
    setObjectName(QStringLiteral("threadScreen"));
    setAccessibleName(QStringLiteral("Thread shortcuts"));
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, MailColors::background());
    p.setColor(QPalette::WindowText, MailColors::text());
    setPalette(p);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (isPhoneForm()) {
        m_phoneReader = new PhoneReader(
            m_config.services.controller ? m_config.services.controller->clock() : Clock::system(), this);
        // A scroll area with focus would use the arrow and page keys itself before the screen
        // could see them.
        m_phoneReader->scrollArea()->setFocusPolicy(Qt::NoFocus);
        QPointer<ThreadScreen> self(this);
        m_phoneReader->setOnSwipeBack([self] {
            if (self)
                self->closeWithoutResult();
        });
        layout->addWidget(m_phoneReader, 1);
        m_actionBar = new PhoneActionBar(this);
        layout->addWidget(m_actionBar);
        m_scroll = m_phoneReader->scrollArea();
        // The bar follows the user's arrangement as it changes.
        if (m_config.services.phoneReaderActions)
            connect(m_config.services.phoneReaderActions, &PhoneReaderActions::changed, this,
                    &ThreadScreen::scheduleRebuild);
    } else {
        m_reader = new DesktopReader(this);
        m_reader->scrollArea()->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(m_reader);
        m_scroll = m_reader->scrollArea();
    }

    if (m_config.services.controller)
        connect(m_config.services.controller.data(), &MailController::changed, this, &ThreadScreen::scheduleRebuild);
    // The range changes whenever the content's height does, for example when a card finishes
    // loading; that is the cue to put the followed position right again.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, &ThreadScreen::scrollMetricsChanged);

    rebuild();
    jumpToLatest();
    QPointer<ThreadScreen> self(this);
    afterFrame([self] {
        if (!self)
            return;
        self->prerenderNeighbours();
        // With both flags set the box opens as reply-all, because only startReplyAll is passed on.
        if (self->m_config.startReply || self->m_config.startReplyAll)
            self->openReply(self->m_config.startReplyAll);
    });
    fireAndForget(restoreTypedReply(m_current), QStringLiteral("Restoring the reply failed"));
}

ThreadScreen::~ThreadScreen() = default;

MailController& ThreadScreen::controller() const
{
    // Needs a controller: callers that can run without one must test for it first.
    return *m_config.services.controller;
}

void ThreadScreen::afterFrame(std::function<void()> then)
{
    // With the screen as the timer's context, a pending call is dropped when the screen is
    // destroyed.
    QTimer::singleShot(0, this, std::move(then));
}

void ThreadScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}

// ------------------------------------------------------------------ list

QList<MailThreadPtr> ThreadScreen::list() const
{
    // A list supplied by the configuration takes precedence over the controller's visible threads.
    if (m_config.threads)
        return m_config.threads();
    return m_config.services.controller ? controller().visibleThreads() : QList<MailThreadPtr>();
}

QList<MailThreadPtr> ThreadScreen::threads() const
{
    return list();
}

int ThreadScreen::indexOf(const MailThreadPtr& thread) const
{
    if (!thread)
        return -1;
    if (!m_config.threads && m_config.services.controller)
        return controller().indexOfVisible(thread->id);
    // Compares ids, not pointers, because a reload may have put another object for the same thread
    // in the list.
    const QList<MailThreadPtr> all = list();
    for (qsizetype i = 0; i < all.size(); ++i)
        if (all.at(i)->id == thread->id)
            return int(i);
    return -1;
}

int ThreadScreen::latestIndex() const
{
    // Drafts don't count: for a mail, a mail and a draft the result is 1. A thread of drafts alone
    // gives -1, which messageWidget answers with null.
    const auto& messages = m_current->messages;
    for (qsizetype i = messages.size() - 1; i >= 0; --i)
        if (!messages.at(i)->isDraft)
            return int(i);
    return -1;
}

QWidget* ThreadScreen::messageWidget(int index) const
{
    if (index < 0 || index >= m_current->messages.size())
        return nullptr;
    // The lookup works only while the key is built exactly as it was for the item, including its
    // generation and collapsed suffix.
    return m_phoneReader ? m_phoneReader->item(messageKey(index)) : m_reader->item(messageKey(index));
}

// ------------------------------------------------------------------ rebuild

void ThreadScreen::scheduleRebuild()
{
    // However many changes arrive before the timer fires, they lead to one rebuild.
    if (m_rebuildScheduled)
        return;
    m_rebuildScheduled = true;
    QTimer::singleShot(0, this, &ThreadScreen::rebuild);
}

void ThreadScreen::rebuild()
{
    // Cleared first, so that a change reported during this rebuild can schedule the next one.
    m_rebuildScheduled = false;
    if (!m_config.services.controller)
        return;
    m_current = controller().live(m_current);
    fillIfPartial();
    // Must come before the cards are listed, since messageKey reads the generations set here.
    refreshMessageKeys();
    rebuildMessages();
    emit rebuilt();
}

QString ThreadScreen::messageKey(int index) const
{
    // Thread "t", index 2, generation 3 and collapsed give "t-2-g3-collapsed"; generation 0 adds
    // nothing. Expanding a message thus changes its key, and the reader gets a different item.
    const bool collapsed = isCollapsed(index);
    // The table may still belong to another thread or be shorter than the message list; generation
    // 0 stands in then.
    const int generation = m_keyedThreadId == m_current->id && index < m_keyedMessages.size()
                               ? m_keyedMessages.at(index).generation
                               : 0;
    return m_current->id + QLatin1Char('-') + QString::number(index)
        + (generation > 0 ? QStringLiteral("-g") + QString::number(generation) : QString())
        + (collapsed ? QStringLiteral("-collapsed") : QString());
}

namespace {

// Whether a card built for `a` shows `b` as it is (a reload often brings equal copies).
bool showsSame(const MailMessage& a, const MailMessage& b)
{
    const auto sameAttachments = [&] {
        if (a.attachments.size() != b.attachments.size())
            return false;
        for (qsizetype i = 0; i < a.attachments.size(); ++i)
            if (a.attachments.at(i).toJson() != b.attachments.at(i).toJson())
                return false;
        return true;
    };
    const auto sameInvite = [&] {
        // Once both sides are known to agree on having an invite, testing a.invite is enough
        // before reading b's.
        return a.invite.has_value() == b.invite.has_value() && (!a.invite || a.invite->toJson() == b.invite->toJson());
    };
    // Any field a card depends on has to be compared here: a difference missed by this test would
    // leave the old card on screen after a reload.
    return a.sender == b.sender && a.senderEmail == b.senderEmail && a.recipients == b.recipients
           && a.dmarcPass == b.dmarcPass && a.sentAt == b.sentAt && a.receiptId == b.receiptId
           && a.gmailId == b.gmailId && a.isDraft == b.isDraft && a.to == b.to && a.cc == b.cc && a.bcc == b.bcc
           && a.sameBodies(b) && a.isMine == b.isMine && a.isNew == b.isNew
           && a.storedTimeLabel() == b.storedTimeLabel() && sameAttachments() && sameInvite();
}

}  // namespace

void ThreadScreen::refreshMessageKeys()
{
    // A card shows the message object it was built with: when a load replaces
    // the message at an index by a different one (headers-only copy → full
    // message), its key changes so the card is built again from the new object.
    if (m_keyedThreadId != m_current->id) {
        // Messages of different threads must not be compared by index, so the table starts afresh.
        m_keyedThreadId = m_current->id;
        m_keyedMessages.clear();
    }
    const QList<MailMessagePtr>& messages = m_current->messages;
    m_keyedMessages.resize(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i) {
        KeyedMessage& keyed = m_keyedMessages[i];
        const MailMessagePtr& message = messages.at(i);
        if (keyed.message == message)
            continue;
        // A new slot has no message to compare and keeps generation 0. An equal copy keeps its
        // key, so the card isn't rebuilt for nothing. The counter is shared by all slots and never
        // reset here, so a replaced message gets a key that wasn't used before.
        if (keyed.message && !showsSame(*keyed.message, *message))
            keyed.generation = ++m_keyGeneration;
        // Stored for equal copies as well, so the next load is compared with the newest object.
        keyed.message = message;
    }
}

bool ThreadScreen::isCollapsed(int index) const
{
    const MailMessage& m = *m_current->messages.at(index);
    // Only a read message that isn't the latest, isn't a draft and hasn't been opened by the user
    // is collapsed.
    return !m_expanded.contains(index) && !m.isDraft && index != latestIndex() && !m.isNew;
}

void ThreadScreen::rebuildMessages()
{
    const QList<MailThreadPtr> all = list();
    const int index = indexOf(m_current);
    if (m_phoneReader) {
        buildPhoneReader(m_current);
        buildPhoneActionBar(all, index);
        return;
    }
    QPointer<ThreadScreen> self(this);
    // Wraps a method without arguments into a callback that does nothing once the screen is gone.
    const auto op = [self](void (ThreadScreen::*method)()) -> std::function<void()> {
        return [self, method] {
            if (self)
                (self.data()->*method)();
        };
    };
    DesktopReaderInputs in;
    in.thread = m_current;
    in.backLabel = controller().activeAccount().selectedFolder().name;
    // A thread that is no longer in the list has index -1 and gets neither a next nor a previous
    // one.
    if (index >= 0 && index < all.size() - 1)
        in.nextThread = all.at(index + 1);
    in.back = op(&ThreadScreen::closeWithoutResult);
    in.archive = [self] {
        if (self)
            self->archive();
    };
    // The snooze and filter callbacks stay empty when their service is missing.
    if (m_config.services.scheduleReminder)
        in.snooze = [self] {
            if (self)
                fireAndForget(self->openReminder(), QStringLiteral("Snooze failed"));
        };
    in.markUnread = op(&ThreadScreen::markUnread);
    if (m_config.services.createFilter)
        in.createFilter = [self] {
            if (self)
                fireAndForget(self->openCreateFilter(), QStringLiteral("Create filter failed"));
        };
    if (index > 0)
        in.previous = [self] {
            if (self)
                self->moveThread(-1);
        };
    if (index >= 0 && index < all.size() - 1)
        in.next = [self] {
            if (self)
                self->moveThread(1);
        };
    in.reply = [self] {
        if (self)
            self->openReply(false);
    };
    in.forward = [self] {
        if (self)
            fireAndForget(self->forward(), QStringLiteral("Forward failed"));
    };
    m_reader->setInputs(in);

    // First of two passes: the reader gets its callback, which sets the flag and rebuilds, and
    // that second rebuild goes on to the cards below.
    if (!m_showMessages) {
        // The subject first; the cards come one frame later.
        m_reader->setShowMessages(false, [self] {
            if (!self)
                return;
            self->m_showMessages = true;
            self->rebuild();
        });
        return;
    }
    QList<ReaderItem> items;
    const MailThreadPtr thread = m_current;
    const int latest = latestIndex();
    const ReaderCardParts parts = cardParts(false);
    for (qsizetype i = 0; i < thread->messages.size(); ++i)
        appendMessageAt(items, thread, int(i), latest, false, parts);
    m_reader->setShowMessages(true, {});
    m_reader->setItems(items);
}

void ThreadScreen::appendMessageAt(QList<ReaderItem>& items, const MailThreadPtr& thread, int at, int latest,
                                   bool phone, const ReaderCardParts& parts)
{
    QPointer<ThreadScreen> self(this);
    const MailMessagePtr message = thread->messages.at(at);
    if (message->isDraft) {
        // The draft in the reply box, and empty drafts (removed in the
        // background), are not drawn.
        if (message == m_editingDraft)
            return;
        if (message->body().trimmed().isEmpty() && message->attachments.isEmpty()) {
            fireAndForget(cleanUpEmptyDraft(thread, message), QStringLiteral("Removing an empty draft failed"));
            return;
        }
        std::function<void()> edit;
        if (m_config.services.saveDraft)
            edit = [self, message] {
                if (self)
                    self->editDraft(message);
            };
        std::function<void()> discard;
        // Discarding takes both services, one to find the stored draft and one to delete it; with
        // either missing the card gets an empty callback.
        if (m_config.services.findDraft && m_config.services.deleteDraft)
            discard = [self, thread, message] {
                if (self)
                    fireAndForget(self->discardDraftMessage(thread, message),
                                  QStringLiteral("Discarding a draft failed"));
            };
        items.append({thread->id + u'-' + QString::number(at) + QStringLiteral("-draft"),
                      [message, edit, discard] { return new DraftCard(message, edit, discard); }});
        return;
    }
    if (isCollapsed(at)) {
        // Items carry a function that builds the widget, not the widget. It may run after this
        // method has returned, so it captures by value.
        items.append({messageKey(at), [self, message, at, phone] {
                          return new CollapsedMessage(
                              message,
                              [self, at] {
                                  if (self)
                                      self->expandMessage(at);
                              },
                              nullptr, Clock::system(), phone);
                      }});
    } else {
        const QPointer<CalendarController> calendar = m_config.services.calendar;
        const QString accountId = controller().accountOf(thread).id;
        // The account badge is given only in the unified view, where threads of several accounts
        // can stand side by side.
        const std::optional<MailAccount> badge = controller().showsUnified()
                                                     ? std::optional<MailAccount>(controller().accountOf(thread))
                                                     : std::nullopt;
        QPointer<ReadReceipts> receipts = m_config.services.readReceipts;
        items.append({messageKey(at), [message, parts, badge, thread, calendar, accountId, phone, receipts] {
                          QWidget* invite = nullptr;
                          // The invite panel needs a calendar and a request from somebody else;
                          // the user's own invitations get none.
                          if (calendar && message->invite && message->invite->isRequest() && !message->isMine)
                              invite = new InviteMessagePanel(thread, message, accountId, calendar);
                          return new ReaderMessage(message, parts, receipts.data(), badge, invite, nullptr,
                                                   Clock::system(), phone);
                      }});
    }
    if (at == latest && thread->partial && m_config.services.loadFullThread) {
        const bool failed = m_fillFailed.contains(thread->id);
        // Failure is part of the key, so the notice is built again when loading fails or is
        // retried.
        items.append({thread->id + (failed ? QStringLiteral("-partial-failed") : QStringLiteral("-partial")),
                      [self, failed] {
                          return new PartialEmailNotice(failed, [self] {
                              if (self)
                                  self->retryFill();
                          });
                      }});
    }
}

ReaderCardParts ThreadScreen::cardParts(bool phone) const
{
    ReaderCardParts parts;
    const AttachmentDownload download = m_config.services.downloadAttachment;
    // The strip's builder keeps its own copy of the download function and doesn't depend on the
    // screen.
    if (download)
        parts.attachmentStrip = [download](QList<MailAttachment> attachments, QWidget* parent) -> QWidget* {
            return new AttachmentStrip(std::move(attachments), download, parent);
        };
    parts.factBar = [phone](const MailFact& fact, QWidget* parent) -> QWidget* {
        return new MailFactBar(fact, phone, parent);
    };
    // Runs after the built-in parts are set, so the hook finds them in place.
    if (cardPartsHook())
        cardPartsHook()(parts, m_config);
    return parts;
}

ThreadScreen::CardPartsHook& ThreadScreen::cardPartsHook()
{
    // One hook for the whole process: assigning through the returned reference affects every
    // screen that builds cards afterwards.
    static CardPartsHook hook;
    return hook;
}

void ThreadScreen::expandMessage(int index)
{
    // Holds positions, not messages, which is why showThread clears the set.
    m_expanded.insert(index);
    scheduleRebuild();
}

// ------------------------------------------------------------------ partial threads

void ThreadScreen::fillIfPartial()
{
    const MailThreadPtr thread = m_current;
    // Each rebuild comes through here, so the set of requested ids keeps a thread from being
    // loaded again and again while it is still partial.
    if (!thread->partial || !m_config.services.loadFullThread || m_fillRequested.contains(thread->id))
        return;
    m_fillRequested.insert(thread->id);
    fireAndForget(fill(thread), QStringLiteral("Could not load the whole conversation"));
}

QCoro::Task<> ThreadScreen::fill(MailThreadPtr thread)
{
    // Taken before the first suspension, since `this` may be gone when the coroutine resumes.
    QPointer<ThreadScreen> self(this);
    // A local copy, so the function outlives the screen's configuration while the load is running.
    auto load = m_config.services.loadFullThread;
    try {
        auto loading = load(thread);
        const MailThreadPtr full = co_await loading;
        // The thread is shared with the controller: fill it even when the screen has gone.
        thread->fillFrom(*full);
        if (self)
            self->m_fillFailed.remove(thread->id);
    } catch (...) {
        debugCurrentFailure(QStringLiteral("Could not load the whole conversation: "));
        // Remembering the failure makes the next rebuild show the notice with its retry; the id
        // stays in m_fillRequested, so nothing is retried unasked.
        if (self)
            self->m_fillFailed.insert(thread->id);
    }
    if (self)
        self->scheduleRebuild();
}

void ThreadScreen::retryFill()
{
    // Both marks have to go: the first lets fillIfPartial load again, the second brings back the
    // plain partial notice in the meantime.
    m_fillRequested.remove(m_current->id);
    m_fillFailed.remove(m_current->id);
    scheduleRebuild();
}

// ------------------------------------------------------------------ navigation

void ThreadScreen::moveThread(int delta)
{
    const QList<MailThreadPtr> all = list();
    const int index = indexOf(m_current);
    if (index < 0 || all.isEmpty())
        return;
    // At either end the clamp returns the same index, as 0 - 1 becomes 0, and nothing is reloaded.
    const int next = std::clamp(index + delta, 0, int(all.size()) - 1);
    if (next != index)
        showThread(all.at(next));
}

void ThreadScreen::showThread(MailThreadPtr thread)
{
    controller().markRead(thread);
    m_current = thread;
    // The old thread's state is cleared before the rebuild, which reads the edited draft and the
    // expanded positions to choose the cards.
    m_replyOpen = false;
    m_editingDraft.reset();
    if (m_reader)
        m_reader->setInlineReply(nullptr);
    m_expanded.clear();
    // Sends the new thread through the two passes again, subject first and cards after.
    m_showMessages = false;
    rebuild();
    emit currentThreadChanged(thread);
    fireAndForget(restoreTypedReply(thread), QStringLiteral("Restoring the reply failed"));
    QPointer<ThreadScreen> self(this);
    afterFrame([self] {
        if (!self)
            return;
        // The scroll bar still has the previous thread's position, so it goes to the top before
        // the jump is set up.
        self->m_scroll->verticalScrollBar()->setValue(0);
        self->jumpToLatest();
        self->setFocus(Qt::OtherFocusReason);
        self->prerenderNeighbours();
    });
}

bool ThreadScreen::advanceFrom(int index)
{
    const QList<MailThreadPtr> all = list();
    // `index` is a position in the list as it is now; if there is no such position nothing changes
    // and the caller gets false.
    if (index < 0 || all.isEmpty() || index >= all.size())
        return false;
    showThread(all.at(index));
    return true;
}

void ThreadScreen::prerenderNeighbours()
{
    const auto prerender = m_config.services.prerenderThread;
    if (!prerender)
        return;
    const QList<MailThreadPtr> all = list();
    const int index = indexOf(m_current);
    if (index < 0)
        return;
    // The next thread is asked for before the previous one.
    for (int i : {index + 1, index - 1})
        if (i >= 0 && i < all.size())
            prerender(all.at(i));
}

void ThreadScreen::closeWith(std::optional<ThreadResult> result)
{
    if (m_closing)
        return;
    // Set before the navigator is called, so that a second close request meanwhile does nothing; a
    // refused close clears it so the user can try again.
    m_closing = true;
    std::optional<QVariant> value;
    // The result travels as an int, so the receiver has to cast it back to ThreadResult; without a
    // result no value is passed.
    if (result)
        value = QVariant(int(*result));
    if (!Navigator::closeRouteOf(this, value))
        m_closing = false;
}

void ThreadScreen::exitToInbox()
{
    closeWith(ThreadResult::exited);
}

void ThreadScreen::closeWithoutResult()
{
    closeWith(std::nullopt);
}

// ------------------------------------------------------------------ scrolling

void ThreadScreen::scrollBy(int delta)
{
    m_followBottom = false;
    // A page animation still running would overwrite the new position on its next step.
    if (m_pageScroll)
        m_pageScroll->stop();
    QScrollBar* bar = m_scroll->verticalScrollBar();
    bar->setValue(std::clamp(bar->value() + delta, bar->minimum(), bar->maximum()));
}

void ThreadScreen::page(double fraction)
{
    m_followBottom = false;
    QScrollBar* bar = m_scroll->verticalScrollBar();
    // In a viewport 600 high, a fraction of 0.5 moves 300 down and -0.5 moves 300 up, within the
    // bar's range.
    const int target = std::clamp(bar->value() + int(std::lround(m_scroll->viewport()->height() * fraction)),
                                  bar->minimum(), bar->maximum());
    if (!m_pageScroll) {
        Clock& clock = m_config.services.controller ? m_config.services.controller->clock() : Clock::system();
        m_pageScroll = new ClockAnimation(clock, bar->value(), this);
        connect(m_pageScroll, &ClockAnimation::valueChanged, this,
                [this](double value) { m_scroll->verticalScrollBar()->setValue(int(std::lround(value))); });
    }
    m_pageScroll->stop();
    // The animation is reused, and the bar may have moved by other means since its last run, so it
    // starts from where the bar is now.
    m_pageScroll->setValue(bar->value());
    m_pageScroll->animateTo(target, std::chrono::milliseconds(180), QEasingCurve::OutCubic);
}

void ThreadScreen::scrollToEnd(bool top)
{
    m_followBottom = false;
    if (m_pageScroll)
        m_pageScroll->stop();
    QScrollBar* bar = m_scroll->verticalScrollBar();
    bar->setValue(top ? bar->minimum() : bar->maximum());
}

void ThreadScreen::jumpToLatest()
{
    m_followLatest = true;
    // With no target yet, scrollMetricsChanged can't mistake the old position for a scroll by the
    // user.
    m_latestTarget.reset();
    m_revealAttempts = 0;
    QPointer<ThreadScreen> self(this);
    afterFrame([self] {
        if (self)
            self->revealLatest();
    });
}

void ThreadScreen::revealLatest()
{
    if (!m_followLatest)
        return;
    QWidget* latest = messageWidget(latestIndex());
    if (!latest) {
        // The card may not be built yet, as the subject comes first. After the first look there
        // are five more, one per pass, and then it gives up until the range changes.
        if (++m_revealAttempts < 6) {
            QPointer<ThreadScreen> self(this);
            afterFrame([self] {
                if (self)
                    self->revealLatest();
            });
        }
        return;
    }
    // A new card has no final position until the layout has run, and mapTo would return an
    // outdated one.
    if (QWidget* content = m_scroll->widget(); content && content->layout())
        content->layout()->activate();
    QScrollBar* bar = m_scroll->verticalScrollBar();
    const int top = latest->mapTo(m_scroll->widget(), QPoint(0, 0)).y();
    // With no message above it, the latest one opens under the subject.
    const int wanted = latestIndex() == 0 ? bar->minimum() : top - 12;
    // A card at 500 asks for 488, leaving 12 pixels above it; if the bar ends at 300, the target
    // is 300.
    const int target = std::clamp(wanted, bar->minimum(), bar->maximum());
    // Remembered so that a later range change can tell whether the bar has been moved since.
    m_latestTarget = target;
    if (std::abs(bar->value() - target) >= 1)
        bar->setValue(target);
}

void ThreadScreen::jumpToBottom()
{
    // Only one of the two can be followed, or each range change would pull the bar both ways.
    m_followLatest = false;
    m_followBottom = true;
    m_bottomTarget.reset();
    QPointer<ThreadScreen> self(this);
    afterFrame([self] {
        if (self)
            self->revealBottom();
    });
}

void ThreadScreen::revealBottom()
{
    if (!m_followBottom)
        return;
    QScrollBar* bar = m_scroll->verticalScrollBar();
    // Read anew on each call, because the maximum grows as content is added.
    m_bottomTarget = bar->maximum();
    if (std::abs(bar->value() - bar->maximum()) >= 1)
        bar->setValue(bar->maximum());
}

void ThreadScreen::scrollMetricsChanged()
{
    QScrollBar* bar = m_scroll->verticalScrollBar();
    QPointer<ThreadScreen> self(this);
    if (m_followLatest) {
        // More than one pixel away from the last target means something else moved the bar, and
        // following stops. With a target of 488, a bar at 489 is still followed and one at 520 is
        // not.
        if (m_latestTarget && std::abs(bar->value() - *m_latestTarget) > 1) {
            m_followLatest = false;
        } else {
            afterFrame([self] {
                if (self)
                    self->revealLatest();
            });
        }
    }
    if (m_followBottom) {
        if (m_bottomTarget && std::abs(bar->value() - *m_bottomTarget) > 1) {
            m_followBottom = false;
            return;
        }
        // Waits a pass so the new layout can settle before the bar is set.
        afterFrame([self] {
            if (self)
                self->revealBottom();
        });
    }
}

// ------------------------------------------------------------------ toasts

void ThreadScreen::toast(const QString& text, std::chrono::milliseconds duration, bool clearFirst,
                         std::optional<SnackBarAction> action)
{
    ToastHost* host = ToastHost::of(this);
    // Without a toast host above the screen the message is dropped silently.
    if (!host)
        return;
    if (clearFirst)
        host->clearSnackBars();
    host->showSnackBar(mailSnackBar(text, std::move(action), duration));
}

void ThreadScreen::showUndoToast(const QString& text)
{
    QPointer<ThreadScreen> self(this);
    // The toast belongs to the host and may still be showing when the screen has closed, so its
    // action checks for the screen first.
    toast(text, 5s, true, SnackBarAction{QStringLiteral("Undo"), [self] {
                                            if (self)
                                                self->undo();
                                        }});
}

