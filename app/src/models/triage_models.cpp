/*
 * Sorts inbox items into groups by mailing list or sender and derives for each group a kind, a
 * suggested action, a title and a shared subject. groupForTriage is the entry: it skips own mail,
 * collects items under triageKey and builds groups that are already sorted newest first. The
 * TriageGroup methods depend on that order, since they take the first match or the first of equals
 * as the newest. Nothing derived is cached, so each call walks the items again. TriageItem also
 * has its JSON form and a conversion to a partial mail thread here.
 */
#include "models/triage_models.h"

#include "models/record_json.h"
#include "platform/ecma_regex.h"
#include "platform/json_writer.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <memory>

namespace {

// Later dates first; undated after every dated one.
bool comesBefore(const std::optional<Timestamp>& a, const std::optional<Timestamp>& b)
{
    // Equal dates, or two missing ones, give false both ways, which a sort comparator needs; the
    // stable sorts below then keep the incoming order.
    if (a && b)
        return a->isAfter(*b);
    return a.has_value() && !b.has_value();
}

int countWithLabel(const QList<TriageItem>& items, QStringView label)
{
    return int(std::count_if(items.begin(), items.end(),
                             [label](const TriageItem& i) { return i.labelIds.contains(label); }));
}

// Counts keys in first-seen order; the most frequent one wins, ties to the first.
struct Tally
{
    // QHash has no dependable iteration order, so the order of arrival is kept separately to
    // settle ties.
    QStringList order;
    QHash<QString, int> counts;

    void add(const QString& key)
    {
        if (!counts.contains(key))
            order.append(key);
        ++counts[key];
    }
    std::optional<QString> top() const
    {
        std::optional<QString> best;
        int bestCount = 0;
        for (const QString& key : order) {
            // The strict comparison leaves a tie with the earlier key: A, B, B, A counts two each
            // and returns A. With no keys the result stays empty.
            if (counts.value(key) > bestCount) {
                best = key;
                bestCount = counts.value(key);
            }
        }
        return best;
    }
};

constexpr qint64 kMaxMillis = 8640000000000000LL;

}  // namespace

MailThreadPtr TriageItem::toThread() const
{
    // An item holds no body, so the snippet fills two of the text arguments and partial is set
    // below to mark the thread as incomplete.
    auto thread = std::make_shared<MailThread>(threadId, sender, senderEmail, subject, snippet, snippet,
                                               QString());
    thread->unread = unread();
    thread->unsubscribe = unsubscribe;
    thread->date = date;
    thread->labelIds = labelIds;
    thread->partial = true;
    return thread;
}

void TriageItem::writeJson(JsonWriter& out) const
{
    out.beginObject();
    out.field(u"accountId", accountId);
    out.field(u"threadId", threadId);
    out.field(u"messageId", messageId);
    out.field(u"sender", sender);
    out.field(u"senderEmail", senderEmail);
    out.field(u"subject", subject);
    out.field(u"snippet", snippet);
    // The date is written as a number of milliseconds, the form fromJson reads back with
    // wholeNumber, and not as ISO text.
    if (date)
        out.field(u"date", date->millisSinceEpoch());
    else
        out.nullField(u"date");
    if (listId)
        out.field(u"listId", *listId);
    else
        out.nullField(u"listId");
    out.key(u"labelIds").beginArray();
    for (const QString& id : labelIds)
        out.value(id);
    out.endArray();
    out.key(u"unsubscribe");
    if (unsubscribe)
        unsubscribe->writeJson(out);
    else
        out.null();
    out.endObject();
}

QByteArray TriageItem::toJson() const
{
    JsonWriter out;
    writeJson(out);
    return out.bytes();
}

std::optional<TriageItem> TriageItem::fromJson(const QJsonValue& value)
{
    using namespace recordjson;
    // Without both ids the entry is given up quietly with an empty result; later type errors throw
    // instead, so callers have to handle both outcomes.
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject json = value.toObject();
    if (!json.value(u"threadId").isString() || !json.value(u"messageId").isString())
        return std::nullopt;

    TriageItem item;
    item.threadId = json.value(u"threadId").toString();
    item.messageId = json.value(u"messageId").toString();
    if (const auto ms = wholeNumber(json.value(u"date"))) {
        // Both limits themselves are accepted. The check comes before the conversion, so an
        // out-of-range number never reaches Timestamp.
        if (*ms > kMaxMillis || *ms < -kMaxMillis)
            fail(u"date", u"a time in range");
        item.date = Timestamp::fromMillis(*ms, false);
    }
    if (const QJsonValue u = json.value(u"unsubscribe"); u.isObject())
        item.unsubscribe = MailUnsubscribeInfo::fromJson(u.toObject());
    item.accountId = stringOr(json, u"accountId");
    item.sender = stringOr(json, u"sender");
    item.senderEmail = stringOr(json, u"senderEmail");
    item.subject = stringOr(json, u"subject");
    item.snippet = stringOr(json, u"snippet");
    item.listId = optionalString(json, u"listId");
    const QJsonValue labels = json.value(u"labelIds");
    if (!isAbsent(labels)) {
        if (!labels.isArray())
            fail(u"labelIds", u"a list");
        // A value that is not a list throws, but a list entry that is not text is just skipped.
        for (const QJsonValue& l : labels.toArray()) {
            if (l.isString())
                item.labelIds.insert(l.toString());
        }
    }
    return item;
}

QString triageKindLabel(TriageKind kind)
{
    switch (kind) {
    case TriageKind::promotions:
        return QStringLiteral("Promotions");
    case TriageKind::social:
        return QStringLiteral("Social");
    case TriageKind::updates:
        return QStringLiteral("Updates");
    case TriageKind::forums:
        return QStringLiteral("Forums");
    case TriageKind::newsletter:
        return QStringLiteral("Newsletter");
    case TriageKind::people:
        return QStringLiteral("Conversations");
    }
    return {};
}

QString triageSuggestionLabel(TriageSuggestion suggestion)
{
    switch (suggestion) {
    case TriageSuggestion::unsubscribe:
        return QStringLiteral("Unsubscribe and archive");
    case TriageSuggestion::archive:
        return QStringLiteral("Archive all");
    case TriageSuggestion::keepNewest:
        return QStringLiteral("Keep the newest, archive the rest");
    case TriageSuggestion::review:
        return QStringLiteral("Look through these");
    }
    return {};
}

TriageGroup::TriageGroup(QString key, QList<TriageItem> items)
    : m_key(std::move(key)), m_items(std::move(items))
{
    // newest() and oldestDate() read the first and last item unchecked, so an empty list must not
    // get in. The assertion is gone in release builds; groupForTriage keeps the rule by dropping
    // lists shorter than two.
    Q_ASSERT(m_items.size() >= 2);
}

int TriageGroup::unreadCount() const
{
    return int(std::count_if(m_items.begin(), m_items.end(),
                             [](const TriageItem& i) { return i.unread(); }));
}

bool TriageGroup::isBulk() const
{
    return std::any_of(m_items.begin(), m_items.end(), [](const TriageItem& i) {
        return i.listId.has_value() || i.unsubscribe.has_value();
    });
}

TriageKind TriageGroup::kind() const
{
    const qsizetype n = m_items.size();
    // Strictly more than half of the items.
    const auto majority = [&](QStringView label) { return countWithLabel(m_items, label) * 2 > n; };
    // With 4 items, 2 labelled ones give 4 > 4 and fail, while 3 give 6 > 4 and pass. An item may
    // carry several of these labels, so more than one majority is possible and the order of the
    // tests decides.
    if (majority(u"CATEGORY_PROMOTIONS"))
        return TriageKind::promotions;
    if (majority(u"CATEGORY_SOCIAL"))
        return TriageKind::social;
    if (majority(u"CATEGORY_FORUMS"))
        return TriageKind::forums;
    if (majority(u"CATEGORY_UPDATES"))
        return TriageKind::updates;
    // Here a single item with a list id or unsubscribe data is enough to make the whole group a
    // newsletter.
    return isBulk() ? TriageKind::newsletter : TriageKind::people;
}

TriageSuggestion TriageGroup::suggestion() const
{
    switch (kind()) {
    case TriageKind::promotions:
    case TriageKind::social:
        // Unsubscribing is suggested only if some item offers a usable action; otherwise archiving
        // is what remains.
        return unsubscribe() ? TriageSuggestion::unsubscribe : TriageSuggestion::archive;
    case TriageKind::forums:
        return TriageSuggestion::archive;
    case TriageKind::updates:
    case TriageKind::newsletter:
        return TriageSuggestion::keepNewest;
    case TriageKind::people:
        return TriageSuggestion::review;
    }
    return TriageSuggestion::review;
}

std::optional<MailUnsubscribeInfo> TriageGroup::unsubscribe() const
{
    // Walks from the newest item on and passes over unsubscribe data without an action, so an
    // older item can supply the result.
    for (const TriageItem& i : m_items) {
        if (i.unsubscribe && i.unsubscribe->hasAction())
            return i.unsubscribe;
    }
    return std::nullopt;
}

std::optional<QString> TriageGroup::commonSubject() const
{
    Tally templates;
    // Maps each template to the trimmed subject of the newest item that has it, because the
    // readable subject is returned and not the blurred one.
    QHash<QString, QString> firstSubject;
    for (const TriageItem& i : m_items) {
        const QString t = subjectTemplate(i.subject);
        if (t.isEmpty())
            continue;
        if (!firstSubject.contains(t))
            firstSubject.insert(t, ecma::trim(i.subject));
        templates.add(t);
    }
    const auto top = templates.top();
    // Compares in whole numbers to avoid rounding: 3 of 5 items give 30 < 30, which is false, so
    // the subject counts; 1 of 2 gives 10 < 12 and none is returned. Items with an empty template
    // still count in the total.
    if (!top || qsizetype(templates.counts.value(*top)) * 10 < m_items.size() * 6)
        return std::nullopt;
    return firstSubject.value(*top);
}

QString TriageGroup::title() const
{
    Tally names;
    for (const TriageItem& i : m_items) {
        const QString name = ecma::trim(i.sender);
        if (!name.isEmpty())
            names.add(name);
    }
    // Blank names were not tallied, so the address appears only when no item has a name. On a tie
    // the name met first, from the newer item, wins.
    return names.top().value_or(newest().senderEmail);
}

QString triageKey(const TriageItem& item)
{
    // A list id made of blanks is treated as missing and falls through to the sender. The prefixes
    // keep a list and a sender with the same text in separate groups.
    const QString list = item.listId ? ecma::trim(*item.listId).toLower() : QString();
    if (!list.isEmpty())
        return QStringLiteral("list:") + list;
    return QStringLiteral("from:") + ecma::trim(item.senderEmail).toLower();
}

QList<TriageGroup> groupForTriage(const QList<TriageItem>& items, const QStringList& myAddresses)
{
    QStringList mine;
    for (const QString& a : myAddresses)
        mine.append(a.toLower());

    // Holds the keys in the order they were first met, which byKey cannot give; the final stable
    // sort falls back on it for groups that compare equal.
    QStringList keys;
    QHash<QString, QList<TriageItem>> byKey;
    for (const TriageItem& item : items) {
        const QString sender = ecma::trim(item.senderEmail).toLower();
        // An item without a sender address is left out even if it has a list id. The address is
        // trimmed and lower-cased first, to match the lower-cased entries of mine.
        if (sender.isEmpty() || mine.contains(sender))
            continue;
        const QString key = triageKey(item);
        if (!byKey.contains(key))
            keys.append(key);
        byKey[key].append(item);
    }

    QList<TriageGroup> groups;
    for (const QString& key : keys) {
        // Each key is in keys once, so its list can be taken out of the hash instead of copied.
        QList<TriageItem> members = byKey.take(key);
        if (members.size() < 2)
            continue;
        // Must happen before the group is built, since the group does not sort and treats its
        // first item as the newest.
        std::stable_sort(members.begin(), members.end(), [](const TriageItem& a, const TriageItem& b) {
            return comesBefore(a.date, b.date);
        });
        groups.append(TriageGroup(key, std::move(members)));
    }
    std::stable_sort(groups.begin(), groups.end(), [](const TriageGroup& a, const TriageGroup& b) {
        if (a.items().size() != b.items().size())
            return a.items().size() > b.items().size();
        return comesBefore(a.newestDate(), b.newestDate());
    });
    return groups;
}

QString subjectTemplate(const QString& subject)
{
    // The patterns are static, so they are built on the first call and reused. This one also takes
    // counted and stacked prefixes, such as "re[2]: fwd: ".
    static const QRegularExpression prefixes = ecma::regex(
        QStringLiteral("^(?:(?:re|fw|fwd|aw|wg)\\s*(?:\\[\\d+\\])?\\s*:\\s*)+"));
    static const QRegularExpression dates = ecma::regex(QStringLiteral(
        "\\b(?:jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)[a-z]*\\.?\\s+\\d{1,2}(?:st|nd|rd|th)?\\b"));
    static const QRegularExpression amounts = ecma::regex(QStringLiteral("[$\u20AC\u00A3\u00A5]\\s*[\\d.,]+"));
    static const QRegularExpression numbers = ecma::regex(QStringLiteral("#?[a-z]*\\d[a-z0-9_./:-]*"));
    static const QRegularExpression spaces = ecma::regex(QStringLiteral("\\s+"));

    // Lower-casing comes first because the patterns are written in lower case, and trimming
    // because the prefix pattern is anchored to the start.
    QString s = ecma::trim(subject.toLower());
    s.remove(prefixes);
    // Dates go before numbers, or "mar 5" would become "mar #" and keep its month. "Re: Your order
    // #4512 shipped Mar 5" loses "re: ", then "mar 5" and "#4512" each turn into "#", giving "your
    // order # shipped #".
    s.replace(dates, QStringLiteral("#"));
    s.replace(amounts, QStringLiteral("#"));
    s.replace(numbers, QStringLiteral("#"));

    // Every run of characters that are neither letters (any script) nor "#" becomes one space.
    QString kept;
    kept.reserve(s.size());
    bool inRun = false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        char32_t cp = s[i].unicode();
        qsizetype units = 1;
        // A letter outside the basic plane takes two code units and has to be classified as one
        // code point; a lone surrogate is no letter and counts as a separator.
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(s[i], s[i + 1]);
            units = 2;
        }
        if (cp == u'#' || QChar::isLetter(cp)) {
            kept += QStringView(s).mid(i, units);
            inRun = false;
        } else if (!inRun) {
            kept += u' ';
            inRun = true;
        }
        // The loop adds one itself, so this skips just the second half of a pair.
        i += units - 1;
    }
    kept.replace(spaces, QStringLiteral(" "));
    // A subject of punctuation alone ends up empty here, which commonSubject takes as no template.
    return ecma::trim(kept);
}
