#pragma once

#include "models/compose_draft.h"
#include "models/mail_models.h"
#include "platform/timestamp.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class TypedTextCopies;

// What the thread screen hands the reply box it docks under a thread. The
// box never talks to Gmail: everything leaves through these operations. An
// operation left empty is not offered.
struct InlineReplyInputs
{
    // "desktop-inline-reply", or with "-" and the Gmail id of a resumed draft:
    // each resumed draft gets a box of its own.
    QString identity;
    MailAccount account;
    MailThreadPtr thread;
    bool initialReplyAll = false;
    bool phone = false;
    // The resumed draft's text, image placeholders included.
    std::optional<QString> initialText;
    std::function<QCoro::Task<QList<ComposeAttachment>>()> loadDraftFiles;
    std::function<QCoro::Task<std::optional<QString>>()> findDraftId;
    std::function<QCoro::Task<QString>(ComposeDraft draft, std::optional<QString> draftId)> saveDraft;
    std::function<QCoro::Task<>(QString draftId)> deleteDraft;
    // Where a crash-safe copy of the text is kept until Gmail holds it; none: no copy.
    std::shared_ptr<TypedTextCopies> typedCopies;
    // The initial text is the copy an earlier run left (last saved in this Gmail draft, if any).
    bool recovered = false;
    std::optional<QString> recoveredDraftId;
    std::function<QCoro::Task<QList<MailContact>>()> loadContacts;
    std::function<QCoro::Task<>(QString text)> onSendText;
    std::function<QCoro::Task<>(ComposeDraft draft)> onSendDraft;
    std::function<QCoro::Task<>(ComposeDraft draft, Timestamp time)> onSchedule;
    std::function<void(QString text)> onKeepDraft;
    std::function<void()> onDropDraft;
    std::function<void()> onClose;
    std::function<void()> onRemind;
    std::function<void()> onForward;
};
