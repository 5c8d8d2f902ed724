#pragma once

#include "models/compose_draft.h"

#include <QString>

// The draft a mailto link asks for: To from the path and every "to" value,
// Cc, Bcc, subject and body from the query. Control characters are dropped
// from the address lines and the subject, so a link cannot add headers.
// Throws FormatException for a text that is no URL or not a mailto link.
ComposeDraft parseMailtoDraft(const QString& text);
