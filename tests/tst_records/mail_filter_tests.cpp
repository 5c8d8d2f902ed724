/*
 * Pins down how a MailFilter is suggested from a thread, worded as a search query and written as a
 * Gmail request body. Two small helpers build messages and filters with just the parts a case
 * varies. Where a test has a _data slot, Qt Test runs it first and then calls the test once for
 * each row, and the test reads the row back by column name, so names and types must agree between
 * the two. The remaining tests compare complete JSON bytes and a complete user message.
 */
#include "record_tests.h"

#include "models/mail_filter.h"
#include "models/mail_models.h"

namespace {

using records_test::fixture;

// Varies only the sender address, the To line and the ownership flag; the other texts are fixed or
// empty because the sender cases do not depend on them.
MailMessagePtr message(const QString& senderEmail, const QString& to, bool mine)
{
    auto m = std::make_shared<MailMessage>(u"Name"_s, senderEmail, u""_s, u""_s, u""_s);
    m->to = to;
    m->isMine = mine;
    return m;
}

// The defaults, archive on and mark read off, are the same actions that likeThread is expected to
// suggest.
MailFilter filter(const QString& from, const QString& to, const QString& subject,
                  const QString& hasWords, bool archive = true, bool markRead = false)
{
    return MailFilter{from, to, subject, hasWords, archive, markRead};
}

class MailFilterTests : public QObject
{
    Q_OBJECT

private slots:
    void likeThreadPicksSender_data();
    void likeThreadPicksSender();
    void likeThreadStripsReplyPrefixes_data();
    void likeThreadStripsReplyPrefixes();
    void query_data();
    void query();
    void applyQueryAndLabels_data();
    void applyQueryAndLabels();
    void gmailBody();
    void permissionMessage();
};

void MailFilterTests::likeThreadPicksSender_data()
{
    QTest::addColumn<QList<MailMessagePtr>>("messages");
    QTest::addColumn<QString>("threadSender");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");

    const QString me = u"me@x.org"_s;
    QTest::newRow("last message of someone else")
        << QList{message(u"bo@y.org"_s, u"Me <me@x.org>, cy@y.org"_s, false),
                 message(me, u"bo@y.org"_s, true)}
        << u"bo@y.org"_s << u"bo@y.org"_s << u"cy@y.org"_s;
    QTest::newRow("started by me, unanswered")
        << QList{message(me, u"Me <ME@x.org>, \"Bo, B\" <bo@y.org>"_s, true)} << me << me
        << u"bo@y.org"_s;
    // With nobody else on the To line, my address is used after all, spelled as in the message and
    // not as in the account.
    QTest::newRow("addressed only to me")
        << QList{message(u"bo@y.org"_s, u"Me <ME@X.org>"_s, false)} << u"bo@y.org"_s
        << u"bo@y.org"_s << u"ME@X.org"_s;
    // An empty sender address falls back to the thread's sender, with the blanks around it
    // trimmed.
    QTest::newRow("message without sender address")
        << QList{message(u""_s, u""_s, false)} << u" list@y.org "_s << u"list@y.org"_s << u""_s;
    QTest::newRow("no messages") << QList<MailMessagePtr>{} << u" bo@y.org"_s << u"bo@y.org"_s << u""_s;
}

void MailFilterTests::likeThreadPicksSender()
{
    QFETCH(QList<MailMessagePtr>, messages);
    QFETCH(QString, threadSender);
    QFETCH(QString, from);
    QFETCH(QString, to);
    const MailThread t(u"t"_s, u"S"_s, threadSender, u"Hi"_s, u""_s, u""_s, u""_s, messages);
    // The account address comes with a leading blank and mixed case, so the rows that skip my
    // address also prove that both are ignored.
    const MailFilter f = MailFilter::likeThread(t, u" Me@X.org"_s);
    QCOMPARE(f.from, from);
    QCOMPARE(f.to, to);
    QCOMPARE(f.hasWords, u""_s);
    QVERIFY(f.archive);
    QVERIFY(!f.markRead);
}

void MailFilterTests::likeThreadStripsReplyPrefixes_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("criterion");
    // The run of prefixes goes as a whole, whatever its case, together with the double blank after
    // the last one.
    QTest::newRow("mixed run") << u"Re: Fwd: RE:  Lunch plans"_s << u"Lunch plans"_s;
    QTest::newRow("other languages") << u"Sv: Aw: Offer"_s << u"Offer"_s;
    QTest::newRow("blanks around colons") << u"  FW : re :Report "_s << u"Report"_s;
    // Starts with "Re" but has no colon after it, so nothing may be cut.
    QTest::newRow("not a prefix") << u"Reminder"_s << u"Reminder"_s;
    QTest::newRow("prefix later kept") << u"Budget Re: Q3"_s << u"Budget Re: Q3"_s;
    QTest::newRow("only prefixes") << u"Re: Re:"_s << u""_s;
}

void MailFilterTests::likeThreadStripsReplyPrefixes()
{
    QFETCH(QString, subject);
    QFETCH(QString, criterion);
    const MailThread t(u"t"_s, u"S"_s, u"s@x"_s, subject, u""_s, u""_s, u""_s);
    QCOMPARE(MailFilter::likeThread(t, u"me@x"_s).subject, criterion);
}

void MailFilterTests::query_data()
{
    QTest::addColumn<MailFilter>("filter");
    QTest::addColumn<QString>("query");
    // Criteria made only of blanks, a tab included, count as absent and add no term.
    QTest::newRow("nothing") << filter(u" "_s, u""_s, u""_s, u"\t"_s) << u""_s;
    QTest::newRow("all four") << filter(u"a@x"_s, u" b@x "_s, u"Hi"_s, u"report"_s)
                              << u"from:(a@x) to:(b@x) subject:(Hi) (report)"_s;
    // Each bracket, brace or quote becomes one blank, so ") {" turns into three blanks between
    // work and x; the blank left at the end is trimmed.
    QTest::newRow("syntax in criteria")
        << filter(u"Bo (work) {x} \"y\""_s, u""_s, u""_s, u""_s) << u"from:(Bo  work   x   y)"_s;
    // A subject wholly in quotes keeps them and gets no parentheses, which makes it an exact
    // phrase.
    QTest::newRow("exact subject") << filter(u""_s, u""_s, u" \"Lunch plans\" "_s, u""_s)
                                   << u"subject:\"Lunch plans\""_s;
    // One quote is both the first and the last character, yet it must not pass for a quoted
    // phrase; it is blanked like other syntax.
    QTest::newRow("lone quote subject") << filter(u""_s, u""_s, u"\""_s, u""_s) << u"subject:()"_s;
    QTest::newRow("has words kept as typed")
        << filter(u""_s, u""_s, u""_s, u" (a OR b) {c} \"d\" "_s) << u"((a OR b) {c} \"d\")"_s;
}

void MailFilterTests::query()
{
    QFETCH(MailFilter, filter);
    QFETCH(QString, query);
    QCOMPARE(filter.query(), query);
}

void MailFilterTests::applyQueryAndLabels_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("archive");
    QTest::addColumn<bool>("markRead");
    QTest::addColumn<QString>("applyQuery");
    QTest::addColumn<QStringList>("removeLabelIds");
    // Braces mean "or" in Gmail search, so a message that is either in the inbox or unread is
    // found, as each still needs one of the changes.
    QTest::newRow("both") << u"a@x"_s << true << true << u"from:(a@x) {in:inbox is:unread}"_s
                          << QStringList{u"INBOX"_s, u"UNREAD"_s};
    QTest::newRow("archive") << u"a@x"_s << true << false << u"from:(a@x) in:inbox"_s
                             << QStringList{u"INBOX"_s};
    QTest::newRow("mark read") << u"a@x"_s << false << true << u"from:(a@x) is:unread"_s
                               << QStringList{u"UNREAD"_s};
    QTest::newRow("neither") << u"a@x"_s << false << false << u"from:(a@x)"_s << QStringList{};
    // Without criteria the action term stands alone, with no blank before it.
    QTest::newRow("no criteria") << u""_s << true << false << u"in:inbox"_s << QStringList{u"INBOX"_s};
}

void MailFilterTests::applyQueryAndLabels()
{
    QFETCH(QString, from);
    QFETCH(bool, archive);
    QFETCH(bool, markRead);
    QFETCH(QString, applyQuery);
    QFETCH(QStringList, removeLabelIds);
    const MailFilter f = filter(from, u""_s, u""_s, u""_s, archive, markRead);
    QCOMPARE(f.applyQuery(), applyQuery);
    QCOMPARE(f.removeLabelIds(), removeLabelIds);
    QCOMPARE(f.hasAction(), archive || markRead);
    QCOMPARE(f.hasCriteria(), !from.isEmpty());
}

void MailFilterTests::gmailBody()
{
    const MailFilter f =
        filter(u" Bo (work) <bo@y.org> "_s, u""_s, u"\"Weekly\""_s, u"has:attachment"_s, true, true);
    QCOMPARE(f.toGmailJson(), fixture(u"mail_filter_gmail.json"_s));
    // A filter with neither criteria nor actions still writes both objects and an empty label
    // list.
    QCOMPARE(filter(u""_s, u" "_s, u""_s, u""_s, false, false).toGmailJson(),
             QByteArray(R"({"criteria":{},"action":{"removeLabelIds":[]}})"));
}

void MailFilterTests::permissionMessage()
{
    const MailFilterPermissionException e(u"ann@x.org"_s);
    QCOMPARE(e.email(), u"ann@x.org"_s);
    QCOMPARE(e.toString(), u"Mirl Mail needs permission to make filters for ann@x.org. "
                           u"Grant it on Google's screen, then try again."_s);
}

}  // namespace

// The class is local to this source, so this function is the way to reach it. The object has no
// parent, so the caller must see to its deletion.
QObject* newMailFilterTests() { return new MailFilterTests; }

#include "mail_filter_tests.moc"
