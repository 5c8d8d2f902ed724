#pragma once

#include "models/mail_models.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// Reads the unsubscribe methods of one received message from its
// List-Unsubscribe and List-Unsubscribe-Post headers (RFC 2369, RFC 8058),
// falling back to an unsubscribe link in the body when the headers name no
// usable web page. Pure; never throws.
//
// authenticationResults and dkimSignatures are the values of every
// Authentication-Results and DKIM-Signature header in header order; headers
// is the message's header map (lower-case names, last value wins); htmlBody
// is the decoded HTML of the shown body, absent for headers-only callers.
//
// Web links must be https to a named host (no IP address, no localhost, no
// user information). One-click is offered only when the header names such a
// link, List-Unsubscribe-Post is exactly "List-Unsubscribe=One-Click", and
// Gmail's own Authentication-Results reports a DKIM pass for a signature that
// covers both list headers. None when there is neither a web nor a mailto link.
std::optional<MailUnsubscribeInfo> parseUnsubscribeInfo(const QStringList& authenticationResults,
                                                        const QStringList& dkimSignatures,
                                                        const QHash<QString, QString>& headers,
                                                        const std::optional<QString>& htmlBody = std::nullopt);

// An unsubscribe web link that may be opened or posted to: https to a named
// host (no IP address, no localhost, no user information).
bool isSafeWebUnsubscribe(const QUrl& link);
