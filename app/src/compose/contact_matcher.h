#pragma once

#include "models/mail_models.h"

#include <QList>
#include <QString>

class RecipientLine;

// At most this many suggestions are offered.
inline constexpr int kMaxContactSuggestions = 8;

// The contacts worth suggesting for `query` (already trimmed and lower-cased):
// prefix hits on the e-mail, the name or a word of the name first, then
// substring hits, each in contact order; contacts already chipped in any of
// `lines` are left out.
QList<MailContact> matchContacts(const QList<MailContact>& contacts, const QString& query,
                                 const QList<const RecipientLine*>& lines);

// The message shown when loading the address book failed with `errorText`.
QString contactsProblem(const QString& errorText);
