// The thread screen's reply box and the thread's saved drafts.
#include "reader/thread_screen.h"

#include "mail/typed_text_copies.h"

#include "compose/editor/rich_body_controller.h"
#include "controller/mail_controller.h"
#include "inbox/scheduled_time.h"
#include "platform/async.h"
#include "reader/desktop_reader.h"
#include "reader/phone/phone_reply_page.h"
#include "widgets/navigator.h"
#include "widgets/toast_host.h"

#include <QPointer>
#include <QTimer>

#include <memory>
#include <vector>

namespace {

// Opens, fills and closes the reply box of a thread, docked on the desktop and as a full-screen
// page on the phone, and sends, schedules, restores or discards what it holds. Opening a reply
// records the draft and the reply-all choice in members, then inlineReplyInputs turns them into
// callbacks for the one installed factory. Those callbacks come back to the send, schedule and
// draft methods, which change the thread through the controller and close the box. The screen can
// be gone when an awaited call returns, so its coroutines hold a QPointer and test it before using
// members again.
ThreadScreen::InlineReplyFactory& inlineReplyFactory()
{
    // One factory shared by every thread screen, created empty on first use. Callers test it
    // before calling, as calling an empty std::function throws.
    static ThreadScreen::InlineReplyFactory factory;
    return factory;
}

// A toast in the application's toast area, also once the screen has gone.
void appToast(const QPointer<ToastHost>& host, const QString& text)
{
    if (host)
        host->showSnackBar(mailSnackBar(text));
}

// The parameters are taken by value so the coroutine keeps its own copies while the download runs.
// The result goes into the shared out, which the caller also holds, because the task itself
// returns nothing.
QCoro::Task<> downloadInto(std::function<QCoro::Task<DownloadedAttachment>(MailAttachment)> download,
                           MailAttachment attachment, std::shared_ptr<ComposeAttachment> out)
{
    DownloadedAttachment got = co_await download(attachment);
    out->filename = attachment.filename;
    // The downloaded type wins when there is one: an empty answer for a file listed as image/png
    // keeps image/png.
    out->mimeType = got.mimeType.isEmpty() ? attachment.mimeType : got.mimeType;
    out->bytes = got.bytes;
    // Only inline files keep their content id, which is how HTML refers to an embedded image.
    if (attachment.isInline() && attachment.contentId)
        out->contentId = attachment.contentId;
}

// Sends, then closes the page; a failure leaves the page open for the box to show it.
QCoro::Task<> sendTextThenClose(QPointer<ThreadScreen> screen, MailThreadPtr thread, QString text,
                                std::function<void()> closePage)
{
    if (!screen)
        co_return;
    // On the phone the closeInlineReply inside this call returns at once, since the phone paths
    // never set m_replyOpen. Closing the page is left to closePage, which is skipped when the send
    // throws.
    co_await screen->sendInlineReply(thread, text);
    closePage();
}

QCoro::Task<> sendDraftThenClose(QPointer<ThreadScreen> screen, MailThreadPtr thread, ComposeDraft draft,
                                 std::function<void()> closePage)
{
    if (!screen)
        co_return;
    co_await screen->sendInlineDraft(thread, draft);
    closePage();
}

QCoro::Task<> scheduleThenClose(QPointer<ThreadScreen> screen, ComposeDraft draft, Timestamp time,
                                std::function<void()> closePage)
{
    if (!screen)
        co_return;
    co_await screen->scheduleInlineReply(draft, time);
    closePage();
}

}  // namespace

void ThreadScreen::setInlineReplyFactory(InlineReplyFactory factory)
{
    inlineReplyFactory() = std::move(factory);
}

// Searches from the newest message back and returns the first draft with text or files, or null.
// With a sent message, a draft "Hi" and a newer draft of only spaces without files, it returns
// "Hi".
MailMessagePtr ThreadScreen::savedDraft(const MailThread& thread)
{
    for (qsizetype i = thread.messages.size() - 1; i >= 0; --i) {
        const MailMessagePtr& message = thread.messages.at(i);
        if (message->isDraft && (!message->body().trimmed().isEmpty() || !message->attachments.isEmpty()))
            return message;
    }
    return nullptr;
}

void ThreadScreen::openReply(bool all)
{
    // Without a reply box installed there is nothing to open.
    if (!inlineReplyFactory())
        return;
    // replyOnPhone sets m_phoneReplyShown before it first waits, so a second tap while the page is
    // up does nothing.
    if (m_phoneReader) {
        // The full-screen page, continuing the saved draft when there is one.
        if (!m_phoneReplyShown)
            fireAndForget(replyOnPhone(all, savedDraft(*m_current)), QStringLiteral("Replying failed"));
        return;
    }
    // Tested before the saved draft is looked up, so asking again does not replace the open box
    // and what is typed in it.
    if (m_replyOpen)
        return;
    if (MailMessagePtr draft = savedDraft(*m_current)) {
        editDraft(draft, all);
        return;
    }
    m_replyOpen = true;
    m_replyAll = all;
    showInlineReply();
}

void ThreadScreen::editDraft(MailMessagePtr draft, bool all)
{
    if (!inlineReplyFactory())
        return;
    if (m_phoneReader) {
        if (!m_phoneReplyShown)
            fireAndForget(replyOnPhone(all, std::move(draft)), QStringLiteral("Replying failed"));
        return;
    }
    // These three must be set before showInlineReply, because inlineReplyInputs reads the draft
    // and the reply-all choice from them.
    m_editingDraft = std::move(draft);
    m_replyOpen = true;
    m_replyAll = all;
    showInlineReply();
}

// Builds the box from the current members and docks it. The rebuild comes before the focus and the
// jump, so both act on a column that already has the box. A factory may return null; then nothing
// takes focus.
void ThreadScreen::showInlineReply()
{
    QWidget* composer = inlineReplyFactory()(inlineReplyInputs());
    m_reader->setInlineReply(composer);
    rebuild();
    if (composer)
        composer->setFocus(Qt::OtherFocusReason);
    jumpToBottom();
}

InlineReplyInputs ThreadScreen::inlineReplyInputs() const
{
    const InboxScreenInputs& services = m_config.services;
    // Thread and draft are captured now, so a reply begun here still goes to this thread after
    // m_current has moved on.
    const MailThreadPtr thread = m_current;
    const MailMessagePtr draft = m_editingDraft;
    QPointer<ThreadScreen> self(const_cast<ThreadScreen*>(this));
    InlineReplyInputs in;
    // A draft's box is named after its message, so a gmailId of 18c gives
    // desktop-inline-reply-18c, distinct from the box of a fresh reply.
    in.identity = draft ? QStringLiteral("desktop-inline-reply-") + draft->gmailId
                        : QStringLiteral("desktop-inline-reply");
    in.account = controller().accountOf(thread);
    in.thread = thread;
    in.initialReplyAll = m_replyAll;
    in.saveDraft = services.saveDraft;
    in.deleteDraft = services.deleteDraft;
    in.typedCopies = services.typedCopies;
    // Set only while restoreTypedReply is showing the box; at other times the box starts without
    // recovered text.
    if (m_recoveredReplyText) {
        in.initialText = m_recoveredReplyText;
        in.recovered = true;
        in.recoveredDraftId = m_recoveredReplyDraftId;
    }
    in.loadContacts = services.loadContacts;
    if (draft) {
        // Assigned after the recovered text, so a saved draft's own body wins if both are present.
        in.initialText = draftTextWithImages(draft->body(), draft->htmlBody());
        if (!draft->attachments.isEmpty() && services.downloadAttachment) {
            // The service and the file list are copied into the callback, which then needs neither
            // the screen nor its config when it runs.
            const auto download = services.downloadAttachment;
            const QList<MailAttachment> files = draft->attachments;
            in.loadDraftFiles = [download, files]() -> QCoro::Task<QList<ComposeAttachment>> {
                // All at once; the first failure is the box's to show.
                std::vector<std::shared_ptr<ComposeAttachment>> outs;
                std::vector<QCoro::Task<>> running;
                for (const MailAttachment& file : files) {
                    outs.push_back(std::make_shared<ComposeAttachment>());
                    // A QCoro task starts when it is created, so every download is under way
                    // before the first one is awaited below.
                    running.push_back(downloadInto(download, file, outs.back()));
                }
                // Awaited in list order, so the files keep the draft's order whichever download
                // ends first.
                for (QCoro::Task<>& task : running)
                    co_await std::move(task);
                QList<ComposeAttachment> got;
                for (const auto& out : outs)
                    got.append(*out);
                co_return got;
            };
        }
        // The lookup goes by thread id and message id, so a draft without a gmailId gets no
        // callback.
        if (services.findDraft && !draft->gmailId.isEmpty()) {
            const auto find = services.findDraft;
            const QString threadId = thread->id;
            const QString messageId = draft->gmailId;
            in.findDraftId = [find, threadId, messageId]() { return find(threadId, messageId); };
        }
    }
    in.onSendText = [self, thread](QString text) -> QCoro::Task<> {
        if (self)
            co_await self->sendInlineReply(thread, text);
    };
    // An action whose service is absent keeps an empty callback; the same holds for scheduling,
    // reminders and forwarding below.
    if (services.sendMessage)
        in.onSendDraft = [self, thread](ComposeDraft reply) -> QCoro::Task<> {
            if (self)
                co_await self->sendInlineDraft(thread, reply);
        };
    if (services.scheduleSend)
        in.onSchedule = [self](ComposeDraft reply, Timestamp time) -> QCoro::Task<> {
            if (self)
                co_await self->scheduleInlineReply(reply, time);
        };
    if (services.scheduleReminder)
        in.onRemind = [self] {
            if (self)
                fireAndForget(self->openReminder(), QStringLiteral("Setting a reminder failed"));
        };
    if (services.sendMessage)
        in.onForward = [self] {
            if (self)
                fireAndForget(self->forward(), QStringLiteral("Forwarding failed"));
        };
    in.onKeepDraft = [self, thread](QString text) {
        if (self)
            self->replaceDraftMessage(thread, text);
    };
    in.onDropDraft = [self, thread] {
        if (self)
            self->removeDraftMessage(thread);
    };
    in.onClose = [self] {
        if (self)
            self->closeInlineReply();
    };
    return in;
}

// Reopens the docked box with text typed earlier for this thread, if a copy is stored. It does
// nothing without a copy store, a thread or a factory.
QCoro::Task<> ThreadScreen::restoreTypedReply(MailThreadPtr thread)
{
    const std::shared_ptr<TypedTextCopies> copies = m_config.services.typedCopies;
    // The phone's reply page keeps no copy of its own.
    if (!copies || !thread || m_phoneReader || !inlineReplyFactory())
        co_return;
    QPointer<ThreadScreen> self(this);
    auto reading = copies->read(TypedTextCopies::replyKey(controller().accountOf(thread).id, thread->id));
    const std::optional<TypedTextCopies::Copy> copy = co_await reading;
    // The read takes time. By now the user may have gone to another thread or opened a reply, and
    // the recovered text must neither land in the wrong thread nor replace that box.
    if (!self || !copy || m_current != thread || m_replyOpen)
        co_return;
    m_recoveredReplyText = copy->draft.body;
    m_recoveredReplyDraftId = copy->draftId;
    m_replyOpen = true;
    m_replyAll = false;
    showInlineReply();
    // The inputs have taken the text during showInlineReply. Left set, it would fill the next box
    // opened on this screen too.
    m_recoveredReplyText.reset();
    m_recoveredReplyDraftId.reset();
}

// Safe to call twice: once m_replyOpen is false it returns. The state is cleared before the
// rebuild, so the rebuild sees no open reply and no draft being edited.
void ThreadScreen::closeInlineReply()
{
    if (!m_replyOpen)
        return;
    m_replyOpen = false;
    m_editingDraft.reset();
    m_reader->setInlineReply(nullptr);
    rebuild();
    QPointer<ThreadScreen> self(this);
    // Focus returns to the screen a frame later, after the rebuild that takes the box away.
    afterFrame([self] {
        if (self)
            self->setFocus(Qt::OtherFocusReason);
    });
}

QCoro::Task<> ThreadScreen::sendInlineReply(MailThreadPtr thread, QString text)
{
    QPointer<ThreadScreen> self(this);
    // Made before sending, so the sent mail and the copy appended to the thread carry the same
    // receipt id.
    const std::optional<QString> receiptId = controller().newReceiptIdFor(thread);
    // A failure goes back to the box, which shows it and stays open.
    co_await m_config.services.sendReply(thread, text, receiptId);
    // The reply has gone out even if the screen has not lasted; only the appended copy, the
    // closing and the toast are left out.
    if (!self)
        co_return;
    controller().appendSentReply(thread, text, receiptId);
    closeInlineReply();
    toast(QStringLiteral("Reply sent"));
}

QCoro::Task<> ThreadScreen::sendInlineDraft(MailThreadPtr thread, ComposeDraft draft)
{
    QPointer<ThreadScreen> self(this);
    const std::optional<QString> receiptId = controller().newReceiptIdFor(thread);
    co_await m_config.services.sendMessage(draft.withReceiptId(receiptId));
    if (!self)
        co_return;
    // The thread's copy is built from the draft as sent, with its files, HTML and recipients, so
    // it shows without a reload.
    controller().appendSentReply(thread, draft.body, receiptId, draft.attachments, draft.htmlBody, draft.to,
                                 draft.cc);
    closeInlineReply();
}

// Nothing is appended to the thread here, as the reply has not been sent yet. A failure throws
// past the closing, so the box stays open.
QCoro::Task<> ThreadScreen::scheduleInlineReply(ComposeDraft draft, Timestamp time)
{
    QPointer<ThreadScreen> self(this);
    co_await m_config.services.scheduleSend(draft, time);
    if (!self)
        co_return;
    closeInlineReply();
    toast(QStringLiteral("Reply scheduled for ") + scheduledTime(time));
}

void ThreadScreen::removeDraftMessage(MailThreadPtr thread)
{
    // Taking the draft out of m_editingDraft first makes a second call do nothing.
    const MailMessagePtr draft = std::exchange(m_editingDraft, nullptr);
    if (draft)
        controller().removeMessage(thread, draft);
}

void ThreadScreen::replaceDraftMessage(MailThreadPtr thread, QString text)
{
    const MailMessagePtr draft = std::exchange(m_editingDraft, nullptr);
    // A draft that has meanwhile left the thread is not brought back.
    if (!draft || !thread->messages.contains(draft))
        return;
    // The box's text replaces the old one; the old HTML would no longer match
    // it, so only the files stay (the autosave wrote the rest to Gmail).
    auto kept = std::make_shared<MailMessage>(draft->sender, draft->senderEmail, draft->recipients,
                                              draft->storedTimeLabel(), text);
    kept->to = draft->to;
    kept->cc = draft->cc;
    kept->gmailId = draft->gmailId;
    kept->sentAt = draft->sentAt;
    kept->attachments = draft->attachments;
    kept->isMine = true;
    kept->isDraft = true;
    controller().replaceMessage(thread, draft, kept);
}

// Deletes a draft from the server and then from the thread. It needs both draft services and a
// gmailId, and passes over ids already in m_cleanedDrafts.
QCoro::Task<> ThreadScreen::cleanUpEmptyDraft(MailThreadPtr thread, MailMessagePtr draft)
{
    const InboxScreenInputs& services = m_config.services;
    if (!services.findDraft || !services.deleteDraft || draft->gmailId.isEmpty()
        || m_cleanedDrafts.contains(draft->gmailId))
        co_return;
    const QString gmailId = draft->gmailId;
    // Recorded before the first wait, so a rebuild during the deletion does not start a second one
    // for the same draft.
    m_cleanedDrafts.insert(gmailId);
    QPointer<ThreadScreen> self(this);
    // The controller is held apart from the screen, so the thread is still tidied when the screen
    // closes during the deletion.
    QPointer<MailController> owner = services.controller;
    const auto find = services.findDraft;
    const auto remove = services.deleteDraft;
    bool failed = false;
    try {
        const std::optional<QString> id = co_await find(thread->id, gmailId);
        // No id means there is no draft to delete on the server; the message still leaves the
        // thread below.
        if (id) {
            const QString draftId = *id;
            co_await remove(draftId);
        }
    } catch (...) {
        failed = true;
    }
    if (failed) {
        // Tried again at the next rebuild; the draft stays out of sight.
        if (self)
            self->m_cleanedDrafts.remove(gmailId);
        co_return;
    }
    if (owner)
        owner->removeMessage(thread, draft);
}

// Takes the draft out of the thread at once and deletes it on the server afterwards. If that
// fails, the message is appended again and the toast gives the error.
QCoro::Task<> ThreadScreen::discardDraftMessage(MailThreadPtr thread, MailMessagePtr draft)
{
    QPointer<ThreadScreen> self(this);
    // Looked up while the screen exists, so the outcome can be told after it has closed.
    QPointer<ToastHost> toasts = ToastHost::of(this);
    QPointer<MailController> owner = m_config.services.controller;
    const auto find = m_config.services.findDraft;
    const auto remove = m_config.services.deleteDraft;
    controller().removeMessage(thread, draft);
    rebuild();
    try {
        std::optional<QString> id;
        // A draft without a gmailId skips both server calls and counts as discarded.
        if (!draft->gmailId.isEmpty())
            id = co_await find(thread->id, draft->gmailId);
        if (id) {
            const QString draftId = *id;
            co_await remove(draftId);
        }
    } catch (...) {
        const QString error = currentExceptionText();
        if (self && owner) {
            owner->appendMessage(thread, draft);
            self->rebuild();
        }
        appToast(toasts, QStringLiteral("Could not discard draft: ") + error);
        co_return;
    }
    appToast(toasts, QStringLiteral("Draft discarded"));
}

// ------------------------------------------------------------------ phone

QCoro::Task<> ThreadScreen::replyOnPhone(bool all, MailMessagePtr draft)
{
    QPointer<ThreadScreen> self(this);
    m_phoneReplyShown = true;
    // The draft being continued is not drawn in the thread meanwhile.
    m_editingDraft = draft;
    rebuild();
    // Returns when the page has closed, or at once if there is no navigator or no composer. In
    // each case the state set above is undone below.
    co_await openPhoneReply(all);
    if (!self)
        co_return;
    m_phoneReplyShown = false;
    m_editingDraft.reset();
    rebuild();
    setFocus(Qt::OtherFocusReason);
}

QCoro::Task<> ThreadScreen::openPhoneReply(bool all)
{
    Navigator* navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    QPointer<ThreadScreen> self(this);
    const MailThreadPtr thread = m_current;
    const InboxScreenInputs& services = m_config.services;

    // Closing the page: once, one turn later, and only while it is still there.
    auto closing = std::make_shared<bool>(false);
    // closePage is built before the page exists, so it shares this pointer, which is filled in
    // once the page is made. The pointer turns null when the page is destroyed.
    auto page = std::make_shared<QPointer<PhoneReplyPage>>();
    const std::function<void()> closePage = [closing, page] {
        if (*closing)
            return;
        *closing = true;
        // Waiting for the event loop lets the box's handler that called closePage return before
        // its page is taken down.
        QTimer::singleShot(0, [page] {
            if (!*page)
                return;
            Navigator* nav = Navigator::of(page->data());
            // The route is found from the page itself, so a screen lying above it is not closed in
            // its place.
            if (nav && nav->canPop())
                Navigator::closeRouteOf(page->data());
        });
    };

    // The docked box's inputs, with the draft captured now, and the page's own ends.
    InlineReplyInputs in = inlineReplyInputs();
    in.identity = QStringLiteral("phone-reply");
    in.phone = true;
    in.initialReplyAll = all;
    // Replaces the docked box's callback, since a successful send must also close the page.
    in.onSendText = [self, thread, closePage](QString text) {
        return sendTextThenClose(self, thread, std::move(text), closePage);
    };
    in.onSendDraft = {};
    if (services.sendMessage)
        in.onSendDraft = [self, thread, closePage](ComposeDraft reply) {
            return sendDraftThenClose(self, thread, std::move(reply), closePage);
        };
    in.onSchedule = {};
    if (services.scheduleSend)
        in.onSchedule = [self, closePage](ComposeDraft reply, Timestamp time) {
            return scheduleThenClose(self, std::move(reply), time, closePage);
        };
    in.onForward = {};
    if (services.sendMessage)
        in.onForward = [self, closePage] {
            // This only queues the closing, so forward is called first, in the same turn.
            closePage();
            if (self)
                fireAndForget(self->forward(), QStringLiteral("Forwarding failed"));
        };
    // The page gets no reminder action, even where the docked box would have one.
    in.onRemind = {};
    in.onClose = closePage;

    QWidget* composer = inlineReplyFactory()(std::move(in));
    if (!composer)
        co_return;
    auto* shown = new PhoneReplyPage(composer);
    *page = shown;
    auto waiting = navigator->pushAndWait(shown);
    // Holds this coroutine, and replyOnPhone waiting on it, until the page's route ends. The
    // screen may be gone by then, so no member is used after it.
    co_await std::move(waiting);
}
