#pragma once

#include "models/mail_models.h"

#include <QHash>
#include <QString>

#include <optional>

// How the reply box reads recipients and what each mode starts with.
namespace inline_reply {

enum class ReplyMode { reply, replyAll };

struct ModeDefaults
{
    QString cc;
    QString to;
};

// The address of an entry ("Name <a@b>" or "a@b"), trimmed and lower-cased.
QString emailOf(const QString& entry);
// The display name of "Name <a@b>", quotes dropped; none without one.
std::optional<QString> nameIn(const QString& entry);
bool isAddress(const QString& entry);
// Every part between "," and ";" is an address; blank passes unless required.
bool looksLikeAddresses(const QString& text, bool required = false);

ModeDefaults defaultsFor(ReplyMode mode, const MailThread& thread, const MailAccount& account);
QString replySubject(const MailThread& thread);
// Lower-cased address -> first display name seen in the thread.
QHash<QString, QString> collectNames(const MailThread& thread);
// The same set of addresses, whatever the order, case or names.
bool sameAddresses(const QString& a, const QString& b);

}  // namespace inline_reply
