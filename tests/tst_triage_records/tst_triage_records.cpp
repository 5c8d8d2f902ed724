/*
 * Tests how mails become triage groups, how a group derives its kind, suggestion, title and common
 * subject, and how a single item is turned into JSON and into a thread. Most tests describe mails
 * as short positional lists, which items() expands into full values; single() then runs the
 * grouping and insists on exactly one group, so a test can look straight at its properties.
 * Grouping drops keys with a single mail, so such lists need at least two. The JSON tests compare
 * whole byte strings, which makes field order and spacing part of what is checked.
 */
#include "models/triage_models.h"
#include "platform/app_exception.h"

#include <QFile>
#include <QJsonDocument>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// A compact item description: sender address, day of June 2024 (0 = undated),
// then optional fields.
struct Spec
{
    // Callers fill these fields by position, as in {address, 3, {}, {}, listId}, so a new field
    // belongs at the end. One put in the middle would shift the meaning of the existing lists.
    QString senderEmail;
    int day = 0;
    QString sender = {};
    QString subject = {};
    // An empty optional means the mail has no list id. A blank string is a different case: it is
    // present, and groupsByListOrSender expects it to be ignored.
    std::optional<QString> listId = std::nullopt;
    QStringList labels = {};
    // {} leaves this unset, while MailUnsubscribeInfo{} is data that is present but offers no
    // action; the newsletter rows rely on that difference.
    std::optional<MailUnsubscribeInfo> unsubscribe = std::nullopt;
};

// Shared by the whole run and never reset, so ids keep rising from one test to the next. Tests
// must not expect a fixed number from it.
int counter = 0;

// The counter is raised once for the thread id and read again for the message id, so the first
// item gets t1 and m1.
TriageItem item(const Spec& s)
{
    TriageItem i;
    i.accountId = u"me@example.com"_s;
    i.threadId = u"t"_s + QString::number(++counter);
    i.messageId = u"m"_s + QString::number(counter);
    i.sender = s.sender;
    i.senderEmail = s.senderEmail;
    i.subject = s.subject;
    // Day 3 becomes noon on 3 June 2024 in local time. Day 0 leaves the date unset, which is how
    // the ordering tests get undated mails.
    if (s.day > 0)
        i.date = Timestamp::local(2024, 6, s.day, 12);
    i.listId = s.listId;
    i.labelIds = OrderedStringSet(s.labels);
    i.unsubscribe = s.unsubscribe;
    return i;
}

// Keeps the order given. The check on undated mails depends on this, because they have no date to
// be sorted by.
QList<TriageItem> items(std::initializer_list<Spec> specs)
{
    QList<TriageItem> out;
    for (const Spec& s : specs)
        out.append(item(s));
    return out;
}

// One group of the given items, which must all share a key.
TriageGroup single(const QList<TriageItem>& list)
{
    // The second argument lists the user's own addresses; none are given here, so no sender is
    // left out for that reason.
    const QList<TriageGroup> groups = groupForTriage(list, {});
    // The Qt Test check macros leave a function with a plain return, which a function returning a
    // value can't use. qFatal ends the whole test program instead.
    if (groups.size() != 1)
        qFatal("expected one group, got %d", int(groups.size()));
    return groups.first();
}

// Builds n mails from one sender on days 1 to n. value(k) gives an empty list past the end of
// labels, so withLabels(4, {promo, promo}) yields two labelled mails followed by two without
// labels.
QList<TriageItem> withLabels(int n, const QList<QStringList>& labels)
{
    QList<TriageItem> out;
    for (int k = 0; k < n; ++k)
        out.append(item({u"news@shop.example"_s, k + 1, {}, {}, {}, labels.value(k)}));
    return out;
}

// A web address alone is enough to count as a usable way to unsubscribe. The JSON fixture test
// uses this value too, so changing the address means changing the fixture file as well.
MailUnsubscribeInfo webUnsubscribe()
{
    MailUnsubscribeInfo u;
    u.webUrl = u"https://shop.example/unsubscribe"_s;
    return u;
}

// Broken JSON ends the program, so a typo in a test can't pass for an error of the reader. Valid
// JSON that is not an object comes back as an empty object.
QJsonObject object(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test JSON: %s", json.constData());
    return doc.object();
}

}  // namespace

// Qt Test runs the private slots as tests. A slot ending in _data is not a test itself: it fills
// the table whose rows feed the slot of the same name, and its column names and types must match
// the QFETCH lines there.
class TstTriageRecords : public QObject
{
    Q_OBJECT

private slots:
    void groupsByListOrSender();
    void leavesOutOwnAndBlankSenders();
    void groupOrder();
    void itemsNewestFirstUndatedLast();
    void kindByMajority_data();
    void kindByMajority();
    void suggestionNeedsUsableUnsubscribe();
    void commonSubjectSixtyPercent_data();
    void commonSubjectSixtyPercent();
    void title_data();
    void title();
    void counts();
    void subjectTemplates_data();
    void subjectTemplates();
    void labels();
    void jsonFixtureBytes();
    void jsonLenientReads();
    void jsonErrors_data();
    void jsonErrors();
    void toThread();
};

// The first two list ids differ only in case and outer spaces and must give one key. The blank
// list id falls back to the sender address, which is also trimmed and lowercased, so mails 3 and 4
// meet under one "from:" key. Both groups hold two mails, so the newest date decides: day 4 comes
// before day 2.
void TstTriageRecords::groupsByListOrSender()
{
    const QList<TriageGroup> groups = groupForTriage(
        items({{u"a@shop.example"_s, 1, {}, {}, u" <News.Shop.Example> "_s},
               {u"b@shop.example"_s, 2, {}, {}, u"<news.shop.example>"_s},
               {u"Ann@Friends.example"_s, 3, {}, {}, u"   "_s},
               {u" ann@friends.example "_s, 4}}),
        {});
    QCOMPARE(groups.size(), 2);
    QCOMPARE(groups[0].key(), u"from:ann@friends.example"_s);  // newer newest item first
    QCOMPARE(groups[1].key(), u"list:<news.shop.example>"_s);
    QCOMPARE(groups[1].items().size(), 2);
}

void TstTriageRecords::leavesOutOwnAndBlankSenders()
{
    const QList<TriageGroup> groups = groupForTriage(
        items({{u"Me@Example.com"_s, 1}, {u" me@example.COM"_s, 2}, {u"  "_s, 3}, {QString(), 4},
               {u"solo@x.example"_s, 5}, {u"pair@x.example"_s, 6}, {u"pair@x.example"_s, 7}}),
        {u"ME@example.com"_s, u"other@example.com"_s});
    QCOMPARE(groups.size(), 1);  // a key with a single item makes no group
    QCOMPARE(groups[0].key(), u"from:pair@x.example"_s);
}

void TstTriageRecords::groupOrder()
{
    // Size outranks date: two@x holds the newest mail of all, on day 9, yet comes last with 2
    // mails against 5 and 3.
    const QList<TriageGroup> bySize = groupForTriage(
        items({{u"two@x"_s, 9}, {u"five@x"_s, 1}, {u"three@x"_s, 1}, {u"two@x"_s, 1}, {u"five@x"_s, 1},
               {u"three@x"_s, 1}, {u"five@x"_s, 1}, {u"three@x"_s, 1}, {u"five@x"_s, 1}, {u"five@x"_s, 1}}),
        {});
    QStringList keys;
    for (const TriageGroup& g : bySize)
        keys << g.key();
    QCOMPARE(keys, (QStringList{u"from:five@x"_s, u"from:three@x"_s, u"from:two@x"_s}));

    // With three mails each, the newest date breaks the tie: day 8 for new@x, day 5 for old@x. A
    // group without dates goes last, although it appears second in the input.
    const QList<TriageGroup> bySize3 = groupForTriage(
        items({{u"old@x"_s, 5}, {u"undated@x"_s, 0}, {u"new@x"_s, 1}, {u"old@x"_s, 1}, {u"new@x"_s, 8},
               {u"old@x"_s, 2}, {u"new@x"_s, 2}, {u"undated@x"_s, 0}, {u"undated@x"_s, 0}}),
        {});
    keys.clear();
    for (const TriageGroup& g : bySize3)
        keys << g.key();
    QCOMPARE(keys, (QStringList{u"from:new@x"_s, u"from:old@x"_s, u"from:undated@x"_s}));
}

void TstTriageRecords::itemsNewestFirstUndatedLast()
{
    // The sender name serves as a tag to read the order back. Dated mails run 7, 5, 3, and the
    // undated u1 and u2 follow in their input order, so the sort has to be stable for them.
    const TriageGroup g = single(items({{u"a@x"_s, 0, u"u1"_s}, {u"a@x"_s, 3, u"d3"_s}, {u"a@x"_s, 0, u"u2"_s},
                                        {u"a@x"_s, 7, u"d7"_s}, {u"a@x"_s, 5, u"d5"_s}}));
    QStringList order;
    for (const TriageItem& i : g.items())
        order << i.sender;
    QCOMPARE(order, (QStringList{u"d7"_s, u"d5"_s, u"d3"_s, u"u1"_s, u"u2"_s}));
    QCOMPARE(g.newestDate(), Timestamp::local(2024, 6, 7, 12));
    // One undated mail is enough to leave the oldest date unknown, while the newest is still
    // given. A fully dated group reports its earliest day.
    QCOMPARE(g.oldestDate(), std::nullopt);
    QCOMPARE(single(items({{u"a@x"_s, 2}, {u"a@x"_s, 4}})).oldestDate(), Timestamp::local(2024, 6, 2, 12));
}

// A category label decides the kind only when more than half of the mails carry it. Without such a
// majority, a list id or unsubscribe data makes a newsletter, and what remains counts as people.
void TstTriageRecords::kindByMajority_data()
{
    QTest::addColumn<QList<TriageItem>>("list");
    QTest::addColumn<TriageKind>("kind");
    QTest::addColumn<TriageSuggestion>("suggestion");
    const QStringList promo{u"CATEGORY_PROMOTIONS"_s};
    // Exactly half is not enough: 2 of 4 falls through to people, while 3 of 4 in the next row is
    // a majority.
    QTest::newRow("2 of 4 promotions is no majority")
        << withLabels(4, {promo, promo}) << TriageKind::people << TriageSuggestion::review;
    QTest::newRow("3 of 4 promotions") << withLabels(4, {promo, promo, promo}) << TriageKind::promotions
                                       << TriageSuggestion::archive;
    // Each of the three labelled mails carries both labels, so both reach 3 of 5 and only the
    // fixed precedence can decide between them.
    const QStringList both{u"CATEGORY_FORUMS"_s, u"CATEGORY_UPDATES"_s};
    QTest::newRow("forums before updates")
        << withLabels(5, {both, both, both}) << TriageKind::forums << TriageSuggestion::archive;
    // The third mail has no label, so this is 2 of 3, the smallest majority in a group of three.
    QTest::newRow("updates") << withLabels(3, {{u"CATEGORY_UPDATES"_s}, {u"CATEGORY_UPDATES"_s}})
                             << TriageKind::updates << TriageSuggestion::keepNewest;
    QTest::newRow("social before forums")
        << withLabels(3, {{u"CATEGORY_SOCIAL"_s, u"CATEGORY_FORUMS"_s}, {u"CATEGORY_SOCIAL"_s, u"CATEGORY_FORUMS"_s}})
        << TriageKind::social << TriageSuggestion::archive;
    QTest::newRow("newsletter by list id")
        << items({{u"a@x"_s, 1, {}, {}, u"l"_s}, {u"a@x"_s, 2, {}, {}, u"l"_s}}) << TriageKind::newsletter
        << TriageSuggestion::keepNewest;
    // One mail of two is enough here, so unsubscribe data is not counted by majority. Being empty,
    // it makes the group a newsletter but can't lead to the unsubscribe suggestion.
    QTest::newRow("newsletter by unsubscribe data without action")
        << items({{u"a@x"_s, 1}, {u"a@x"_s, 2, {}, {}, {}, {}, MailUnsubscribeInfo{}}}) << TriageKind::newsletter
        << TriageSuggestion::keepNewest;
}

void TstTriageRecords::kindByMajority()
{
    QFETCH(QList<TriageItem>, list);
    QFETCH(TriageKind, kind);
    QFETCH(TriageSuggestion, suggestion);
    const TriageGroup g = single(list);
    QCOMPARE(g.kind(), kind);
    QCOMPARE(g.suggestion(), suggestion);
}

// The unsubscribe suggestion takes the place of the kind's own one, but only when some mail in the
// group offers an action that works.
void TstTriageRecords::suggestionNeedsUsableUnsubscribe()
{
    const QStringList promo{u"CATEGORY_PROMOTIONS"_s};
    MailUnsubscribeInfo noPost;  // a one-click address without the post value offers nothing
    noPost.oneClickUrl = u"https://shop.example/u"_s;
    noPost.dkimVerified = true;
    const TriageGroup unusable = single(items({{u"a@x"_s, 2, {}, {}, {}, promo, noPost}, {u"a@x"_s, 1, {}, {}, {}, promo}}));
    QCOMPARE(unusable.kind(), TriageKind::promotions);
    QCOMPARE(unusable.unsubscribe().has_value(), false);
    QCOMPARE(unusable.suggestion(), TriageSuggestion::archive);

    // The newest mail, on day 3, has unusable data, so the search has to go on to day 2. Stopping
    // at the first mail with any data would leave the suggestion at archive.
    const TriageGroup usable = single(
        items({{u"a@x"_s, 3, {}, {}, {}, promo, noPost}, {u"a@x"_s, 2, {}, {}, {}, promo, webUnsubscribe()},
               {u"a@x"_s, 1, {}, {}, {}, promo}}));
    QVERIFY(usable.unsubscribe());
    QCOMPARE(usable.unsubscribe()->webUrl, u"https://shop.example/unsubscribe"_s);
    QCOMPARE(usable.suggestion(), TriageSuggestion::unsubscribe);
}

void TstTriageRecords::commonSubjectSixtyPercent_data()
{
    QTest::addColumn<QStringList>("subjects");  // oldest first
    QTest::addColumn<std::optional<QString>>("common");
    using S = std::optional<QString>;
    // Re:, outer spaces and the numbers vanish in the template, so three of five subjects agree,
    // which is exactly 60 percent and enough. The result is not the template but the newest
    // matching subject, trimmed.
    QTest::newRow("3 of 5 share a template")
        << QStringList{u"Your order 1234 has shipped"_s, u"Weekly deals"_s, u"Re: Your order 5678 has shipped "_s,
                       u"Hello"_s, u"  Your order 9 has shipped"_s}
        << S(u"Your order 9 has shipped"_s);
    // Here 2 of 5 is 40 percent, below the limit.
    QTest::newRow("2 of 5 is too few")
        << QStringList{u"Your order 1234 has shipped"_s, u"Weekly deals"_s, u"Re: Your order 5678 has shipped"_s,
                       u"Hello"_s, u"Sale"_s}
        << S();
    // The three symbol-only subjects have an empty template. They must not count as a shared one,
    // though they would reach 3 of 5, and they still belong to the total: A stays at 2 of 5
    // instead of 2 of 2.
    QTest::newRow("items without a template still count in n")
        << QStringList{u"A"_s, u"!!"_s, u"A"_s, u"??"_s, u"--"_s} << S();
    QTest::newRow("all share one") << QStringList{u"Alpha 1"_s, u"Alpha 2"_s} << S(u"Alpha 2"_s);
    QTest::newRow("no subjects") << QStringList{QString(), QString()} << S();
}

void TstTriageRecords::commonSubjectSixtyPercent()
{
    QFETCH(QStringList, subjects);
    QFETCH(std::optional<QString>, common);
    QList<TriageItem> list;
    // Day k + 1 makes each later subject newer, so the last row entry is the newest mail.
    for (int k = 0; k < subjects.size(); ++k)
        list.append(item({u"a@x"_s, k + 1, {}, subjects[k]}));
    QCOMPARE(single(list).commonSubject(), common);
}

void TstTriageRecords::title_data()
{
    QTest::addColumn<QList<TriageItem>>("list");
    QTest::addColumn<QString>("title");
    // Names are trimmed before they are counted, so "Shop" and "Shop " make 2 against 1 for "Shop
    // Team".
    QTest::newRow("most frequent name")
        << items({{u"a@x"_s, 1, u"Shop"_s}, {u"a@x"_s, 2, u" Shop Team"_s}, {u"a@x"_s, 3, u"Shop "_s}})
        << u"Shop"_s;
    QTest::newRow("tie to the newest")
        << items({{u"a@x"_s, 1, u"Old"_s}, {u"a@x"_s, 2, u"New"_s}}) << u"New"_s;
    // The shared list id keeps two different addresses in one group. A blank name counts as none,
    // and the address is shown in its original case although grouping by sender ignores case.
    QTest::newRow("no names: newest address")
        << items({{u"old@x"_s, 1, u" "_s, {}, u"l"_s}, {u"New@X"_s, 2, {}, {}, u"l"_s}}) << u"New@X"_s;
}

void TstTriageRecords::title()
{
    QFETCH(QList<TriageItem>, list);
    QFETCH(QString, title);
    QCOMPARE(single(list).title(), title);
}

void TstTriageRecords::counts()
{
    // The newest mail stands in the middle of the input and has its own spelling of the address,
    // so the results below can't come from the first or last entry. Unread counts the UNREAD
    // label: mails 1 and 3.
    const TriageGroup g = single(items({{u"a@x"_s, 1, {}, {}, u"l"_s, {u"UNREAD"_s}},
                                        {u"Newest@X"_s, 3, {}, {}, u"l"_s, {u"INBOX"_s}},
                                        {u"a@x"_s, 2, {}, {}, u"l"_s, {u"INBOX"_s, u"UNREAD"_s}}}));
    QCOMPARE(g.unreadCount(), 2);
    QCOMPARE(g.senderEmail(), u"Newest@X"_s);
    QCOMPARE(g.newest().senderEmail, u"Newest@X"_s);
    // A list id makes the group bulk; two plain mails from one sender do not.
    QVERIFY(g.isBulk());
    QVERIFY(!single(items({{u"a@x"_s, 1}, {u"a@x"_s, 2}})).isBulk());
}

void TstTriageRecords::subjectTemplates_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("expected");
    QTest::newRow("order numbers") << u"Your order 1234 has shipped"_s << u"your order # has shipped"_s;
    QTest::newRow("reply prefix") << u"Re: Your order 5678 has shipped"_s << u"your order # has shipped"_s;
    // Prefixes are stripped again and again until none is left, including a bracketed count as in
    // Fwd[2] and a space before the colon.
    QTest::newRow("prefix run") << u"  RE: Fwd[2]: AW : wg:Status"_s << u"status"_s;
    // Only a prefix at the start is removed. Further in, "re" stays as a word and just loses its
    // colon.
    QTest::newRow("prefix not at start") << u"Status re: x"_s << u"status re x"_s;
    // A month name with its day becomes a single mark, whether abbreviated with a dot or followed
    // by an ordinal ending.
    QTest::newRow("dates") << u"Your statement for Sept. 5th and jan 12 is ready"_s
                           << u"your statement for # and # is ready"_s;
    // The currency sign, separators and decimals are part of the number, so $1,234.50 gives one #
    // and not several.
    QTest::newRow("amounts") << u"You paid $1,234.50 and € 20"_s << u"you paid # and #"_s;
    // A run of letters, digits and joining marks that contains a digit collapses as a whole:
    // #A12-B/3 and v2.1 each become one #.
    QTest::newRow("codes") << u"Ticket #A12-B/3 updated (v2.1)"_s << u"ticket # updated #"_s;
    // Letters outside ASCII are kept and lowercased; dropping them would give unrelated subjects
    // the same template.
    QTest::newRow("other scripts stay") << u"Ваш заказ №42 — готов!"_s << u"ваш заказ # готов"_s;
    QTest::newRow("only symbols") << u"!!! ???"_s << QString();
}

void TstTriageRecords::subjectTemplates()
{
    QFETCH(QString, subject);
    QFETCH(QString, expected);
    QCOMPARE(subjectTemplate(subject), expected);
}

// The number in front of each label pins the enum value together with its text, so reordering an
// enum fails here even if the labels still match.
void TstTriageRecords::labels()
{
    QStringList kinds;
    for (TriageKind k : {TriageKind::promotions, TriageKind::social, TriageKind::updates, TriageKind::forums,
                         TriageKind::newsletter, TriageKind::people})
        kinds << QString::number(int(k)) + triageKindLabel(k);
    QCOMPARE(kinds, (QStringList{u"0Promotions"_s, u"1Social"_s, u"2Updates"_s, u"3Forums"_s, u"4Newsletter"_s,
                                 u"5Conversations"_s}));
    QStringList suggestions;
    for (TriageSuggestion s : {TriageSuggestion::unsubscribe, TriageSuggestion::archive, TriageSuggestion::keepNewest,
                               TriageSuggestion::review})
        suggestions << QString::number(int(s)) + triageSuggestionLabel(s);
    QCOMPARE(suggestions, (QStringList{u"0Unsubscribe and archive"_s, u"1Archive all"_s,
                                       u"2Keep the newest, archive the rest"_s, u"3Look through these"_s}));
}

void TstTriageRecords::jsonFixtureBytes()
{
    TriageItem i;
    i.accountId = u"me@example.com"_s;
    i.threadId = u"t1"_s;
    i.messageId = u"m1"_s;
    i.sender = u"Shop"_s;
    i.senderEmail = u"news@shop.example"_s;
    i.subject = u"Sale – 20 %"_s;
    i.snippet = u"Only today"_s;
    // Built from UTC, so the instant, and with it the expected bytes, does not depend on the time
    // zone of the machine.
    i.date = Timestamp::utc(2024, 6, 3, 7, 30).toLocal();
    i.listId = u"<news.shop.example>"_s;
    i.labelIds = {u"INBOX"_s, u"UNREAD"_s, u"CATEGORY_PROMOTIONS"_s};
    i.unsubscribe = webUnsubscribe();

    // The macro has to be a string literal set by the build, because it is joined to the path at
    // compile time.
    QFile f(QStringLiteral(MIRL_FIXTURES_DIR "/triage_records/triage_item.json"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Trimming removes a final newline that an editor may leave in the fixture; toJson() writes
    // none.
    const QByteArray expected = f.readAll().trimmed();
    QCOMPARE(i.toJson(), expected);
    const auto back = TriageItem::fromJson(object(expected));
    QVERIFY(back);
    QCOMPARE(back->toJson(), expected);
    QCOMPARE(back->date, i.date);

    // Unset fields are written out, not left away: texts as "", labels as [], and date, list id
    // and unsubscribe data as null.
    TriageItem bare;
    bare.threadId = u"t"_s;
    bare.messageId = u"m"_s;
    QCOMPARE(bare.toJson(), QByteArray(R"({"accountId":"","threadId":"t","messageId":"m","sender":"","senderEmail":"",)"
                                       R"("subject":"","snippet":"","date":null,"listId":null,"labelIds":[],)"
                                       R"("unsubscribe":null})"));
}

void TstTriageRecords::jsonLenientReads()
{
    // Both ids are required and must be strings. Without them the reader returns nothing instead
    // of throwing, so a caller can skip the entry.
    QCOMPARE(TriageItem::fromJson(object(R"({"threadId":5,"messageId":"m"})")).has_value(), false);
    QCOMPARE(TriageItem::fromJson(object(R"({"threadId":"t"})")).has_value(), false);
    QCOMPARE(TriageItem::fromJson(QJsonValue(u"text"_s)).has_value(), false);
    QCOMPARE(TriageItem::fromJson(QJsonValue()).has_value(), false);

    // A date or unsubscribe field of the wrong type is dropped, labels that are not strings are
    // skipped, and null text reads as empty. The item itself survives all of this.
    const auto i = TriageItem::fromJson(object(
        R"({"threadId":"t","messageId":"m","date":"2024-06-03","unsubscribe":"x","labelIds":["A",1,null,"B"],)"
        R"("sender":null,"listId":null})"));
    QVERIFY(i);
    QCOMPARE(i->date, std::nullopt);
    QCOMPARE(i->unsubscribe.has_value(), false);
    QCOMPARE(i->labelIds.toList(), (QStringList{u"A"_s, u"B"_s}));
    QVERIFY(i->accountId.isEmpty() && i->sender.isEmpty() && !i->listId);

    // Minus one is a real instant, a millisecond before 1970, and must not be taken for "no date".
    // Dates come back in local time, not UTC.
    const auto dated = TriageItem::fromJson(object(R"({"threadId":"t","messageId":"m","date":-1})"));
    QCOMPARE(dated->date, Timestamp::fromMillis(-1));
    QVERIFY(!dated->date->isUtc());
}

// Here a wrong type is an error, unlike for date and unsubscribe data. The ids are valid in each
// row, so the exception can only come from the named field.
void TstTriageRecords::jsonErrors_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("account a number") << QByteArray(R"({"threadId":"t","messageId":"m","accountId":1})");
    QTest::newRow("sender a flag") << QByteArray(R"({"threadId":"t","messageId":"m","sender":true})");
    QTest::newRow("snippet a list") << QByteArray(R"({"threadId":"t","messageId":"m","snippet":[]})");
    QTest::newRow("list id a number") << QByteArray(R"({"threadId":"t","messageId":"m","listId":3})");
    QTest::newRow("labels an object") << QByteArray(R"({"threadId":"t","messageId":"m","labelIds":{}})");
    // The limit is 8,640,000,000,000,000 milliseconds, or 100,000,000 days, on either side of
    // 1970; these rows lie one millisecond beyond it.
    QTest::newRow("date out of range") << QByteArray(R"({"threadId":"t","messageId":"m","date":8640000000000001})");
    QTest::newRow("date out of range below")
        << QByteArray(R"({"threadId":"t","messageId":"m","date":-8640000000000001})");
}

void TstTriageRecords::jsonErrors()
{
    QFETCH(QByteArray, json);
    QVERIFY_THROWS_EXCEPTION(FormatException, TriageItem::fromJson(object(json)));
}

void TstTriageRecords::toThread()
{
    TriageItem i = item({u"news@shop.example"_s, 3, u"Shop"_s, u"Sale"_s, u"l"_s, {u"INBOX"_s, u"UNREAD"_s},
                         webUnsubscribe()});
    i.snippet = u"Only today"_s;
    // The thread is a stub made from one mail: it has no messages and is marked partial, and the
    // snippet also serves as its summary.
    const MailThreadPtr t = i.toThread();
    QCOMPARE(t->id, i.threadId);
    QCOMPARE(t->sender, u"Shop"_s);
    QCOMPARE(t->senderEmail, u"news@shop.example"_s);
    QCOMPARE(t->subject, u"Sale"_s);
    QCOMPARE(t->snippet, u"Only today"_s);
    QCOMPARE(t->summary, u"Only today"_s);
    QCOMPARE(t->storedTimeLabel(), QString());
    QVERIFY(t->messages.isEmpty());
    QVERIFY(t->unread && t->partial && !t->archived);
    QCOMPARE(t->date, i.date);
    QCOMPARE(t->labelIds, i.labelIds);
    QVERIFY(t->unsubscribe && t->unsubscribe->webUrl == i.unsubscribe->webUrl);
    QVERIFY(!t->label && !t->lastMessageId && !t->references);

    // Unread follows from the label alone, so removing it must change the next thread built from
    // the same item.
    i.labelIds.remove(u"UNREAD");
    QVERIFY(!i.toThread()->unread);
}

// No widgets are used, so a plain QCoreApplication is enough. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstTriageRecords)
#include "tst_triage_records.moc"
