/*
 * Turns a typed mail search into lower-cased terms and a few flags, then tests threads against
 * them in memory. parse() cuts the text with one pattern, cleans each value and files it by its
 * operator; matches() requires every collected term and flag to hold. The substring helpers fold
 * just the thread's text and rely on cleanValue() having lower-cased the terms. narrows() compares
 * two parsed searches without looking at any thread.
 */
#include "mail/parsed_search.h"

#include "platform/ecma_regex.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// Group 1 is a leading minus, group 2 the operator before a colon, group 3 the value. The closing
// quote is optional, so a phrase still being typed stays one value: subject:"annual rep gives the
// operator subject and the value "annual rep.
const QRegularExpression& termPattern()
{
    static const QRegularExpression pattern =
        ecma::regex(QStringLiteral(R"((-?)(?:([A-Za-z_]+):)?("[^"]*"?|\S+))"));
    return pattern;
}

// Can return an empty string, as for "()", which parse() skips. A line feed inside a quoted phrase
// survives, since trimming works on the ends alone.
QString cleanValue(QString value)
{
    if (value.startsWith(u'"')) {
        value.remove(0, 1);
        if (value.endsWith(u'"'))
            value.chop(1);
    }
    value.remove(u'(');
    value.remove(u')');
    value.remove(u'{');
    value.remove(u'}');
    return ecma::trim(value).toLower();
}

// Folds one UTF-16 unit to exactly one, so that text and term stay in step in holds(). A
// lower-case form that needs two units leaves the unit unchanged.
inline char16_t lowered(char16_t c)
{
    if (c < 128)
        return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
    const char32_t l = QChar::toLower(char32_t(c));
    return l <= 0xFFFF ? char16_t(l) : c;
}

// `text` lower-cased holds `term` (already lower-cased). A plain scan: every
// local search runs over all the threads at hand on each keystroke, and
// Qt's case-blind search folds far more slowly.
bool holds(QStringView text, QStringView term)
{
    const qsizetype n = term.size();
    // Negative when the term is longer than the text; the loop below then never runs.
    const qsizetype last = text.size() - n;
    if (n == 0)
        return true;
    const char16_t* t = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* p = reinterpret_cast<const char16_t*>(term.utf16());
    const char16_t first = p[0];
    const char16_t firstUpper = first >= u'a' && first <= u'z' ? char16_t(first - 32) : first;
    for (qsizetype i = 0; i <= last; ++i) {
        const char16_t c = t[i];
        // An ASCII unit that is neither form of the first letter is rejected without folding.
        // Others must be folded, because É has to meet é and the Kelvin sign folds to a plain k.
        if (c != first && c != firstUpper && (c < 128 || lowered(c) != first))
            continue;
        qsizetype k = 1;
        while (k < n && lowered(t[i + k]) == p[k])
            ++k;
        if (k == n)
            return true;
    }
    return false;
}

// A plain substring test in lower case. Each field is tested on its own
// unless the term could span two of them (it holds a line feed).
bool occursIn(const QString& term, std::initializer_list<const QString*> fields)
{
    if (term.contains(u'\n')) {
        QStringList parts;
        for (const QString* field : fields)
            parts.append(*field);
        return parts.join(u'\n').toLower().contains(term);
    }
    for (const QString* field : fields)
        if (holds(*field, term))
            return true;
    return false;
}

}  // namespace

ParsedSearch ParsedSearch::parse(const QString& text)
{
    ParsedSearch out;
    auto it = termPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // A term with a leading minus is skipped whole: -from:bob filters nothing.
        if (!m.captured(1).isEmpty())
            continue;
        const QString value = cleanValue(m.captured(3));
        if (value.isEmpty())
            continue;
        // An operator without a branch below adds nothing, so label:work alone parses to an empty
        // search.
        const QString op = m.captured(2).toLower();
        if (op.isEmpty()) {
            if (value != QLatin1String("or") && value != QLatin1String("and"))
                out.freeTerms.append(value);
        } else if (op == QLatin1String("from")) {
            out.fromTerms.append(value);
        } else if (op == QLatin1String("to") || op == QLatin1String("cc") || op == QLatin1String("bcc")) {
            out.recipientTerms.append(value);
        } else if (op == QLatin1String("subject")) {
            out.subjectTerms.append(value);
        } else if (op == QLatin1String("is")) {
            // The last one wins: "is:unread is:read" leaves false, which is a set value and
            // differs from unset.
            if (value == QLatin1String("unread"))
                out.unread = true;
            else if (value == QLatin1String("read"))
                out.unread = false;
            else if (value == QLatin1String("starred"))
                out.starred = true;
        } else if (op == QLatin1String("has") && value == QLatin1String("attachment")) {
            out.hasAttachment = true;
        }
    }
    return out;
}

bool ParsedSearch::isEmpty() const
{
    return freeTerms.isEmpty() && fromTerms.isEmpty() && recipientTerms.isEmpty() && subjectTerms.isEmpty()
        && !unread && !starred && !hasAttachment;
}

bool ParsedSearch::matches(const MailThread& t) const
{
    for (const QString& term : freeTerms)
        if (!occursIn(term, {&t.sender, &t.senderEmail, &t.subject, &t.snippet, &t.summary}))
            return false;
    for (const QString& term : subjectTerms)
        if (!holds(t.subject, term))
            return false;
    // The thread's own sender or that of any message will do, and two terms may be met by
    // different messages.
    for (const QString& term : fromTerms) {
        bool found = occursIn(term, {&t.sender, &t.senderEmail});
        for (qsizetype i = 0; !found && i < t.messages.size(); ++i)
            found = occursIn(term, {&t.messages.at(i)->sender, &t.messages.at(i)->senderEmail});
        if (!found && term.contains(u'\n')) {
            // The whole joined text, for a term that spans the fields.
            QStringList parts{t.sender, t.senderEmail};
            for (const MailMessagePtr& m : t.messages)
                parts << m->sender << m->senderEmail;
            found = parts.join(u'\n').toLower().contains(term);
        }
        if (!found)
            return false;
    }
    // Recipients of all messages are joined and folded once, then shared by the terms. A thread
    // without messages fails here.
    if (!recipientTerms.isEmpty()) {
        QStringList lines;
        for (const MailMessagePtr& m : t.messages)
            lines.append(m->recipients);
        const QString recipients = lines.join(u'\n').toLower();
        for (const QString& term : recipientTerms)
            if (!recipients.contains(term))
                return false;
    }
    if (unread && t.unread != *unread)
        return false;
    if (starred && !t.labelIds.contains(QStringLiteral("STARRED")))
        return false;
    if (hasAttachment) {
        bool any = false;
        for (const MailMessagePtr& m : t.messages)
            any = any || !m->attachments.isEmpty();
        if (!any)
            return false;
    }
    return true;
}

// True means that whatever matches this search also matches `wider`; false may just mean that this
// is not proven. "invoice from:bob" narrows "inv", but "inv" does not narrow "invoice".
bool ParsedSearch::narrows(const ParsedSearch& wider) const
{
    // A field holding the longer term holds every part of it. Terms with a
    // line feed are matched over joined fields: those are never compared.
    const auto covered = [](const QStringList& wide, const QStringList& narrow) {
        for (const QString& w : wide) {
            if (w.contains(u'\n'))
                return false;
            const bool inside = std::any_of(narrow.cbegin(), narrow.cend(), [&w](const QString& n) {
                return !n.contains(u'\n') && n.contains(w);
            });
            if (!inside)
                return false;
        }
        return true;
    };
    // An unset `unread` here also differs from a set one there, so dropping is:unread counts as
    // widening.
    if (wider.unread && unread != wider.unread)
        return false;
    if ((wider.starred && !starred) || (wider.hasAttachment && !hasAttachment))
        return false;
    return covered(wider.freeTerms, freeTerms) && covered(wider.fromTerms, fromTerms)
        && covered(wider.recipientTerms, recipientTerms) && covered(wider.subjectTerms, subjectTerms);
}

// Terms come back lower-cased, free ones first and duplicates kept, so a caller must compare
// without regard to case.
QStringList ParsedSearch::highlights() const
{
    QStringList out;
    for (const QStringList* list : {&freeTerms, &subjectTerms})
        for (const QString& term : *list)
            if (term.size() >= 2)
                out.append(term);
    return out;
}
