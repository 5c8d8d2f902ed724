#pragma once

#include "mail/draft_autosaver.h"
#include "mail/typed_text_copies.h"
#include "models/compose_draft.h"
#include "models/mail_models.h"
#include "platform/timestamp.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>
#include <optional>

class AttachmentDropTarget;
class Clock;
class ContactSuggestions;
class DraftStatus;
class FormatToolbar;
class GlyphButton;
class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class RecipientField;
class RecipientLine;
class RichBodyController;
class RichBodyField;
class SplitSendButton;
class QVariantAnimation;

// What the compose sheet closes with after a send or a schedule.
struct ComposeResult
{
    bool sent = false;  // false: scheduled
    std::optional<Timestamp> scheduledAt;

    QVariant toVariant() const;
    static std::optional<ComposeResult> fromVariant(const std::optional<QVariant>& value);
};

// What the opener hands the compose sheet: the account, the operations that
// reach Gmail, and any prefilled content.
struct ComposeSheetInputs
{
    MailAccount account;
    QList<MailAccount> fromChoices;
    std::function<QCoro::Task<>(ComposeDraft)> onSend;
    std::function<QCoro::Task<>(ComposeDraft, Timestamp)> onSchedule;  // none: no send later
    std::function<QCoro::Task<QList<MailContact>>()> loadContacts;
    std::optional<ComposeDraft> initialDraft;
    bool desktop = true;
    DraftAutosaver::Save saveDraft;  // autosave needs both saveDraft and deleteDraft
    DraftAutosaver::Delete deleteDraft;
    // Attachments still being fetched when the sheet opens.
    std::function<QCoro::Task<QList<ComposeAttachment>>()> pendingAttachments;
    Clock* clock = nullptr;  // the system clock when null
    // Where a crash-safe copy of the text is kept until Gmail holds it; none: no copy.
    std::shared_ptr<TypedTextCopies> typedCopies;
    // The initial draft is the copy an earlier run left (last saved in this Gmail draft, if any).
    bool recovered = false;
    std::optional<QString> recoveredDraftId;
};

enum class RecipientKind { to, cc, bcc };

// The window in which a new message is written. It never talks to Gmail:
// sending, scheduling, contacts and drafts are the opener's operations.
class ComposeSheet : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kCardRadius = 22;
    static constexpr double kCardBorder = 0.8;

    explicit ComposeSheet(ComposeSheetInputs inputs, QWidget* parent = nullptr);
    ~ComposeSheet() override;

    RecipientLine* line(RecipientKind kind) const { return m_lines[int(kind)]; }
    RecipientField* field(RecipientKind kind) const { return m_fields[int(kind)]; }
    QLineEdit* subjectField() const { return m_subject; }
    RichBodyField* bodyField() const { return m_bodyField; }
    RichBodyController* body() const { return m_body; }
    SplitSendButton* sendButton() const { return m_send; }
    DraftAutosaver* autosaver() const { return m_autosaver; }
    const MailAccount& from() const { return m_from; }
    const QList<ComposeAttachment>& attachments() const { return m_attachments; }
    const std::optional<QString>& problem() const { return m_problem; }
    const QList<MailContact>& contacts() const { return m_contacts; }
    bool isSending() const { return m_sending; }
    bool ccShown() const;
    // Moves the Cc and Bcc lines in and out.
    QVariantAnimation* ccAnimation() const { return m_ccAnimation; }
    bool isSendable() const;

    ComposeDraft sendDraft() const;
    ComposeDraft autosaveDraft() const;

    // The actions of the sheet's buttons and keys.
    void send();
    QCoro::Task<> sendLater();
    void close();
    void discard();
    QCoro::Task<> attach();
    void paste();
    void toggleCc();
    void editHeaders();
    void toggleFormat();
    QCoro::Task<> switchSender(MailAccount account);
    void addAttachments(const QList<ComposeAttachment>& list);

    QSize sizeHint() const override;
    // On a phone the sheet gives up the height the on-screen keyboard covers.
    void setKeyboardInset(int inset);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int phoneHeight(int keyboardInset) const;
    QWidget* buildHeader();
    QWidget* buildFromRow();
    void fillFromChoice();
    QWidget* buildBottomRow();
    void refresh();
    void contentChanged();
    void refreshSuggestions();
    void showCcLines(bool shown);
    void ccAnimationFinished();
    QList<MailContact> suggestions() const;
    void selectContact(const MailContact& contact);
    void lineFocusChanged(RecipientKind kind, bool focused);
    void removeAttachment(int index);
    void rebuildStrip();
    ComposeDraft buildDraft(bool forSending) const;
    QCoro::Task<> submit(std::function<QCoro::Task<>(ComposeDraft)> action, bool sent,
                         std::optional<Timestamp> scheduledAt);
    QCoro::Task<> loadContactList();
    QCoro::Task<> takePendingAttachments();
    void keepDraft();
    void closeSheet(std::optional<ComposeResult> result);
    bool handleKey(QObject* watched, QKeyEvent* event);

    ComposeSheetInputs m_inputs;
    Clock* m_clock;
    MailAccount m_from;
    RecipientLine* m_lines[3] = {};
    RecipientField* m_fields[3] = {};
    RichBodyController* m_body;
    QList<ComposeAttachment> m_attachments;
    QList<MailContact> m_contacts;
    std::optional<RecipientKind> m_activeKind;
    int m_highlighted = 0;
    bool m_showCc = false;
    bool m_showFormat = false;
    bool m_loadingContacts = false;
    bool m_sending = false;
    bool m_closing = false;
    bool m_draftKept = false;
    bool m_refreshing = false;
    std::optional<QString> m_contactsError;
    std::optional<QString> m_problem;
    DraftAutosaver* m_autosaver = nullptr;
    QPointer<QWidget> m_overlay;

    AttachmentDropTarget* m_dropTarget = nullptr;
    GlyphButton* m_closeButton = nullptr;
    QWidget* m_fromChoice = nullptr;
    QHBoxLayout* m_fromChoiceLayout = nullptr;
    QAbstractButton* m_ccToggle = nullptr;
    QWidget* m_ccBox = nullptr;
    QVariantAnimation* m_ccAnimation = nullptr;
    bool m_ccLinesShown = false;
    ContactSuggestions* m_suggestions = nullptr;
    QLineEdit* m_subject = nullptr;
    RichBodyField* m_bodyField = nullptr;
    QWidget* m_strip = nullptr;
    QHBoxLayout* m_stripLayout = nullptr;
    QLabel* m_problemLabel = nullptr;
    QWidget* m_formatDivider = nullptr;
    FormatToolbar* m_toolbar = nullptr;
    SplitSendButton* m_send = nullptr;
    QAbstractButton* m_attach = nullptr;
    QAbstractButton* m_format = nullptr;
    DraftStatus* m_status = nullptr;
    int m_openHeight = 0;
    int m_windowHeight = 0;
    int m_inset = 0;
};

// Opens the compose sheet over the navigator of `context` (a modal dialog on
// the desktop); completes with the ComposeResult of a send or schedule, or
// with nothing after Close, Discard or dismissal.
QCoro::Task<std::optional<ComposeResult>> showComposeSheet(QWidget* context, ComposeSheetInputs inputs);

// The attachments of `tasks`, in order, once all have arrived (fails with the first failure).
QCoro::Task<QList<ComposeAttachment>> awaitComposeAttachments(
    std::shared_ptr<std::vector<QCoro::Task<ComposeAttachment>>> tasks);
