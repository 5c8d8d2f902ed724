#pragma once

#include "models/compose_draft.h"
#include "models/mail_filter.h"
#include "models/mail_models.h"
#include "platform/timestamp.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <vector>
#include <optional>

class MailController;
class QWidget;

// One row of a command palette: what it says, its key hint ("" for none) and what it does.
struct PaletteCommand
{
    QString title;
    QString keyHint;
    std::function<void()> action;
};

// How a composer closed after the user sent.
struct ComposerResult
{
    std::optional<Timestamp> scheduledFor;  // none: sent now
};

// The sheets, pickers and palettes that the mail screens open. Each is
// filled in by the part of the program that owns it; one left empty is not
// offered yet, and the screen's key or button for it does nothing.
struct MailScreenSeams
{
    // The reminder time picked, none when dismissed.
    std::function<QCoro::Task<std::optional<Timestamp>>(QWidget* context)> pickReminderTime;
    // Applies labels to `thread` and `more`; shows its own result; completes when closed.
    std::function<QCoro::Task<>(QWidget* context, MailController* controller, MailThreadPtr thread,
                                QList<MailThreadPtr> more)>
        showLabelPicker;
    // The create-filter sheet; completes with the toast text of a filter made, none when closed.
    std::function<QCoro::Task<std::optional<QString>>(
        QWidget* context, QString accountEmail,
        std::function<QCoro::Task<int>(MailThreadPtr, MailFilter, bool)> createFilter,
        std::function<void()> grantPermissions, MailThreadPtr thread)>
        showCreateFilterSheet;
    // The unsubscribe pane; carries out the method through `perform` and
    // completes with the one that succeeded, none when closed.
    std::function<QCoro::Task<std::optional<MailUnsubscribeMethod>>(
        QWidget* context, MailThreadPtr thread, bool blockOnly,
        std::function<QCoro::Task<>(MailUnsubscribeMethod)> perform)>
        showUnsubscribePane;
    std::function<QCoro::Task<>(QWidget* context, QList<PaletteCommand> commands)> showCommandPalette;
    std::function<QCoro::Task<>(QWidget* context, MailThreadPtr thread)> showLinksAndAttachments;
    // The theme picker of the palettes' "Theme Picker" row; completes when it has closed.
    std::function<QCoro::Task<>(QWidget* context)> showThemePicker;
    // The compose sheet with a prepared draft and attachments still downloading.
    std::function<QCoro::Task<std::optional<ComposerResult>>(
        QWidget* context, MailAccount account, ComposeDraft draft,
        std::vector<QCoro::Task<ComposeAttachment>> pendingAttachments)>
        showComposer;
};

// The process-wide set, filled in once at start.
MailScreenSeams& mailScreenSeams();
