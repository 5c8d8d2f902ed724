#pragma once

#include "models/compose_draft.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class Launcher;

// Where a link goes when the user opens it: mailto links to the program's
// own composer (through the shell's mailto handler), other links to the
// system. Only http, https, mailto, tel and sms links are opened at all.

// The shell's mailto handler: opens the composer with the draft.
using MailtoHandler = std::function<QCoro::Task<>(ComposeDraft)>;

// The process-wide mailto handler slot; empty until the shell sets it.
void setMailtoHandler(MailtoHandler handler);
MailtoHandler mailtoHandler();

// The launcher that hands links to the system; none restores the desktop's.
void setLinkLauncher(std::shared_ptr<Launcher> launcher);

// Whether openLink would hand the link on (scheme allow-list).
bool isOpenableLink(const QUrl& uri);

// The link without its user information ("https://user:pw@host/" gives
// "https://host/"): links from mail are shown and opened that way, as the
// host is what the user reads.
QUrl withoutUserInfo(const QUrl& uri);

// Hands the link on, without its user information: a mailto link to the
// mailto handler when one is set and the link parses (a link the parser or
// handler refuses as malformed goes to the system instead), anything else to
// the system launcher. Gives false, opening nothing, for a scheme outside
// the allow-list, and the launcher's answer otherwise. Other failures of the
// handler and of the launcher reach the caller.
QCoro::Task<bool> openLink(QUrl uri);

// Opens a meeting's join link with the system, without its user
// information; only http and https links are opened (a meeting link comes
// from an invitation anyone can send).
QCoro::Task<bool> openMeetingLink(QUrl uri);

// A map search for a place: white space runs become one blank, ends trimmed.
QUrl mapsUri(const QString& place);

// The maker's web site ("https://..." without a trailing "/"), empty when
// the build names none.
QString makerSiteUrl();

// Opens the maker's privacy page; false when the build names no web site.
QCoro::Task<bool> openPrivacyPolicy();
