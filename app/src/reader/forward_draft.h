#pragma once

#include "models/compose_draft.h"
#include "models/mail_models.h"
#include "platform/clock.h"

// The draft that forwards `message` of `thread`: "Fwd: " before the subject
// (unless it already starts so), the forwarded-message header block and the
// plain body; no recipients, no attachments of its own, the thread's id.
ComposeDraft forwardDraft(const MailThread& thread, const MailMessage& message, const Clock& clock = Clock::system());
