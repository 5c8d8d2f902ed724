// Word functions, the chip rule, the suggestion builder, dates and the text highlighter.

#include "inbox/search/highlighted_text.h"
#include "inbox/search/search_suggestion_list.h"
#include "inbox/search/search_suggestions.h"

#include <QTest>

namespace {

// A fixed day passed to the builder, so the expected dates do not depend on when the test runs.
const QDate kToday(2026, 3, 2);

// The order counts, as suggestions keep it and their limits cut from the end. The list holds a
// blank name, an address repeated in other case with blanks around it, and an entry without an
// address.
QList<MailContact> people()
{
    return {
        {QStringLiteral("Frank Ocean"), QStringLiteral("frank@ocean.io"), std::nullopt},
        {QStringLiteral("Ann Lee"), QStringLiteral("ann@lee.org"), std::nullopt},
        {QStringLiteral("  "), QStringLiteral("fiona@x.org"), std::nullopt},
        {QStringLiteral("Frank again"), QStringLiteral(" FRANK@ocean.io "), std::nullopt},  // a repeat
        {QStringLiteral("Nobody"), QStringLiteral(""), std::nullopt},
        {QStringLiteral("Mary Fisher"), QStringLiteral("mary@f.com"), std::nullopt},
        {QStringLiteral("Fay Jones"), QStringLiteral("fay@j.com"), std::nullopt},
        {QStringLiteral("Ava Cole"), QStringLiteral("ava@c.com"), std::nullopt},
        {QStringLiteral("Al Bo"), QStringLiteral("al@b.com"), std::nullopt},
        {QStringLiteral("Amy Dee"), QStringLiteral("amy@d.com"), std::nullopt},
        {QStringLiteral("Abe Eck"), QStringLiteral("abe@e.com"), std::nullopt},
    };
}

// Numbers the entries from recent0, so a test can see which were taken and in what order. They
// have no chips, just text.
QList<RecentSearch> recents(int count)
{
    QList<RecentSearch> out;
    for (int i = 0; i < count; ++i)
        out.append(RecentSearch{QStringLiteral("recent%1 report").arg(i), {}});
    return out;
}

// Each suggestion as one line: title, then " | " and the insert, the token query or "recent".
QStringList describe(const QList<SearchSuggestion>& list)
{
    QStringList out;
    for (const SearchSuggestion& s : list) {
        // Reads insert first, then token, and takes whatever is left for a recent search, which
        // works because a suggestion carries one of the three.
        QString kind = s.insert ? QStringLiteral("insert ") + *s.insert
            : s.token           ? QStringLiteral("token ") + s.token->query
                                : QStringLiteral("recent");
        out.append(s.title() + QStringLiteral(" | ") + kind);
    }
    return out;
}

}  // namespace

// The functions under test take their people, labels and day as arguments, so no screen or clock
// is needed. Each slot ending in _data fills the table for the slot it is named after, which runs
// once per row.
class TstSearchSuggestions : public QObject
{
    Q_OBJECT

private slots:
    void wordBeingTyped_data();
    void wordBeingTyped();
    void chipRule_data();
    void chipRule();
    void suggestions_data();
    void suggestions();
    void chosenFromNotOffered();
    void dates_data();
    void dates();
    void titleAndGlyph_data();
    void titleAndGlyph();
    void highlight_data();
    void highlight();
    void panelWidth_data();
    void panelWidth();
};

// The two results split the text without losing anything: "ab cd" gives "cd" and "ab ", which join
// to the original. A tab is no border, so "ab\tcd" is one word.
void TstSearchSuggestions::wordBeingTyped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("without");
    QTest::newRow("empty") << "" << "" << "";
    QTest::newRow("one word") << "abc" << "abc" << "";
    QTest::newRow("two words") << "ab cd" << "cd" << "ab ";
    QTest::newRow("ends with a blank") << "ab " << "" << "ab ";
    QTest::newRow("only blanks count") << "ab\tcd" << "ab\tcd" << "";
}

void TstSearchSuggestions::wordBeingTyped()
{
    QFETCH(QString, text);
    QTEST(searchWordBeingTyped(text), "word");
    QTEST(withoutWordBeingTyped(text), "without");
}

// A term needs a known operator and a value that does not open a quote, bracket or brace. In rows
// that give no chip the last three columns are fillers that the test never reads.
void TstSearchSuggestions::chipRule_data()
{
    QTest::addColumn<QString>("term");
    QTest::addColumn<bool>("chip");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("query");
    const int from = int(SearchTokenKind::from), to = int(SearchTokenKind::to), filter = int(SearchTokenKind::filter);
    QTest::newRow("filter") << "is:unread" << true << filter << "is:unread" << "is:unread";
    // The operator is put in lower case and the value is kept as typed. The address is still found
    // regardless of case, so the label shows the name.
    QTest::newRow("known sender, upper-case operator") << "FROM:Ann@Lee.org" << true << from << "From: Ann Lee"
                                                       << "from:Ann@Lee.org";
    // An address that nobody in the list has still makes a chip, with the address itself as its
    // label.
    QTest::newRow("unknown recipient") << "to:zed@x.org" << true << to << "To: zed@x.org" << "to:zed@x.org";
    QTest::newRow("blank name shows the value") << "from:fiona@x.org" << true << from << "From: fiona@x.org"
                                                << "from:fiona@x.org";
    // With a minus in front it is no longer a person chip: the kind is filter and the label is the
    // query itself.
    QTest::newRow("negated from") << "-FROM:ann" << true << filter << "-from:ann" << "-from:ann";
    QTest::newRow("label") << "label:work-clients" << true << filter << "label:work-clients"
                           << "label:work-clients";
    QTest::newRow("unknown operator") << "xyz:1" << false << 0 << "" << "";
    QTest::newRow("empty value") << "from:" << false << 0 << "" << "";
    // A blank inside a phrase or group does not end it, so a value that begins with one of these
    // signs has to stay text, or it would be cut in two.
    QTest::newRow("quoted value") << "subject:\"big" << false << 0 << "" << "";
    QTest::newRow("group") << "from:(a" << false << 0 << "" << "";
    QTest::newRow("brace") << "subject:{a" << false << 0 << "" << "";
    QTest::newRow("plain word") << "hello" << false << 0 << "" << "";
}

void TstSearchSuggestions::chipRule()
{
    QFETCH(QString, term);
    QFETCH(bool, chip);
    const std::optional<SearchToken> token = searchTokenForTerm(term, searchPeopleOf(people()));
    QCOMPARE(token.has_value(), chip);
    // There is nothing to compare without a token, and reading through the empty optional would be
    // undefined.
    if (!token)
        return;
    QTEST(int(token->kind), "kind");
    QTEST(token->label, "label");
    QTEST(token->query, "query");
}

// Each expected line has the form that describe() writes. The rows cover the limits per group, the
// lengths at which groups appear, and whether a choice gives a token or text.
void TstSearchSuggestions::suggestions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("recentCount");
    QTest::addColumn<QStringList>("expected");

    // Six recents are on hand but four are shown; with the four quick filters that makes exactly
    // the limit of eight.
    QTest::newRow("empty field, 6 recents")
        << "" << 6
        << QStringList{"recent0 report | recent", "recent1 report | recent", "recent2 report | recent",
                       "recent3 report | recent", "Has attachment | token has:attachment", "Unread | token is:unread",
                       "Starred | token is:starred", "Last 7 days | token newer_than:7d"};
    // Text made of blanks counts as empty and gets the quick filters, unlike "foo " below, where a
    // finished word leads to no suggestions.
    QTest::newRow("empty field, no recents")
        << "   " << 0
        << QStringList{"Has attachment | token has:attachment", "Unread | token is:unread",
                       "Starred | token is:starred", "Last 7 days | token newer_than:7d"};
    QTest::newRow("ends with a blank") << "foo " << 3 << QStringList{};
    // Four people match "f": Frank, fiona, Mary by her surname, and Fay. From stops after three,
    // so Fay is missing, and To gets just the first.
    QTest::newRow("f: recents, no operator, people")
        << "f" << 0
        << QStringList{"From: Frank Ocean | token from:frank@ocean.io", "From: fiona@x.org | token from:fiona@x.org",
                       "From: Mary Fisher | token from:mary@f.com", "To: Frank Ocean | token to:frank@ocean.io"};
    // Operators need two letters. This one is inserted without a blank after it, because its value
    // is still to come.
    QTest::newRow("fr: the operator too")
        << "fr" << 0
        << QStringList{"from: | insert from:", "From: Frank Ocean | token from:frank@ocean.io",
                       "To: Frank Ocean | token to:frank@ocean.io"};
    QTest::newRow("-fr: negated operator, no people") << "-fr" << 0 << QStringList{"-from: | insert -from:"};
    // Only the word "rec" is matched, as no label contains "x rec". Beside a typed word two of the
    // four recents are shown, and the two filters match by keyword, not by title.
    QTest::newRow("recent searches by label, then filters by keyword")
        << "x rec" << 4
        << QStringList{"recent0 report | recent", "recent1 report | recent", "Last 7 days | token newer_than:7d",
                       "Last 30 days | token newer_than:30d"};
    // Three letters are enough for the filters, while the "un" of the next row gives nothing.
    QTest::newRow("unr: quick filter") << "unr" << 0 << QStringList{"Unread | token is:unread"};
    QTest::newRow("un: too short for filters") << "un" << 0 << QStringList{};
    QTest::newRow("last: three filters")
        << "last" << 0
        << QStringList{"Last 7 days | token newer_than:7d", "Last 30 days | token newer_than:30d",
                       "Last year | token newer_than:1y"};
    // Values are inserted with a blank after them, which finishes the word so that the field can
    // turn it into a chip.
    QTest::newRow("is: six values")
        << "is:" << 0
        << QStringList{"is:unread | insert is:unread ", "is:read | insert is:read ",
                       "is:starred | insert is:starred ", "is:important | insert is:important ",
                       "is:snoozed | insert is:snoozed ", "is:muted | insert is:muted "};
    QTest::newRow("is:s") << "is:s" << 0
                          << QStringList{"is:starred | insert is:starred ", "is:snoozed | insert is:snoozed "};
    // The comparison ignores case, but the text inserted is the listed value: "1m" typed gives
    // "1M".
    QTest::newRow("larger:1m keeps the value's case") << "larger:1m" << 0
                                                      << QStringList{"larger:1M | insert larger:1M "};
    // The label "Work/Clients" is offered in its query form, in lower case and with a hyphen for
    // the slash. "Travel" does not start with w.
    QTest::newRow("label slugs") << "label:w" << 0
                                 << QStringList{"label:work-clients | insert label:work-clients "};
    // With 2 March 2026 as today, a week back is 23 February and a month back is 2 February.
    // Months and days have no leading zero, and the five dates all start with the typed 2.
    QTest::newRow("after:2 dates")
        << "after:2" << 0
        << QStringList{"after:2026/3/2 | insert after:2026/3/2 ", "after:2026/2/23 | insert after:2026/2/23 ",
                       "after:2026/2/2 | insert after:2026/2/2 ", "after:2026/1/1 | insert after:2026/1/1 ",
                       "after:2025/1/1 | insert after:2025/1/1 "};
    QTest::newRow("cc:a inserts addresses, at most 5")
        << "cc:a" << 0
        << QStringList{"cc:ann@lee.org | insert cc:ann@lee.org ", "cc:ava@c.com | insert cc:ava@c.com ",
                       "cc:al@b.com | insert cc:al@b.com ", "cc:amy@d.com | insert cc:amy@d.com ",
                       "cc:abe@e.com | insert cc:abe@e.com "};
    // With a plain from the person becomes a token at once, and To is not offered because the
    // operator is already chosen.
    QTest::newRow("from:a gives chips")
        << "from:fr" << 0 << QStringList{"From: Frank Ocean | token from:frank@ocean.io"};
    // A negated from has no person token, so the address goes in as text with the minus kept.
    QTest::newRow("-from:fr inserts") << "-from:fr" << 0
                                      << QStringList{"-from:frank@ocean.io | insert -from:frank@ocean.io "};
    QTest::newRow("unknown operator") << "xyz:" << 0 << QStringList{};
    QTest::newRow("leading colon") << ":abc" << 0 << QStringList{};
}

void TstSearchSuggestions::suggestions()
{
    QFETCH(QString, text);
    QFETCH(int, recentCount);
    const QStringList labels{QStringLiteral("Work/Clients"), QStringLiteral("Travel")};
    const QList<SearchSuggestion> list =
        buildSearchSuggestions(searchPeopleOf(people()), labels, recents(recentCount), text, {}, kToday);
    QTEST(describe(list), "expected");
    // The overall limit is checked for each row, on top of its expected list.
    QVERIFY(list.size() <= 8);
}

// The chip is labelled "From: Frank" and the suggestion would be "From: Frank Ocean", so it is the
// equal query that rules it out. The To entry has another query and stays.
void TstSearchSuggestions::chosenFromNotOffered()
{
    const QList<SearchToken> chips{
        SearchToken{SearchTokenKind::from, QStringLiteral("From: Frank"), QStringLiteral("from:frank@ocean.io")}};
    const QStringList got = describe(buildSearchSuggestions(searchPeopleOf(people()), {}, {}, QStringLiteral("fra"), chips, kToday));
    QCOMPARE(got, QStringList{QStringLiteral("To: Frank Ocean | token to:frank@ocean.io")});
    // An empty field with a chip shows nothing.
    QVERIFY(buildSearchSuggestions(searchPeopleOf(people()), {}, recents(3), QString(), chips, kToday).isEmpty());
}

// A week is counted in days and a month by the calendar. For 31 March 2026 the missing 31 February
// lies three days past the 28th, which gives 3 March.
void TstSearchSuggestions::dates_data()
{
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QStringList>("written");
    // 2024 is a leap year, so seven days before 5 March is 27 February; in a common year it would
    // be the 26th.
    QTest::newRow("plain") << QDate(2024, 3, 5)
                           << QStringList{"2024/3/5", "2024/2/27", "2024/2/5", "2024/1/1", "2023/1/1"};
    // The clocks went forward on 29 March 2026: a week back is still seven calendar days.
    QTest::newRow("across the clock change") << QDate(2026, 4, 1)
                                             << QStringList{"2026/4/1", "2026/3/25", "2026/3/1", "2026/1/1", "2025/1/1"};
    QTest::newRow("back across the autumn change") << QDate(2026, 10, 30)
                                                   << QStringList{"2026/10/30", "2026/10/23", "2026/9/30", "2026/1/1",
                                                                  "2025/1/1"};
    // 31 March less a month is 31 February, which rolls over into March.
    QTest::newRow("month day missing") << QDate(2026, 3, 31)
                                       << QStringList{"2026/3/31", "2026/3/24", "2026/3/3", "2026/1/1", "2025/1/1"};
    // A month back falls in the year before, so it is earlier than the start of this year. The
    // choices keep their fixed order and are not sorted by date.
    QTest::newRow("January") << QDate(2026, 1, 15)
                             << QStringList{"2026/1/15", "2026/1/8", "2025/12/15", "2026/1/1", "2025/1/1"};
}

void TstSearchSuggestions::dates()
{
    QFETCH(QDate, today);
    QStringList written;
    QStringList labels;
    // The dates differ from row to row while the labels and their order stay the same, so the
    // labels are compared with one fixed list.
    for (const auto& [date, label] : searchDateChoices(today)) {
        written.append(date);
        labels.append(label);
    }
    QTEST(written, "written");
    QCOMPARE(labels, (QStringList{"Today", "A week ago", "A month ago", "Start of this year", "Start of last year"}));
}

// The title of a token is its label whatever the query says, so those rows all use "In Sent" and
// differ only in the glyph. Kind and query are fillers for shapes 1 and 2.
void TstSearchSuggestions::titleAndGlyph_data()
{
    QTest::addColumn<int>("shape");  // 0 token, 1 recent, 2 own
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("glyph");
    const int filter = int(SearchTokenKind::filter);
    // The kind is filter, yet the glyph is that of a to chip, so the query has to be looked at as
    // well as the kind.
    QTest::newRow("in:sent like a to chip") << 0 << filter << "in:sent" << "In Sent" << int(SearchGlyph::paperPlane);
    QTest::newRow("to chip") << 0 << int(SearchTokenKind::to) << "to:a" << "In Sent" << int(SearchGlyph::paperPlane);
    QTest::newRow("from chip") << 0 << int(SearchTokenKind::from) << "from:a" << "In Sent" << int(SearchGlyph::person);
    QTest::newRow("newer_than:30d") << 0 << filter << "newer_than:30d" << "In Sent" << int(SearchGlyph::calendar);
    QTest::newRow("older_than:1y") << 0 << filter << "older_than:1y" << "In Sent" << int(SearchGlyph::dashedHistory);
    QTest::newRow("other filter") << 0 << filter << "list:x" << "In Sent" << int(SearchGlyph::sliders);
    // The chip labels come first, joined by two blanks, and the text follows with its outer blanks
    // removed.
    QTest::newRow("recent: chip labels then text")
        << 1 << filter << "" << "From: Ann  Unread  report" << int(SearchGlyph::history);
    QTest::newRow("own title and glyph") << 2 << filter << "" << "from:" << int(SearchGlyph::person);
}

void TstSearchSuggestions::titleAndGlyph()
{
    QFETCH(int, shape);
    QFETCH(int, kind);
    QFETCH(QString, query);
    SearchSuggestion s;
    // Fills just one of token, recent and insert, so the title and glyph can come from no other
    // source.
    if (shape == 0) {
        s.token = SearchToken{SearchTokenKind(kind), QStringLiteral("In Sent"), query};
    } else if (shape == 1) {
        s.recent = RecentSearch{QStringLiteral(" report "),
                                {SearchToken{SearchTokenKind::from, QStringLiteral("From: Ann"), QStringLiteral("from:a")},
                                 SearchToken{SearchTokenKind::filter, QStringLiteral("Unread"), QStringLiteral("is:unread")}}};
    } else {
        // An insert has neither a chip nor a recent search to take a title and glyph from, so it
        // brings its own.
        s.insert = QStringLiteral("from:");
        s.ownTitle = QStringLiteral("from:");
        s.ownIcon = SearchGlyph::person;
    }
    QTEST(s.title(), "title");
    QTEST(int(s.icon()), "glyph");
}

// Checks both the text that is shown and the parts that are marked; with around set, a match far
// to the right is brought forward by cutting the start.
void TstSearchSuggestions::highlight_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("terms");
    QTest::addColumn<bool>("around");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QStringList>("marked");

    // Case is ignored when matching but kept in the text, so one term marks both "Inv" and "inv".
    QTest::newRow("case kept") << "Invoice for the invoice" << QStringList{"inv"} << false
                               << "Invoice for the invoice" << QStringList{"Inv", "inv"};
    // Where two terms fit at the same place, the one listed first is taken even if the other is
    // longer.
    QTest::newRow("earlier term wins") << "Invoice for the invoice" << QStringList{"in", "invoice"} << false
                                       << "Invoice for the invoice" << QStringList{"In", "in"};
    QTest::newRow("no terms") << "abc" << QStringList{} << false << "abc" << QStringList{};
    QTest::newRow("no match") << "abc" << QStringList{"zz"} << true << "abc" << QStringList{};
    QTest::newRow("regex characters literal") << "a (b) c.d" << QStringList{"(b)", "."} << false << "a (b) c.d"
                                              << QStringList{"(b)", "."};
    // Forty letters, a blank, six letters and a blank put the match at 48, the last position that
    // leaves the text whole.
    const QString at48 = QString(40, u'a') + QStringLiteral(" bbbbbb match rest");  // match at 48
    QTest::newRow("around: 48 shows whole") << at48 << QStringList{"match"} << true << at48 << QStringList{"match"};
    // Here 8, 33, 1, 6 and 1 characters add up to 49, one past the limit. The cut comes after the
    // second blank, so whole words follow the ellipsis.
    const QString at49 = QStringLiteral("one two ") + QString(33, u'x') + QStringLiteral(" cccccc match rest");
    QTest::newRow("around: 49 cut after a space")
        << at49 << QStringList{"match"} << true << QStringLiteral("…") + QString(33, u'x') + QStringLiteral(" cccccc match rest")
        << QStringList{"match"};
    // With no blank to cut at, everything before the match is dropped and only the ellipsis stands
    // in front of it.
    const QString noSpace = QString(60, u'y') + QStringLiteral("match");
    QTest::newRow("around: no space") << noSpace << QStringList{"match"} << true << QStringLiteral("…match")
                                      << QStringList{"match"};
    QTest::newRow("around off") << noSpace << QStringList{"match"} << false << noSpace << QStringList{"match"};
}

void TstSearchSuggestions::highlight()
{
    QFETCH(QString, text);
    QFETCH(QStringList, terms);
    QFETCH(bool, around);
    const HighlightedText h = highlightedText(text, terms, around);
    QTEST(h.text, "shown");
    QStringList marked;
    // The ranges count in the text that is shown, not in the input: in "…match" the match starts
    // at 1 and no longer at 60.
    for (const HighlightedText::Range& r : h.matches)
        marked.append(h.text.mid(r.start, r.length));
    QTEST(marked, "marked");
}

// The card is 36 narrower than the window: 480 gives 444. At 500 that would be 464, so the limit
// of 460 applies, and at 20 the result would be negative and is held at 0.
void TstSearchSuggestions::panelWidth_data()
{
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("width");
    QTest::newRow("500 held to 460") << 500 << 460;
    QTest::newRow("480") << 480 << 444;
    QTest::newRow("tiny") << 20 << 0;
}

void TstSearchSuggestions::panelWidth()
{
    QFETCH(int, window);
    QTEST(SearchSuggestionsAnchor::panelWidth(window, QPoint(20, -4), 460), "width");
}

// Like its counterpart for the screen, it returns an object without a parent that the caller has
// to delete.
QObject* newSuggestionTests()
{
    return new TstSearchSuggestions;
}

#include "tst_search_suggestions.moc"
