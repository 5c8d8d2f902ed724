/*
 * Checks how search tokens and typed text become one query string, and how a recent search is
 * stored and read back. The query comes from the tokens' query parts followed by the trimmed text,
 * while the label shown for a search uses their labels instead. Reading is lenient about missing,
 * null or unknown parts but throws a FormatException when a text or list has the wrong JSON type.
 * The table-driven slots take their rows from the _data slot of the same name.
 */
#include "record_tests.h"

#include "models/recent_search.h"
#include "models/search_token.h"

#include <QSet>

namespace {

using records_test::fixture;
using records_test::formatError;
using records_test::object;

SearchToken token(SearchTokenKind kind, const QString& label, const QString& query)
{
    return SearchToken{kind, label, query};
}

class SearchRecordTests : public QObject
{
    Q_OBJECT

private slots:
    void queryText_data();
    void queryText();
    void tokensCompareByQuery();
    void tokenKinds_data();
    void tokenKinds();
    void recentSearchFixture();
    void recentSearchReading_data();
    void recentSearchReading();
};

void SearchRecordTests::queryText_data()
{
    QTest::addColumn<QList<SearchToken>>("tokens");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("query");
    const SearchToken from = token(SearchTokenKind::from, u"Bo"_s, u"from:bo@x.org"_s);
    const SearchToken unread = token(SearchTokenKind::filter, u"Unread"_s, u"is:unread"_s);
    QTest::newRow("nothing") << QList<SearchToken>{} << u""_s << u""_s;
    // U+3000 is the wide blank of East Asian text, so trimming has to know Unicode blanks and not
    // just ASCII ones.
    QTest::newRow("blank text") << QList<SearchToken>{} << u" \u3000\n"_s << u""_s;
    QTest::newRow("text trimmed") << QList<SearchToken>{} << u"  lunch plans "_s << u"lunch plans"_s;
    // Blank text adds no separator either, so the query does not end in a blank.
    QTest::newRow("tokens only") << QList{from, unread} << u" "_s << u"from:bo@x.org is:unread"_s;
    QTest::newRow("tokens then text") << QList{from, unread} << u" invoice "_s
                                      << u"from:bo@x.org is:unread invoice"_s;
}

void SearchRecordTests::queryText()
{
    QFETCH(QList<SearchToken>, tokens);
    QFETCH(QString, text);
    QFETCH(QString, query);
    QCOMPARE(searchQueryFor(tokens, text), query);
    // A recent search must give the same query as the free function, so that repeating it finds
    // what the first search did.
    QCOMPARE((RecentSearch{text, tokens}).query(), query);
}

void SearchRecordTests::tokensCompareByQuery()
{
    // Kind and label differ on purpose; only the query decides whether two tokens are equal.
    const SearchToken a = token(SearchTokenKind::from, u"Bo"_s, u"from:bo@x.org"_s);
    const SearchToken b = token(SearchTokenKind::filter, u"Bo Berg"_s, u"from:bo@x.org"_s);
    QVERIFY(a == b);
    // Equal tokens need equal hashes, or the set below could keep both. Adding kind or label to
    // the hash alone would break that rule.
    QCOMPARE(qHash(a), qHash(b));
    QCOMPARE((QSet<SearchToken>{a, b}).size(), 1);
    QVERIFY(!(a == token(SearchTokenKind::from, u"Bo"_s, u"to:bo@x.org"_s)));
}

void SearchRecordTests::tokenKinds_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<SearchTokenKind>("kind");
    QTest::newRow("from") << QByteArray(R"({"kind":"from"})") << SearchTokenKind::from;
    QTest::newRow("to") << QByteArray(R"({"kind":"to"})") << SearchTokenKind::to;
    QTest::newRow("filter") << QByteArray(R"({"kind":"filter"})") << SearchTokenKind::filter;
    // A kind that is not known, here because of its capital letter, falls back to filter instead
    // of failing, and so does one that is not text at all.
    QTest::newRow("unknown") << QByteArray(R"({"kind":"From"})") << SearchTokenKind::filter;
    QTest::newRow("number") << QByteArray(R"({"kind":0})") << SearchTokenKind::filter;
    QTest::newRow("missing") << QByteArray("{}") << SearchTokenKind::filter;
}

void SearchRecordTests::tokenKinds()
{
    QFETCH(QByteArray, json);
    QFETCH(SearchTokenKind, kind);
    const SearchToken t = SearchToken::fromJson(object(json));
    QCOMPARE(t.kind, kind);
    // A missing label or query reads as empty text.
    QCOMPARE(t.label, u""_s);
    QCOMPARE(t.query, u""_s);
}

void SearchRecordTests::recentSearchFixture()
{
    // The blanks around the text are part of the stored form: they survive writing and reading,
    // and are trimmed only when the label or query is built.
    const RecentSearch s{u" invoice "_s,
                         {token(SearchTokenKind::from, u"Bo Berg"_s, u"from:bo@x.org"_s),
                          token(SearchTokenKind::to, u"Cy"_s, u"to:cy@x.org"_s),
                          token(SearchTokenKind::filter, u"Has attachment"_s, u"has:attachment"_s)}};
    const QByteArray bytes = fixture(u"recent_search.json"_s);
    QCOMPARE(s.toJson(), bytes);
    const RecentSearch read = RecentSearch::fromJson(object(bytes));
    QCOMPARE(read.text, s.text);
    QCOMPARE(read.tokens.size(), 3);
    QCOMPARE(read.tokens.at(1).kind, SearchTokenKind::to);
    QCOMPARE(read.tokens.at(1).label, u"Cy"_s);
    QCOMPARE(read.toJson(), bytes);
    // Label parts are joined with two blanks, query parts with one.
    QCOMPARE(read.label(), u"Bo Berg  Cy  Has attachment  invoice"_s);
    QCOMPARE(read.query(), u"from:bo@x.org to:cy@x.org has:attachment invoice"_s);
}

void SearchRecordTests::recentSearchReading_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("tokens");
    QTest::newRow("empty object") << QByteArray("{}") << false << u""_s << 0;
    QTest::newRow("nulls") << QByteArray(R"({"text":null,"tokens":null})") << false << u""_s << 0;
    // Of the four entries only the object is kept, giving a count of 1, although it has neither
    // kind nor label.
    QTest::newRow("non-object tokens skipped")
        << QByteArray(R"({"text":"a","tokens":[1,"x",null,{"query":"is:unread"}]})") << false << u"a"_s << 1;
    QTest::newRow("text number") << QByteArray(R"({"text":1})") << true << u""_s << 0;
    QTest::newRow("tokens object") << QByteArray(R"({"text":"a","tokens":{}})") << true << u""_s << 0;
    // Skipping ends at the object: once an entry is an object, a label or query of the wrong type
    // fails the whole search.
    QTest::newRow("token label number")
        << QByteArray(R"({"tokens":[{"kind":"from","label":1,"query":"q"}]})") << true << u""_s << 0;
    QTest::newRow("token query list")
        << QByteArray(R"({"tokens":[{"kind":"from","label":"l","query":[]}]})") << true << u""_s << 0;
}

void SearchRecordTests::recentSearchReading()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, fails);
    QFETCH(QString, text);
    QFETCH(int, tokens);
    const QJsonObject o = object(json);
    // Declared outside the lambda so that the result can be checked after formatError returns.
    RecentSearch s;
    QCOMPARE(!formatError([&] { s = RecentSearch::fromJson(o); }).isNull(), fails);
    // After a refusal there is no result to compare, so the text and tokens columns of such rows
    // are not used.
    if (!fails) {
        QCOMPARE(s.text, text);
        QCOMPARE(s.tokens.size(), tokens);
    }
}

}  // namespace

QObject* newSearchRecordTests() { return new SearchRecordTests; }

#include "search_record_tests.moc"
