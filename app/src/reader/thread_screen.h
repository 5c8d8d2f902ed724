#pragma once

#include "inbox/inbox_screen_inputs.h"
#include "reader/inline_reply_inputs.h"
#include "reader/reader_card_parts.h"
#include "reader/reader_item_column.h"
#include "reader/thread_result.h"
#include "widgets/snack_bar.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class DesktopReader;
class PhoneActionBar;
class PhoneReader;
class QKeyEvent;
class ClockAnimation;
class QScrollArea;
class QVBoxLayout;
class ToastHost;

// What an opener hands the thread screen: the mailbox, the first thread, the
// list to move through and the root state's operations. An operation left
// empty is not offered (a screen opened from a notification has fewer).
struct ThreadScreenConfig
{
    InboxScreenInputs services;  // controller, calendar and every operation
    MailThreadPtr thread;
    // While the inbox shows search results: those results; else the visible threads.
    std::function<QList<MailThreadPtr>()> threads;
    bool startReply = false;
    bool startReplyAll = false;
};

// The conversation reader: one thread at a time from the list it was opened
// from, its message cards, the keyboard map, the thread actions and their
// toasts. Reads the controller's shared threads and closes with a
// ThreadResult (as an int) for the inbox.
class ThreadScreen : public QWidget
{
    Q_OBJECT

public:
    // The inline reply composer placed under the messages; none until the writing part installs one.
    using InlineReplyFactory = std::function<QWidget*(InlineReplyInputs inputs)>;
    static void setInlineReplyFactory(InlineReplyFactory factory);
    // Adds the pieces other parts render (the HTML body) to each card's parts.
    using CardPartsHook = std::function<void(ReaderCardParts& parts, const ThreadScreenConfig& config)>;
    static CardPartsHook& cardPartsHook();

    explicit ThreadScreen(ThreadScreenConfig config, QWidget* parent = nullptr);
    ~ThreadScreen() override;

    MailThreadPtr currentThread() const { return m_current; }
    // The list moved through, and the current thread's place in it (-1 when gone).
    QList<MailThreadPtr> threads() const;
    int indexOf(const MailThreadPtr& thread) const;
    bool replyOpen() const { return m_replyOpen; }
    bool replyAll() const { return m_replyAll; }
    // The saved draft the reply box resumed (not drawn while it is there).
    MailMessagePtr editingDraft() const { return m_editingDraft; }
    // The newest draft of the thread with text or files; none without one.
    static MailMessagePtr savedDraft(const MailThread& thread);
    bool showsMessages() const { return m_showMessages; }
    const QSet<int>& expandedMessages() const { return m_expanded; }
    QScrollArea* scrollArea() const { return m_scroll; }
    // The desktop reader; none on a phone, which has the phone reader and its action bar.
    DesktopReader* reader() const { return m_reader; }
    PhoneReader* phoneReader() const { return m_phoneReader; }
    PhoneActionBar* actionBar() const { return m_actionBar; }
    // Phone: false until the reader's second frame, then true for the screen's life.
    bool phoneMessagesShown() const { return m_phoneMessagesShown && m_phoneFrom == 0; }
    // Phone: the reply page is shown.
    bool phoneReplyShown() const { return m_phoneReplyShown; }
    // Message index → its widget, for the messages built now.
    QWidget* messageWidget(int index) const;
    int latestIndex() const;

    // A key reported by an e-mail body's page (JSON with key, ctrl, meta, shift, alt).
    void handleEmailKey(const QString& json);
    // The keyboard map; false when no binding takes the key.
    bool handleKey(QKeyEvent* event);

    // ---- navigation
    void moveThread(int delta);
    void showThread(MailThreadPtr thread);
    bool advanceFrom(int index);
    void exitToInbox();
    void closeWithoutResult();

    // ---- actions
    void archive(const QString& toast = QStringLiteral("Archived"));
    void undo();
    QCoro::Task<> openReminder();
    void markUnread();
    QCoro::Task<> openLabels();
    QCoro::Task<> openCreateFilter();
    QCoro::Task<> openUnsubscribe(bool blockOnly = false);
    QCoro::Task<> forward();
    void copy();
    QCoro::Task<> openLinksAndAttachments();
    QCoro::Task<> showThreadCommand();
    void openReply(bool all);
    void editDraft(MailMessagePtr draft, bool all = false);
    void closeInlineReply();
    QCoro::Task<> sendInlineReply(MailThreadPtr thread, QString text);
    QCoro::Task<> sendInlineDraft(MailThreadPtr thread, ComposeDraft draft);
    QCoro::Task<> scheduleInlineReply(ComposeDraft draft, Timestamp time);
    void replaceDraftMessage(MailThreadPtr thread, QString text);
    void removeDraftMessage(MailThreadPtr thread);
    QCoro::Task<> discardDraftMessage(MailThreadPtr thread, MailMessagePtr draft);
    void expandMessage(int index);
    // Forgets a failed or running full load of the shown thread and starts it again.
    void retryFill();

signals:
    void rebuilt();
    // Another thread of the list is shown (J, K, or moving on after an action).
    void currentThreadChanged(MailThreadPtr thread);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct ReminderTask
    {
        bool done = false;
        bool ok = false;
        std::function<void(bool ok)> then;
    };
    // The message object a card index was keyed with, and that key's generation.
    struct KeyedMessage
    {
        MailMessagePtr message;
        int generation = 0;
    };
    struct UndoEntry
    {
        MailThreadPtr thread;
        std::shared_ptr<ReminderTask> reminder;
    };

    MailController& controller() const;
    QList<MailThreadPtr> list() const;
    void scheduleRebuild();
    void rebuild();
    void rebuildMessages();
    QString messageKey(int index) const;
    void refreshMessageKeys();
    bool isCollapsed(int index) const;
    ReaderCardParts cardParts(bool phone) const;
    void appendMessageAt(QList<ReaderItem>& items, const MailThreadPtr& thread, int at, int latest, bool phone,
                         const ReaderCardParts& parts);
    void buildPhoneReader(const MailThreadPtr& thread);
    void buildPhoneActionBar(const QList<MailThreadPtr>& threads, int index);
    // Completes once the phone reply page has been popped.
    QCoro::Task<> openPhoneReply(bool all);
    QCoro::Task<> replyOnPhone(bool all, MailMessagePtr draft);
    void fillIfPartial();
    QCoro::Task<> fill(MailThreadPtr thread);
    void closeWith(std::optional<ThreadResult> result);
    void toast(const QString& text, std::chrono::milliseconds duration = std::chrono::seconds(4),
               bool clearFirst = false, std::optional<SnackBarAction> action = std::nullopt);
    void showUndoToast(const QString& text);
    void prerenderNeighbours();
    void jumpToLatest();
    void revealLatest();
    void jumpToBottom();
    void revealBottom();
    void scrollMetricsChanged();
    void scrollBy(int delta);
    void page(double fraction);
    void scrollToEnd(bool top);
    bool activateFocusedOr(const std::function<void()>& fallback);
    void afterFrame(std::function<void()> then);
    void showInlineReply();
    InlineReplyInputs inlineReplyInputs() const;
    // Opens the reply box again with the text an earlier run left for `thread`.
    QCoro::Task<> restoreTypedReply(MailThreadPtr thread);
    QCoro::Task<> cleanUpEmptyDraft(MailThreadPtr thread, MailMessagePtr draft);

    ThreadScreenConfig m_config;
    MailThreadPtr m_current;
    QSet<int> m_expanded;
    bool m_showMessages = true;
    bool m_replyOpen = false;
    bool m_replyAll = false;
    MailMessagePtr m_editingDraft;
    // The text an earlier run left in this thread's reply box, while the box opens with it.
    std::optional<QString> m_recoveredReplyText;
    std::optional<QString> m_recoveredReplyDraftId;
    QSet<QString> m_cleanedDrafts;
    std::optional<UndoEntry> m_undo;
    QSet<QString> m_fillRequested;
    QSet<QString> m_fillFailed;
    bool m_followLatest = false;
    std::optional<int> m_latestTarget;
    int m_revealAttempts = 0;
    bool m_followBottom = false;
    ClockAnimation* m_pageScroll = nullptr;  // Space and Shift+Space
    std::optional<int> m_bottomTarget;
    bool m_rebuildScheduled = false;
    bool m_closing = false;
    QString m_keyedThreadId;
    QList<KeyedMessage> m_keyedMessages;
    int m_keyGeneration = 0;

    DesktopReader* m_reader = nullptr;
    PhoneReader* m_phoneReader = nullptr;
    PhoneActionBar* m_actionBar = nullptr;
    bool m_phoneMessagesShown = false;
    // The first message the phone column builds (later frames lower it to 0)
    // and the one it built last.
    bool m_phoneStaged = false;
    int m_phoneFrom = 0;
    int m_phoneBuiltFrom = 0;
    bool m_phoneReplyShown = false;
    QScrollArea* m_scroll = nullptr;
};
