/*
 * Builds a Gmail filter from a mail thread and renders it in two forms: search text and the JSON
 * of a create request. likeThread fills the criteria and sets archiving; query and applyQuery turn
 * them into search strings, while writeGmailJson writes the trimmed fields without the bracket and
 * quote cleaning. The two flags archive and markRead decide both the labels removed and the state
 * applyQuery looks for. Blank criteria are left out everywhere, so a field holding only spaces
 * counts as unset.
 */
#include "models/mail_filter.h"

#include "models/mail_models.h"
#include "platform/ecma_regex.h"
#include "platform/json_writer.h"

namespace {

// Gmail would read brackets and quotes as query syntax.
QString term(const QString& text)
{
    QString out = text;
    // Blanks replace the characters one for one, so words stay apart: "Sale(May)" becomes "Sale
    // May".
    for (QChar& c : out) {
        if (c == u'(' || c == u')' || c == u'{' || c == u'}' || c == u'"')
            c = u' ';
    }
    return ecma::trim(out);
}

bool isBlank(const QString& text) { return ecma::trim(text).isEmpty(); }

QString withoutReplyPrefixes(const QString& subject)
{
    // The group repeats, so stacked prefixes go in one match: "Re: Fwd: Lunch" becomes "Lunch".
    // The anchor leaves a later "re:" inside the subject alone.
    static const QRegularExpression prefixes =
        ecma::regex(QStringLiteral("^\\s*((re|fwd?|aw|sv)\\s*:\\s*)+"), ecma::IgnoreCase);
    QString rest = subject;
    const QRegularExpressionMatch m = prefixes.match(subject);
    if (m.hasMatch())
        rest.remove(m.capturedStart(), m.capturedLength());
    return ecma::trim(rest);
}

}  // namespace

MailFilter MailFilter::likeThread(const MailThread& thread, const QString& ownAddress)
{
    // Searches from the newest end. The raw pointer is borrowed from the thread and is used only
    // within this call.
    const MailMessage* model = nullptr;
    for (auto it = thread.messages.crbegin(); it != thread.messages.crend(); ++it) {
        if (!(*it)->isMine) {
            model = it->get();
            break;
        }
    }
    // When every message is the user's own, the last one serves as the model.
    if (!model && !thread.messages.isEmpty())
        model = thread.messages.last().get();

    MailFilter f;
    f.from = ecma::trim(model && !model->senderEmail.isEmpty() ? model->senderEmail
                                                               : thread.senderEmail);
    if (model) {
        // Compared in lower case, so the user's own address is recognised however the mail spells
        // it.
        const QString own = ecma::trim(ownAddress).toLower();
        QStringList addresses;
        for (const QString& piece : splitAddresses(model->to)) {
            QString email = addressEmail(piece);
            if (!email.isEmpty())
                addresses.append(email);
        }
        // The first recipient other than the user is preferred, such as a list address; the user's
        // own is taken only when no other was found.
        for (const QString& a : addresses) {
            if (a.toLower() != own) {
                f.to = a;
                break;
            }
        }
        if (f.to.isEmpty() && !addresses.isEmpty())
            f.to = addresses.first();
    }
    f.subject = withoutReplyPrefixes(thread.subject);
    f.archive = true;
    f.markRead = false;
    return f;
}

QString MailFilter::query() const
{
    QStringList parts;
    if (!isBlank(from))
        parts.append(QStringLiteral("from:(") + term(from) + u')');
    if (!isBlank(to))
        parts.append(QStringLiteral("to:(") + term(to) + u')');
    const QString s = ecma::trim(subject);
    if (!s.isEmpty()) {
        // A subject the user put in quotes stays an exact phrase. term() blanks the inner and
        // outer quotes, so the outer pair is written again here.
        if (s.size() >= 2 && s.startsWith(u'"') && s.endsWith(u'"'))
            parts.append(QStringLiteral("subject:\"") + term(s) + u'"');
        else
            parts.append(QStringLiteral("subject:(") + term(s) + u')');
    }
    // Not passed through term(): these words may carry Gmail operators of their own, and the
    // parentheses keep them together as one group.
    if (!isBlank(hasWords))
        parts.append(u'(' + ecma::trim(hasWords) + u')');
    return parts.join(u' ');
}

QString MailFilter::applyQuery() const
{
    QString action;
    // Braces mean "or" in Gmail search: with both actions set, a message that is either in the
    // inbox or unread would still change.
    if (archive && markRead)
        action = QStringLiteral("{in:inbox is:unread}");
    else if (archive)
        action = QStringLiteral("in:inbox");
    else if (markRead)
        action = QStringLiteral("is:unread");
    QStringList parts;
    const QString q = query();
    if (!q.isEmpty())
        parts.append(q);
    if (!action.isEmpty())
        parts.append(action);
    return parts.join(u' ');
}

QStringList MailFilter::removeLabelIds() const
{
    QStringList ids;
    if (archive)
        ids.append(QStringLiteral("INBOX"));
    if (markRead)
        ids.append(QStringLiteral("UNREAD"));
    return ids;
}

bool MailFilter::hasCriteria() const
{
    return !isBlank(from) || !isBlank(to) || !isBlank(subject) || !isBlank(hasWords);
}

void MailFilter::writeGmailJson(JsonWriter& out) const
{
    out.beginObject();
    out.key(u"criteria").beginObject();
    // Pairs each JSON key with a pointer to the member, so no text is copied; hasWords goes out
    // under "query".
    const std::pair<QStringView, const QString*> criteria[] = {
        {u"from", &from}, {u"to", &to}, {u"subject", &subject}, {u"query", &hasWords}};
    for (const auto& [key, text] : criteria) {
        const QString trimmed = ecma::trim(*text);
        if (!trimmed.isEmpty())
            out.field(key, trimmed);
    }
    out.endObject();
    out.key(u"action").beginObject();
    // The array is written even when neither flag is set, and is then empty.
    out.key(u"removeLabelIds").beginArray();
    for (const QString& id : removeLabelIds())
        out.value(id);
    out.endArray();
    out.endObject();
    out.endObject();
}

QByteArray MailFilter::toGmailJson() const
{
    JsonWriter w;
    writeGmailJson(w);
    return w.bytes();
}

// The base class is initialised before m_email, so the message has read the address before it is
// moved away.
MailFilterPermissionException::MailFilterPermissionException(QString email)
    : AppException(QStringLiteral("Mirl Mail needs permission to make filters for ") + email
                   + QStringLiteral(". Grant it on Google's screen, then try again.")),
      m_email(std::move(email))
{
}
