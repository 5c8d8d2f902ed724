/*
 * Declares the reply box as one widget that keeps the state of a reply together with pointers to
 * the child widgets that show it. The public part splits into readings, which leave the state
 * alone, and actions, which the buttons and keys call. Loading contacts, restoring files, finding
 * a draft, picking files or a time and submitting are coroutines, so they can finish long after
 * the call that started them. The inputs are held by value but the clock by reference, so the
 * clock has to outlive the box.
 */
#pragma once

#include "compose/editor/body_key_binding.h"
#include "reader/inline_reply_inputs.h"
#include "reader/reply/inline_reply_rules.h"
#include "widgets/mail_menu_button.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

// Forward declarations are enough here because the header uses these types only through pointers
// and references; a source file that calls into them needs their headers.
class AttachmentDropTarget;
class Clock;
class ContactSuggestions;
class DraftAutosaver;
class DraftStatus;
class FormatToolbar;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class RecipientField;
class RecipientLine;
class RichBodyController;
class RichBodyField;
class SplitSendButton;

// The reply box docked under an open thread: recipients, subject, a rich
// body and attachments, sent at once or later through the thread screen.
class InlineReplyComposer : public QWidget
{
    Q_OBJECT

public:
    using ReplyMode = inline_reply::ReplyMode;

    // The two heights share the unit of m_editorHeight, whose starting value of 200 lies between
    // them.
    static constexpr double kMinEditorHeight = 110;
    static constexpr double kMaxEditorHeight = 640;

    InlineReplyComposer(InlineReplyInputs inputs, Clock& clock, QWidget* parent = nullptr);
    ~InlineReplyComposer() override;

    // Readings, computed from the current state each time.
    ComposeDraft draft() const;
    bool customized() const;
    bool replyAll() const { return m_mode == ReplyMode::replyAll; }
    bool needsDraftPath() const;
    bool canSend() const;
    bool recipientsValid() const;
    QList<MailContact> suggestions() const;
    QString nameFor(const QString& entry) const;
    QString summaryText() const;
    // The phone form's summary lines shown now, as "To: Ann, Bo".
    QStringList phoneSummaryLines() const;

    ReplyMode mode() const { return m_mode; }
    // The pointers lead to the lines the box itself works with, so a change made through them
    // changes the box's own state.
    RecipientLine* toLine() const { return m_to; }
    RecipientLine* ccLine() const { return m_cc; }
    RecipientLine* bccLine() const { return m_bcc; }
    RichBodyController* body() const { return m_body; }
    // Returns a reference to the live list; take a copy before calling anything that may change
    // the attachments.
    const QList<ComposeAttachment>& attachments() const { return m_attachments; }
    // Null until an autosaver has been set.
    DraftAutosaver* autosaver() const { return m_autosaver; }
    std::optional<QString> notice() const { return m_notice; }
    bool isSending() const { return m_sending; }
    bool isEditingRecipients() const { return m_editingRecipients; }
    double editorHeight() const { return m_editorHeight; }
    int highlighted() const { return m_highlighted; }

    // Actions of the buttons and keys.
    void send();
    void sendLater();
    void close();
    void discard();
    void forward();
    void setMode(ReplyMode mode);
    void addAttachments(QList<ComposeAttachment> files);
    void attach();
    void paste();
    void selectContact(const MailContact& contact);
    void editRecipients();
    void doneEditing();
    void addBcc();
    void editSubject();
    void toggleFormat();
    void escape();
    void setEditorHeight(double height);

protected:
    // Sees the events of each widget the box is installed on as a filter before that widget does;
    // returning true keeps the event from it.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Gets keys pressed while the box itself has focus, and those a focused child leaves
    // unaccepted.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build();
    void buildDesktop();
    void buildPhone();
    void makeTileStrip(int height, int inset);
    QWidget* buildPhoneSummary();
    AttachmentDropTarget* dropTargetAround(QWidget* content);
    MailMenuButton::Options modeMenuOptions();
    QWidget* buildHeader();
    QWidget* buildEditor();
    QWidget* buildActions();
    RecipientField* recipientField(RecipientLine* line, const QString& label, const QString& key);
    void watchInput(QWidget* input);
    bool runBinding(const QKeyEvent* event);

    void lineFocusChanged(RecipientLine* line, bool focused);
    void lineTextChanged(RecipientLine* line);
    bool moveHighlight(int delta);
    bool commit(RecipientLine* line);
    void contentChanged();
    void loadContacts();
    // A member coroutine holds only a raw `this` across a co_await, so it must check that the box
    // still exists before touching members again.
    QCoro::Task<> loadContactsTask();
    QCoro::Task<> restoreFiles();
    QCoro::Task<> findDraft();
    QCoro::Task<> pickFiles();
    QCoro::Task<> pickTime();
    // The action is taken by value so that it lives in the coroutine's frame; a lambda's captures
    // would otherwise be gone after the first suspension.
    QCoro::Task<> submit(std::function<QCoro::Task<>()> action);
    ComposeDraft replyDraft() const;
    inline_reply::ModeDefaults defaults() const;
    QList<const RecipientLine*> lines() const;
    QString people(const RecipientLine* line) const;
    void refresh();
    void showSummary();

    InlineReplyInputs m_in;
    Clock& m_clock;
    // The body controller, the mode and the three recipient lines have no default value, so the
    // constructor must set them before anything reads them.
    RichBodyController* m_body;
    ReplyMode m_mode;
    RecipientLine* m_to;
    RecipientLine* m_cc;
    RecipientLine* m_bcc;
    QList<ComposeAttachment> m_attachments;
    // Whoever holds a copy of this shared pointer can keep the autosaver alive past the box; the
    // raw m_autosaver beside it keeps nothing alive.
    std::shared_ptr<DraftAutosaver> m_autosaverOwner;
    DraftAutosaver* m_autosaver = nullptr;
    QHash<QString, QString> m_names;
    QList<MailContact> m_contacts;
    // Asked for, in progress and failed are kept apart, so a load that failed can be told from one
    // that never started.
    bool m_contactsRequested = false;
    bool m_contactsLoading = false;
    std::optional<QString> m_contactsError;
    RecipientLine* m_activeLine = nullptr;
    int m_highlighted = 0;
    bool m_editingRecipients = false;
    bool m_showBcc = false;
    bool m_showSubject = false;
    bool m_showFormatBar = false;
    bool m_sending = false;
    std::optional<QString> m_notice;
    double m_editorHeight = 200;
    bool m_refreshing = false;
    BodyKeyBindings m_bindings;
    BodyKeyBindings m_formatBindings;
    QList<std::pair<QString, bool>> m_summarySegments;

    // Child widgets start out null, and desktop and phone have separate build methods, so code
    // used by both must not assume that a given pointer is set.
    AttachmentDropTarget* m_drop = nullptr;
    MailMenuButton* m_modeMenu = nullptr;
    QLabel* m_modeIcon = nullptr;
    QLabel* m_modeLabel = nullptr;
    QToolButton* m_closeButton = nullptr;
    QWidget* m_summaryRow = nullptr;
    QWidget* m_recipientsBox = nullptr;
    QList<QWidget*> m_phoneSummaryLines;
    QLabel* m_summary = nullptr;
    QPushButton* m_editButton = nullptr;
    QWidget* m_editor = nullptr;
    RecipientField* m_toField = nullptr;
    RecipientField* m_ccField = nullptr;
    RecipientField* m_bccField = nullptr;
    // Keyed by the identity of the line, not by its text, so an entry stays valid while the user
    // types.
    QHash<const RecipientLine*, ContactSuggestions*> m_panels;
    QWidget* m_subjectRow = nullptr;
    QLineEdit* m_subject = nullptr;
    QPushButton* m_addBccLink = nullptr;
    QPushButton* m_editSubjectLink = nullptr;
    QWidget* m_writingArea = nullptr;
    RichBodyField* m_field = nullptr;
    QScrollArea* m_tileStrip = nullptr;
    QHBoxLayout* m_tiles = nullptr;
    QLabel* m_noticeLabel = nullptr;
    QWidget* m_grip = nullptr;
    FormatToolbar* m_formatBar = nullptr;
    QFrame* m_formatDivider = nullptr;
    SplitSendButton* m_send = nullptr;
    QPushButton* m_attach = nullptr;
    QPushButton* m_format = nullptr;
    QPushButton* m_remind = nullptr;
    DraftStatus* m_status = nullptr;
    QToolButton* m_discard = nullptr;
    QList<ComposeAttachment> m_shownTiles;
    bool m_tilesSending = false;
};

// The factory the thread screen uses to open the reply box.
QWidget* makeInlineReplyComposer(InlineReplyInputs inputs, Clock& clock);
