/*
 * Reads recipient text as addresses and display names and derives what a reply starts with. The
 * text is first cut into entries, then emailOf brings each one to a single form, trimmed and
 * lower-cased. Validity checks, address sets and the name map all go through that form, so they
 * agree on when two entries are the same.
 */
#include "reader/reply/inline_reply_rules.h"

#include "models/compose_draft.h"

#include <QRegularExpression>
#include <QSet>

namespace inline_reply {

namespace {

// Blank pieces are dropped, so "x;, y" gives just "x" and "y" and a trailing comma does no harm.
QStringList parts(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[,;]"));
    QStringList out;
    for (const QString& part : text.split(separators)) {
        if (!part.trimmed().isEmpty())
            out.append(part.trimmed());
    }
    return out;
}

QSet<QString> addressSet(const QString& text)
{
    QSet<QString> out;
    for (const QString& part : parts(text))
        out.insert(emailOf(part));
    return out;
}

void addName(QHash<QString, QString>& names, const QString& entry, std::optional<QString> given)
{
    // A given name wins over one written in the entry. The first name stored for an address stays,
    // and a name that only repeats the address is not kept.
    const QString address = emailOf(entry);
    std::optional<QString> name = given ? given : nameIn(entry);
    if (address.isEmpty() || !name)
        return;
    const QString trimmed = name->trimmed();
    if (trimmed.isEmpty() || trimmed.toLower() == address || names.contains(address))
        return;
    names.insert(address, trimmed);
}

}  // namespace

QString emailOf(const QString& entry)
{
    static const QRegularExpression angle(QStringLiteral("<([^>]+)>"));
    const QRegularExpressionMatch match = angle.match(entry);
    // Without angle brackets the whole entry counts as the address.
    return (match.hasMatch() ? match.captured(1) : entry).trimmed().toLower();
}

std::optional<QString> nameIn(const QString& entry)
{
    static const QRegularExpression named(QStringLiteral("^\\s*\"?([^\"<]+?)\"?\\s*<[^>]+>\\s*$"));
    const QRegularExpressionMatch match = named.match(entry);
    if (!match.hasMatch())
        return std::nullopt;
    const QString name = match.captured(1).trimmed();
    // The pattern can give up leading blanks to the name group, so " <x>" matches with a blank
    // name and is turned away here.
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

bool isAddress(const QString& entry)
{
    // Asks for one "@" and, after it, a dot with text on both sides.
    static const QRegularExpression address(QStringLiteral("^[^\\s@<>]+@[^\\s@<>]+\\.[^\\s@<>]+$"));
    return address.match(emailOf(entry)).hasMatch();
}

bool looksLikeAddresses(const QString& text, bool required)
{
    const QStringList all = parts(text);
    if (all.isEmpty())
        return !required;
    for (const QString& part : all) {
        if (!isAddress(part))
            return false;
    }
    return true;
}

ModeDefaults defaultsFor(ReplyMode mode, const MailThread& thread, const MailAccount& account)
{
    // ModeDefaults lists cc before to: a plain reply has an empty Cc and goes to the sender.
    if (mode == ReplyMode::reply)
        return {QString(), thread.senderEmail};
    const ReplyAllRecipients all = replyAllRecipients(thread, account.email);
    return {all.cc, all.to};
}

QString replySubject(const MailThread& thread)
{
    return ComposeDraft::reply(thread, QString()).subject;
}

QHash<QString, QString> collectNames(const MailThread& thread)
{
    QHash<QString, QString> names;
    for (const MailMessagePtr& message : thread.messages) {
        addName(names, message->senderEmail, message->sender);
        for (const QString* header : {&message->to, &message->cc}) {
            for (const QString& part : header->split(QLatin1Char(','))) {
                if (!part.trimmed().isEmpty())
                    addName(names, part, std::nullopt);
            }
        }
    }
    // Comes last because addName keeps the first name, so those found in the messages take
    // precedence.
    addName(names, thread.senderEmail, thread.sender);
    return names;
}

bool sameAddresses(const QString& a, const QString& b)
{
    // Sets ignore repeats too: "x, x" equals "x".
    return addressSet(a) == addressSet(b);
}

}  // namespace inline_reply
