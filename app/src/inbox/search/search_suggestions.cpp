/*
 * Turns the text in the search field into at most eight suggestions, and finished operator terms
 * into tokens. The last word typed decides the path: blank text without tokens offers recent
 * searches and quick filters, a word with a colon offers values for that operator, and other words
 * are matched against recents, operators, people and quick filters in that order. People come
 * through a visitor that stops when its callback returns false, so a long list is not walked
 * further than needed. Matching relies on the typed word being lower-cased once at the start, and
 * on the tables' names and keywords being lower case.
 */
#include "inbox/search/search_suggestions.h"

#include "platform/ecma_regex.h"

#include <QRegularExpression>
#include <QSet>

namespace {

// Both the cap on the whole list and the limit handed to valueSuggestions.
constexpr int kMaxSuggestions = 8;

struct OperatorRow
{
    const char* name;
    const char* detail;
    SearchGlyph icon;
};

// The order is the order in which matching operators are offered. The names also decide which
// terms searchTokenForTerm accepts, so a new row here changes both.
const OperatorRow kOperators[] = {
    {"from", "Sender", SearchGlyph::person},
    {"to", "Recipient", SearchGlyph::paperPlane},
    {"cc", "Copied", SearchGlyph::twoPeople},
    {"bcc", "Blind copied", SearchGlyph::twoPeople},
    {"subject", "Words in the subject", SearchGlyph::title},
    {"has", "Attachment, Drive file, YouTube…", SearchGlyph::paperclip},
    {"filename", "Attachment name or type", SearchGlyph::document},
    {"is", "Unread, starred, important…", SearchGlyph::unreadEnvelope},
    {"in", "Sent, Trash, anywhere…", SearchGlyph::folder},
    {"label", "One of your labels", SearchGlyph::label},
    {"category", "Inbox tab: social, updates…", SearchGlyph::inboxTray},
    {"after", "Sent after a date", SearchGlyph::calendar},
    {"before", "Sent before a date", SearchGlyph::calendar},
    {"newer_than", "Within the last 1d, 2m, 1y", SearchGlyph::calendar},
    {"older_than", "Older than 1d, 2m, 1y", SearchGlyph::clockHistory},
    {"larger", "Bigger than 5M…", SearchGlyph::ruler},
    {"smaller", "Smaller than 1M…", SearchGlyph::ruler},
    {"list", "Mailing list", SearchGlyph::group},
    {"deliveredto", "Delivered to an address", SearchGlyph::atSign},
};

struct QuickFilter
{
    QStringList keywords;
    QString label;
    QString query;
};

// The first four are what an empty search field offers, so their order matters. A query changed or
// added here needs the same key in SearchSuggestion::icon, or the row falls back to the sliders
// glyph.
const QList<QuickFilter>& quickFilters()
{
    static const QList<QuickFilter> filters = {
        {{"attachment", "attached", "file", "has"}, "Has attachment", "has:attachment"},
        {{"unread", "new"}, "Unread", "is:unread"},
        {{"starred", "star"}, "Starred", "is:starred"},
        {{"last", "week", "recent", "days", "7"}, "Last 7 days", "newer_than:7d"},
        {{"last", "month", "recent", "30"}, "Last 30 days", "newer_than:30d"},
        {{"last", "year"}, "Last year", "newer_than:1y"},
        {{"older", "old", "year"}, "Older than a year", "older_than:1y"},
        {{"important"}, "Important", "is:important"},
        {{"sent", "mine"}, "In Sent", "in:sent"},
        {{"spam", "trash", "deleted", "anywhere", "everywhere"}, "Include Spam & Trash", "in:anywhere"},
    };
    return filters;
}

SearchToken quickToken(const QuickFilter& f)
{
    return SearchToken{SearchTokenKind::filter, f.label, f.query};
}

using ValueRow = QList<QPair<QString, QString>>;

// For each operator, the value that is inserted and the text that explains it. Operators without a
// row, such as subject or list, get no value suggestions.
const QHash<QString, ValueRow>& valueTable()
{
    static const QHash<QString, ValueRow> table = {
        {"has",
         {{"attachment", "Any attachment"},
          {"drive", "Google Drive file"},
          {"document", "Google Doc"},
          {"spreadsheet", "Google Sheet"},
          {"presentation", "Google Slides"},
          {"youtube", "YouTube video"},
          {"userlabels", "Has one of your labels"},
          {"nouserlabels", "None of your labels"}}},
        {"is",
         {{"unread", "Unread"},
          {"read", "Read"},
          {"starred", "Starred"},
          {"important", "Marked important"},
          {"snoozed", "Snoozed"},
          {"muted", "Muted"}}},
        {"in",
         {{"inbox", "Inbox"},
          {"sent", "Sent"},
          {"drafts", "Drafts"},
          {"snoozed", "Snoozed"},
          {"spam", "Spam"},
          {"trash", "Trash"},
          {"anywhere", "Everywhere, Spam and Trash too"}}},
        {"category",
         {{"primary", "Primary"},
          {"social", "Social"},
          {"promotions", "Promotions"},
          {"updates", "Updates"},
          {"forums", "Forums"},
          {"purchases", "Purchases"},
          {"reservations", "Reservations"}}},
        {"newer_than",
         {{"1d", "Last day"}, {"7d", "Last week"}, {"1m", "Last month"}, {"6m", "Last six months"}, {"1y", "Last year"}}},
        {"older_than",
         {{"1d", "Over a day"},
          {"7d", "Over a week"},
          {"1m", "Over a month"},
          {"6m", "Over six months"},
          {"1y", "Over a year"}}},
        {"larger", {{"1M", "1 MB"}, {"5M", "5 MB"}, {"10M", "10 MB"}, {"25M", "25 MB"}}},
        {"smaller", {{"100K", "100 KB"}, {"1M", "1 MB"}, {"5M", "5 MB"}, {"10M", "10 MB"}}},
        {"filename",
         {{"pdf", "PDF"},
          {"jpg", "JPEG image"},
          {"png", "PNG image"},
          {"docx", "Word document"},
          {"xlsx", "Excel sheet"},
          {"pptx", "PowerPoint deck"},
          {"zip", "Zip archive"},
          {"ics", "Calendar invite"}}},
    };
    return table;
}

SearchGlyph operatorIcon(const QString& op)
{
    for (const OperatorRow& row : kOperators)
        if (op == QLatin1String(row.name))
            return row.icon;
    return SearchGlyph::sliders;
}

bool isNameSeparator(QChar c)
{
    return c == u'.' || c == u',' || ecma::isSpace(c);
}

// One of the words of a name (split at runs of white space, "." and ",")
// starts with the lower-cased prefix. Walks the name without splitting it:
// the builder runs over every visible sender on each keystroke.
bool nameWordStartsWith(const QString& name, const QString& prefix)
{
    // A word holds no separator, so neither can the part it starts with.
    for (QChar c : prefix)
        if (isNameSeparator(c))
            return false;
    const qsizetype n = name.size();
    // Walked over every sender on each keystroke: words are let go on their first letter.
    const char32_t first = prefix.isEmpty() ? 0 : QChar::toCaseFolded(prefix.front().unicode());
    // Only the start of a word is tried: the name's first character, or one that follows a
    // separator. A hyphen does not separate, so "maria" is not found in "Ana-Maria" but is found
    // in "Ana Maria".
    for (qsizetype i = 0; i < n; ++i) {
        if (isNameSeparator(name.at(i)) || (i > 0 && !isNameSeparator(name.at(i - 1))))
            continue;
        if (first && QChar::toCaseFolded(name.at(i).unicode()) != first)
            continue;
        if (QStringView(name).mid(i).startsWith(prefix, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// A name of nothing but white space counts as missing.
QString displayName(const MailContact& person, const QString& fallback)
{
    const QString name = ecma::trim(person.name);
    return name.isEmpty() ? fallback : name;
}

// The inserted text ends in a space and the title does not. The space finishes the word, so
// searchWordBeingTyped then returns nothing and the value is not suggested again.
SearchSuggestion valueSuggestion(const QString& negation, const QString& op, const QString& v,
                                 std::optional<QString> detail, SearchGlyph icon)
{
    SearchSuggestion s;
    s.insert = negation + op + u':' + v + u' ';
    s.ownTitle = negation + op + u':' + v;
    s.detail = std::move(detail);
    s.ownIcon = icon;
    return s;
}

// The suggestions for a word operator:value, at most `limit`.
QList<SearchSuggestion> valueSuggestions(const SearchPeople& people, const QStringList& labels, const QDate& today,
                                         const QString& op, const QString& negation, const QSet<QString>& chosen,
                                         const QString& value, int limit)
{
    QList<SearchSuggestion> out;
    const SearchGlyph icon = operatorIcon(op);
    static const QSet<QString> personOps = {"from", "to", "cc", "bcc", "deliveredto"};
    if (personOps.contains(op)) {
        int yielded = 0;
        // Returning true goes on to the next person and false ends the walk. People who do not
        // match or are already chosen do not count towards the five.
        people([&](const MailContact& person) {
            const QString a = searchAddressOf(person);
            if (!value.isEmpty() && !a.startsWith(value) && !nameWordStartsWith(person.name, value))
                return true;
            const QString n = displayName(person, a);
            // Only a plain from or to becomes a token for a person. The negated form and the other
            // person operators are inserted as text.
            const bool plain = negation.isEmpty() && (op == QLatin1String("from") || op == QLatin1String("to"));
            // An address used as its own display name is not repeated as the detail.
            if (!plain) {
                out.append(valueSuggestion(negation, op, a, n == a ? std::nullopt : std::optional<QString>(n), icon));
            } else {
                const QString query = op + u':' + a;
                if (chosen.contains(query))
                    return true;
                SearchSuggestion s;
                const bool from = op == QLatin1String("from");
                s.token = SearchToken{from ? SearchTokenKind::from : SearchTokenKind::to,
                                      (from ? QStringLiteral("From: ") : QStringLiteral("To: ")) + n, query};
                s.detail = a;
                out.append(s);
            }
            ++yielded;
            return yielded < 5 && out.size() < limit;
        });
        return out;
    }
    if (op == QLatin1String("label")) {
        static const QRegularExpression runs = ecma::regex(QStringLiteral(R"([\s/]+)"));
        for (const QString& name : labels) {
            // Trimmed before the replacement, so white space at the ends does not turn into
            // hyphens. A run counts as one: "Work / Big Plans" becomes "work-big-plans", while the
            // detail keeps the name as written.
            QString slug = ecma::trim(name).toLower();
            slug.replace(runs, QStringLiteral("-"));
            if (slug.startsWith(value))
                out.append(valueSuggestion(negation, op, slug, name, icon));
            if (out.size() >= limit)
                break;
        }
        return out;
    }
    if (op == QLatin1String("after") || op == QLatin1String("before")) {
        // Compared as text against dates without leading zeros: "2024/3" finds "2024/3/15", while
        // "2024/03" does not. An empty value matches each choice.
        for (const auto& [written, label] : searchDateChoices(today))
            if (written.startsWith(value))
                out.append(valueSuggestion(negation, op, written, label, icon));
        return out.mid(0, limit);
    }
    const auto row = valueTable().constFind(op);
    if (row == valueTable().cend())
        return out;
    for (const auto& [v, label] : *row) {
        // The table holds upper-case sizes while the typed value is lower case, hence the toLower.
        // "larger:1" offers 1M and 10M, inserted with their capital M.
        if (v.toLower().startsWith(value))
            out.append(valueSuggestion(negation, op, v, label, icon));
        if (out.size() >= limit)
            break;
    }
    return out;
}

}  // namespace

// The first source that is set wins: a title of its own, then the recent search's label, then the
// token's. With none of them the title is empty.
QString SearchSuggestion::title() const
{
    if (ownTitle)
        return *ownTitle;
    if (recent)
        return recent->label();
    return token ? token->label : QString();
}

SearchGlyph SearchSuggestion::icon() const
{
    if (ownIcon != SearchGlyph::none)
        return ownIcon;
    // A recent search is built with neither an icon nor a token, and so ends up here.
    if (!token)
        return SearchGlyph::history;
    if (token->kind == SearchTokenKind::from)
        return SearchGlyph::person;
    if (token->kind == SearchTokenKind::to)
        return SearchGlyph::paperPlane;
    // Keyed by the queries of the quick filters; other filter tokens get the sliders.
    static const QHash<QString, SearchGlyph> byQuery = {
        {"has:attachment", SearchGlyph::paperclip},
        {"is:unread", SearchGlyph::unreadEnvelope},
        {"is:starred", SearchGlyph::star},
        {"newer_than:7d", SearchGlyph::calendar},
        {"newer_than:30d", SearchGlyph::calendar},
        {"newer_than:1y", SearchGlyph::calendar},
        {"older_than:1y", SearchGlyph::dashedHistory},
        {"is:important", SearchGlyph::important},
        {"in:sent", SearchGlyph::paperPlane},
        {"in:anywhere", SearchGlyph::trash},
    };
    return byQuery.value(token->query, SearchGlyph::sliders);
}

// The form in which addresses are compared: without outer white space and in lower case.
QString searchAddressOf(const MailContact& person)
{
    return ecma::trim(person.email).toLower();
}

// Keeps the order and the first contact for each address, so the name listed first wins even when
// it is empty. Contacts without an address are dropped.
QList<MailContact> distinctSearchPeople(const QList<MailContact>& people)
{
    QList<MailContact> out;
    out.reserve(people.size());
    QSet<QString> seen;
    seen.reserve(people.size());
    for (const MailContact& person : people) {
        const QString address = searchAddressOf(person);
        if (address.isEmpty() || seen.contains(address))
            continue;
        seen.insert(address);
        out.append(person);
    }
    return out;
}

SearchPeople searchPeopleOf(QList<MailContact> people)
{
    // The function holds its own copy with duplicates removed, so it can outlive the list it was
    // made from and be called repeatedly without that work.
    return [people = distinctSearchPeople(people)](const std::function<bool(const MailContact&)>& visit) {
        for (const MailContact& p : people)
            if (!visit(p))
                return;
    };
}

// Only the space character ends a word: "is:unread fr" gives "fr", and "is:unread " gives nothing.
QString searchWordBeingTyped(const QString& text)
{
    if (text.isEmpty() || text.endsWith(u' '))
        return {};
    const qsizetype blank = text.lastIndexOf(u' ');
    return blank < 0 ? text : text.mid(blank + 1);
}

// True once there is at least one character after the colon and an operator before it. "from:a"
// and "-from:a" pass; "from:", ":a" and "-:a" do not.
bool searchWordIsOperatorValue(const QString& text)
{
    const QString word = searchWordBeingTyped(text);
    const qsizetype colon = word.indexOf(u':');
    const qsizetype start = word.startsWith(u'-') ? 1 : 0;
    return colon > start && colon + 1 < word.size();
}

// Keeps the space before the word, so a replacement can be appended directly: "is:unread fr"
// leaves "is:unread ". Text that ends in a space comes back whole.
QString withoutWordBeingTyped(const QString& text)
{
    const qsizetype blank = text.lastIndexOf(u' ');
    return blank < 0 ? QString() : text.left(blank + 1);
}

const QStringList& searchOperatorNames()
{
    static const QStringList names = [] {
        QStringList out;
        for (const OperatorRow& row : kOperators)
            out.append(QLatin1String(row.name));
        return out;
    }();
    return names;
}

// The term has to be one complete word with a known operator and a value, or there is no token.
// The operator is lower-cased, but the value keeps its case in the query: "FROM:Bob" becomes
// "from:Bob".
std::optional<SearchToken> searchTokenForTerm(const QString& term, const SearchPeople& people)
{
    static const QRegularExpression pattern =
        ecma::regex(QStringLiteral(R"(^(-?)([a-z_]+):(\S+)$)"), ecma::IgnoreCase);
    const QRegularExpressionMatch m = pattern.match(term);
    if (!m.hasMatch())
        return std::nullopt;
    const QString negation = m.captured(1);
    const QString op = m.captured(2).toLower();
    const QString value = m.captured(3);
    if (!searchOperatorNames().contains(op))
        return std::nullopt;
    // A value that opens a quote or a group is left as text.
    if (value.startsWith(u'"') || value.startsWith(u'(') || value.startsWith(u'{'))
        return std::nullopt;
    if (negation.isEmpty() && (op == QLatin1String("from") || op == QLatin1String("to"))) {
        const QString wanted = value.toLower();
        std::optional<QString> name;
        // The visitor may be an empty function, and calling one would throw. Without it, or
        // without a name for the address, the label shows the value as typed.
        if (people)
            people([&](const MailContact& person) {
                if (searchAddressOf(person) != wanted)
                    return true;
                name = ecma::trim(person.name);
                return false;
            });
        const QString shown = name && !name->isEmpty() ? *name : value;
        const bool from = op == QLatin1String("from");
        return SearchToken{from ? SearchTokenKind::from : SearchTokenKind::to,
                           (from ? QStringLiteral("From: ") : QStringLiteral("To: ")) + shown, op + u':' + value};
    }
    // Negated people and all other operators become filters, with the term itself as the label.
    const QString text = negation + op + u':' + value;
    return SearchToken{SearchTokenKind::filter, text, text};
}

// Month and day are not padded: 7 March 2024 gives "2024/3/7". The value matching in
// valueSuggestions depends on this form.
QString searchDateText(const QDate& date)
{
    return QStringLiteral("%1/%2/%3").arg(date.year()).arg(date.month()).arg(date.day());
}

QList<QPair<QString, QString>> searchDateChoices(const QDate& today)
{
    // Calendar days, so a week across a clock change is still seven days.
    const QDate weekAgo = today.addDays(-7);
    // The same day number a month earlier; a day the month lacks rolls over.
    const QDate firstOfLastMonth = QDate(today.year(), today.month(), 1).addMonths(-1);
    // Counting on from the first of the month does the rolling over: for 31 March 2023 it is 1
    // February plus 30 days, which is 3 March.
    const QDate monthAgo = firstOfLastMonth.addDays(today.day() - 1);
    return {
        {searchDateText(today), QStringLiteral("Today")},
        {searchDateText(weekAgo), QStringLiteral("A week ago")},
        {searchDateText(monthAgo), QStringLiteral("A month ago")},
        {searchDateText(QDate(today.year(), 1, 1)), QStringLiteral("Start of this year")},
        {searchDateText(QDate(today.year() - 1, 1, 1)), QStringLiteral("Start of last year")},
    };
}

QList<SearchSuggestion> buildSearchSuggestions(const SearchPeople& people, const QStringList& labels,
                                               const QList<RecentSearch>& recents, const QString& text,
                                               const QList<SearchToken>& tokens, const QDate& today)
{
    // Queries already held as tokens, so that neither a person nor a quick filter is offered a
    // second time.
    QSet<QString> chosen;
    for (const SearchToken& t : tokens)
        chosen.insert(t.query);
    QList<SearchSuggestion> out;
    const auto full = [&] { return out.size() >= kMaxSuggestions; };

    // Blank text offers up to four recents and then the first four quick filters. With tokens
    // present, blank text falls through and returns nothing below.
    if (ecma::trim(text).isEmpty() && tokens.isEmpty()) {
        for (qsizetype i = 0; i < recents.size() && i < 4; ++i) {
            SearchSuggestion s;
            s.recent = recents.at(i);
            out.append(s);
        }
        for (int i = 0; i < 4 && !full(); ++i) {
            SearchSuggestion s;
            s.token = quickToken(quickFilters().at(i));
            out.append(s);
        }
        return out;
    }
    const QString typed = searchWordBeingTyped(text).toLower();
    if (typed.isEmpty())
        return out;
    // The minus is split off for operators and their values, and put back in front of what is
    // inserted. Recents, people and quick filters are matched with the whole word, so "-unread"
    // does not bring up the Unread filter.
    const QString negation = typed.startsWith(u'-') ? QStringLiteral("-") : QString();
    const QString body = typed.mid(negation.size());

    const qsizetype colon = body.indexOf(u':');
    // A colon with no operator before it offers nothing.
    if (colon == 0)
        return out;
    // Once there is a colon, only the operator's values are offered; the steps below are for words
    // without one.
    if (colon > 0) {
        return valueSuggestions(people, labels, today, body.left(colon), negation, chosen, body.mid(colon + 1),
                                kMaxSuggestions);
    }

    // a. Recent searches whose label holds the word.
    int recentCount = 0;
    for (const RecentSearch& r : recents) {
        if (recentCount == 2 || full())
            break;
        if (r.label().toLower().contains(typed)) {
            SearchSuggestion s;
            s.recent = r;
            out.append(s);
            ++recentCount;
        }
    }
    // b. Operators that start with the word.
    if (body.size() >= 2) {
        int count = 0;
        for (const OperatorRow& row : kOperators) {
            if (count == 3 || full())
                break;
            const QString name = QLatin1String(row.name);
            if (!name.startsWith(body))
                continue;
            SearchSuggestion s;
            // No space follows the colon, so the operator is still the word being typed and the
            // next call offers its values.
            s.insert = negation + name + u':';
            s.ownTitle = *s.insert;
            s.detail = QString::fromUtf8(row.detail);
            s.ownIcon = row.icon;
            out.append(s);
            ++count;
        }
    }
    // c. and d. People as sender, then the first as recipient.
    QList<MailContact> collected;
    people([&](const MailContact& person) {
        const QString address = searchAddressOf(person);
        if (address.startsWith(typed) || nameWordStartsWith(person.name, typed))
            collected.append(person);
        // Stops after three matches, counted before the chosen ones are skipped; a skipped person
        // is not replaced by a fourth.
        return collected.size() < 3;
    });
    for (const MailContact& person : std::as_const(collected)) {
        if (full())
            break;
        const QString query = QStringLiteral("from:") + person.email;
        if (chosen.contains(query))
            continue;
        SearchSuggestion s;
        s.token = SearchToken{SearchTokenKind::from, QStringLiteral("From: ") + displayName(person, person.email), query};
        s.detail = person.email;
        out.append(s);
    }
    // The first match is offered as recipient even if the same person is already chosen as sender,
    // since the two queries differ.
    if (!collected.isEmpty() && !full()) {
        const MailContact& first = collected.first();
        const QString query = QStringLiteral("to:") + first.email;
        if (!chosen.contains(query)) {
            SearchSuggestion s;
            s.token = SearchToken{SearchTokenKind::to, QStringLiteral("To: ") + displayName(first, first.email), query};
            s.detail = first.email;
            out.append(s);
        }
    }
    // e. Quick filters.
    if (typed.size() >= 3) {
        for (const QuickFilter& f : quickFilters()) {
            if (full())
                break;
            if (chosen.contains(f.query))
                continue;
            bool hit = f.label.toLower().startsWith(typed);
            for (const QString& k : f.keywords)
                hit = hit || k.startsWith(typed);
            if (hit) {
                SearchSuggestion s;
                s.token = quickToken(f);
                out.append(s);
            }
        }
    }
    return out.mid(0, kMaxSuggestions);
}
