// Reading Gmail thread resources into mail records: which messages a thread
// shows, its sender, tag and preview, bodies in their charsets, attachments,
// invitations, receipt pixels and DMARC.
#include "fake_gmail.h"
#include "fake_gmail_samples.h"
#include "fake_google_server.h"
#include "manual_clock.h"

#include "platform/app_exception.h"
#include "platform/html/html_document.h"
#include "content/gmail_message_parser.h"
#include "content/header_text.h"
#include "models/gmail_service_exception.h"
#include "theme/mail_colors.h"

#include <QJsonArray>
#include <QStringEncoder>
#include <QtTest>

namespace {

const QString kAccount = QStringLiteral("ada@example.com");

// Encodes bytes in the URL alphabet without padding, the form in which Gmail sends body data.
// base64UrlDecoding checks the reverse step and shows that padding is accepted there too.
QString b64url(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Builds Gmail's array of name and value objects. The order and the repeated names of the list
// survive, which the tests for several Cc lines and for two Authentication-Results lines depend
// on; a JSON object keyed by name would lose both.
QJsonArray headers(const QList<QPair<QString, QString>>& pairs)
{
    QJsonArray out;
    for (const auto& [n, v] : pairs)
        out.append(QJsonObject{{"name", n}, {"value", v}});
    return out;
}

// One MIME part without children. The size is the count of raw bytes, not of the encoded text.
// With empty data the "data" key is left out altogether rather than sent as an empty string.
QJsonObject leaf(const QString& mimeType, const QByteArray& data, const QList<QPair<QString, QString>>& h = {},
                 const QString& filename = QString())
{
    QJsonObject body{{"size", data.size()}};
    if (!data.isEmpty())
        body.insert("data", b64url(data));
    return QJsonObject{{"mimeType", mimeType}, {"filename", filename}, {"headers", headers(h)}, {"body", body}};
}

// A container part: it has no data of its own, so its size is 0 and its content sits in "parts",
// in the given order. Calls can be nested, as the result is again a part.
QJsonObject multi(const QString& mimeType, const QList<QJsonObject>& parts, const QList<QPair<QString, QString>>& h = {})
{
    QJsonArray children;
    for (const QJsonObject& p : parts)
        children.append(p);
    return QJsonObject{{"mimeType", mimeType}, {"filename", ""}, {"headers", headers(h)}, {"body", QJsonObject{{"size", 0}}},
                       {"parts", children}};
}

// `payload` gets the message headers prepended.
QJsonObject message(const QString& id, const QList<QPair<QString, QString>>& h, QJsonObject payload,
                    const QStringList& labels = {"INBOX"}, qint64 internalDate = 1772438400000,
                    const QString& snippet = QStringLiteral("the snippet"))
{
    // For a message with a single part, the payload carries both the message headers and the
    // part's own, such as Content-Type. The part's own are appended here so that they are not lost
    // when the joined array replaces "headers" below.
    QJsonArray all = headers(h);
    for (const QJsonValue& v : payload.value("headers").toArray())
        all.append(v);
    payload.insert("headers", all);
    // internalDate goes in as a string because Gmail sends 64-bit numbers that way. The default,
    // 1772438400000 milliseconds, is 2 March 2026 at 08:00 UTC, the date on which m_clock is set.
    QJsonObject m{{"id", id}, {"threadId", "t1"}, {"labelIds", QJsonArray::fromStringList(labels)},
                  {"internalDate", QString::number(internalDate)}, {"payload", payload}};
    // A null snippet leaves the key out, while an empty string that is not null would still be
    // sent as an empty snippet.
    if (!snippet.isNull())
        m.insert("snippet", snippet);
    return m;
}

// Wraps messages in a thread whose id matches the threadId that message() writes. The list order
// is kept and not sorted by date, so a test can put an older message last.
QJsonObject threadJson(const QList<QJsonObject>& messages, const QString& snippet = QString())
{
    QJsonArray list;
    for (const QJsonObject& m : messages)
        list.append(m);
    QJsonObject t{{"id", "t1"}, {"historyId", "100"}, {"messages", list}};
    if (!snippet.isNull())
        t.insert("snippet", snippet);
    return t;
}

// The two headers that most hand-built messages need. Tests that check a missing subject or a
// special one build their own list instead.
QList<QPair<QString, QString>> from(const QString& address) { return {{"From", address}, {"Subject", "Hello"}}; }

}  // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data fills the table
// for the slot of the same name without that ending. The table slot runs first, then the test slot
// once per row. Column names and types there must match the QFETCH and QTEST calls. The fake
// server is shared by the slots, so a test reads its thread by the id it gets back and not by
// counting what the mailbox holds.
class TstMessageParser : public QObject
{
    Q_OBJECT

    FakeGoogleServer m_server;
    // A clock the test controls. Where a message has no usable date the parser falls back to the
    // current time, and a comparison with m_clock.now() can only be exact if time does not move on
    // between the two reads.
    ManualClock m_clock{Timestamp::local(2026, 3, 2, 9, 0)};

    // A sample thread of the fake mailbox as Gmail returns it.
    // In metadata format with the headers the page loader asks for.
    QJsonObject sample(QString (FakeGmailSamples::*add)(), const QString& format = QStringLiteral("full"))
    {
        // Used for the metadata format only. DKIM-Signature is not among the names, which is why
        // metadataThreadHasSnippetBodiesOnly expects a newsletter that cannot be unsubscribed from
        // with one click.
        const QStringList pageHeaders{"From", "To", "Cc", "Subject", "Date", "Message-ID", "References",
                                      "List-Unsubscribe", "List-Unsubscribe-Post", "Authentication-Results",
                                      "X-Mirl-Mail-Reminder", "X-Vesk-Mail-Reminder", "X-Mirl-Mail-Receipt"};
        FakeGmailSamples samples(m_server.gmail(), kAccount);
        // Adds the sample to the mailbox and returns its thread id, so this must run before the
        // thread is looked up. The parentheses around samples.*add are needed because a call binds
        // tighter than the member pointer operator.
        const QString id = (samples.*add)();
        FakeGmail::Mailbox& box = m_server.gmail().mailbox(kAccount);
        return m_server.gmail().threadJson(box, *box.thread(id), format,
                                           format == u"metadata" ? pageHeaders : QStringList());
    }
    MailThreadPtr parse(const QJsonObject& json)
    {
        // The thread id is passed apart from the JSON. If "id" were absent it would be an empty
        // string here, not an error.
        return GmailMessageParser::parseThread(json.value("id").toString(), kAccount, json, m_clock);
    }

private slots:
    // The sample holds three messages, of which the last is the reminder. It is taken out of the
    // shown messages, but it still gives the thread its tag, its date and its unread state.
    void reminderSelfMailIsHiddenAndTagsThread()
    {
        const QJsonObject json = sample(&FakeGmailSamples::reminder);
        const MailThreadPtr t = parse(json);
        QCOMPARE(t->messages.size(), 2);
        QCOMPARE(t->label, QStringLiteral("reminder"));
        QCOMPARE(t->labelColor, MailColors::lavender().rgba());
        // The expected date is read from the JSON, because the hidden reminder can no longer be
        // reached through t->messages.
        const qint64 reminderAt = json["messages"][2]["internalDate"].toString().toLongLong();
        // The thread takes the date of the reminder and not of the newest shown message, so a
        // reminder that comes due moves the conversation to that time.
        QCOMPARE(t->date, Timestamp::fromMillis(reminderAt));
        QCOMPARE(t->timeLabel(m_clock), inboxTimeLabel(Timestamp::fromMillis(reminderAt), m_clock));
        // Preview from the newest shown body, not Gmail's snippet of the reminder.
        QCOMPARE(t->snippet, QStringLiteral("Yes, I will look at it tomorrow."));
        QCOMPARE(t->summary, t->snippet);
        // The reminder is mail from the owner to the owner, so it must not become the sender shown
        // for the thread.
        QCOMPARE(t->sender, QStringLiteral("Linus"));
        QVERIFY(t->unread);  // the hidden reminder is unread
        // Labels are gathered over the messages, with the hidden one included: UNREAD comes from
        // the reminder. The comparison is of lists, so the order counts as well.
        QCOMPARE(t->labelIds.toList(), (QStringList{"INBOX", "SENT", "UNREAD"}));
    }

    // When each message is a reminder, none is hidden, as hiding them would leave a conversation
    // with nothing in it. There is then no tag, and the preview comes from the body "Follow up"
    // instead of the thread snippet "snip".
    void threadOfRemindersOnlyShowsThemUntagged()
    {
        const auto reminderMail = [](const QString& id, qint64 at) {
            return message(id, {{"From", kAccount}, {"X-Mirl-Mail-Reminder", "v1"}},
                           leaf("text/plain", "Follow up"), {"INBOX"}, at);
        };
        const MailThreadPtr t = parse(threadJson({reminderMail("a", 1000), reminderMail("b", 2000)}, "snip"));
        QCOMPARE(t->messages.size(), 2);
        QVERIFY(!t->label);
        QCOMPARE(t->snippet, QStringLiteral("Follow up"));
    }

    // The reminder is last in the list but older, 4000 against 5000, so dates decide and not
    // positions. It is still hidden, yet it gives neither tag nor date. It also carries the second
    // accepted header name with another value, "1" instead of "v1".
    void reminderOlderThanShownMessageDoesNotTag()
    {
        const MailThreadPtr t = parse(threadJson(
            {message("a", from("Ann <ann@x.example>"), leaf("text/plain", "Hi"), {"INBOX"}, 5000),
             message("b", {{"From", kAccount}, {"X-Vesk-Mail-Reminder", "1"}}, leaf("text/plain", "Later"), {"INBOX"}, 4000)},
            "gmail snippet"));
        QCOMPARE(t->messages.size(), 1);
        QVERIFY(!t->label);
        QCOMPARE(t->date, Timestamp::fromMillis(5000));
        QCOMPARE(t->snippet, QStringLiteral("Hi"));  // any reminder means the body, not Gmail's snippet
    }

    // The owner's message is the last one, but the thread shows Ann, the newest sender who is not
    // the owner. The upper-case address proves that the owner is recognised without regard to
    // letter case.
    void senderIsNewestOtherPerson()
    {
        const auto mine = message("m", from(kAccount.toUpper()), leaf("text/plain", "Mine"));
        const auto anns = message("a", from("Ann <ann@x.example>"), leaf("text/plain", "Ann's"));
        MailThreadPtr t = parse(threadJson({anns, mine}));
        QCOMPARE(t->senderEmail, QStringLiteral("ann@x.example"));
        QVERIFY(t->messages.last()->isMine);
        // With nobody else in the thread the sender falls back to the owner, and the address keeps
        // the letter case of the header.
        t = parse(threadJson({mine, mine}));
        QCOMPARE(t->senderEmail, kAccount.toUpper());
    }

    // Promotions wins over updates even when updates comes first in the label list, so the parser
    // has its own ranking. A category without a tag, such as CATEGORY_SOCIAL, behaves like no
    // category.
    void tags_data()
    {
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QRgb>("color");
        QTest::newRow("both categories") << QStringList{"CATEGORY_UPDATES", "CATEGORY_PROMOTIONS"} << "promotions"
                                         << MailColors::peach().rgba();
        QTest::newRow("updates") << QStringList{"INBOX", "CATEGORY_UPDATES"} << "updates" << MailColors::blue().rgba();
        QTest::newRow("none") << QStringList{"INBOX", "CATEGORY_SOCIAL"} << QString() << QRgb(0);
    }
    void tags()
    {
        QFETCH(QStringList, labels);
        QFETCH(QString, tag);
        QFETCH(QRgb, color);
        const MailThreadPtr t = parse(threadJson({message("a", from("a@x.example"), leaf("text/plain", "x"), labels)}));
        // Label and colour are optional values. An absent one is turned into the empty string or 0
        // here, which lets the "none" row share the same columns.
        QCOMPARE(t->label.value_or(QString()), tag);
        QCOMPARE(t->labelColor.value_or(0), color);
    }

    // The smallest message that still parses: an id and a payload with a type, without headers,
    // labels, dates or data. Each field then shows its default.
    void subjectPreviewAndDefaults()
    {
        const QJsonObject bare{{"id", "m1"}, {"payload", QJsonObject{{"mimeType", "text/plain"}}}};
        const MailThreadPtr t = parse(threadJson({bare}, "A &amp; B   <b>c</b>"));
        QCOMPARE(t->subject, QStringLiteral("(No subject)"));
        QCOMPARE(t->sender, QStringLiteral("Unknown sender"));
        QCOMPARE(t->senderEmail, QStringLiteral("Unknown sender"));
        // The thread snippet is cleaned before it is shown: the entity becomes "&", the tags go
        // and the run of three spaces becomes one.
        QCOMPARE(t->snippet, QStringLiteral("A & B c"));
        // The message has no snippet of its own, and the thread's snippet is not borrowed for the
        // body, so the placeholder text appears.
        QCOMPARE(t->messages[0]->body(), QStringLiteral("(No message body)"));
        QCOMPARE(t->messages[0]->recipients, QStringLiteral("me"));
        QVERIFY(!t->unread);
        QCOMPARE(t->date, m_clock.now());  // no internalDate and no Date header
    }

    // Two kinds of failure are kept apart. A thread without messages raises the service exception
    // with a text for the user and no status code, while JSON of the wrong shape raises
    // FormatException.
    void emptyOrMalformedThreads()
    {
        try {
            parse(QJsonObject{{"id", "t"}, {"messages", QJsonArray()}});
            QFAIL("no failure");
        } catch (const GmailServiceException& e) {
            QCOMPARE(e.message(), QStringLiteral("Gmail returned an empty thread."));
            QVERIFY(!e.statusCode());
        }
        // A message with an id but no payload is malformed. The bare message in
        // subjectPreviewAndDefaults shows that a payload with only a type is enough.
        QVERIFY_THROWS_EXCEPTION(FormatException, parse(threadJson({QJsonObject{{"id", "x"}}})));
        QJsonObject t = threadJson({message("a", from("a@x.example"), leaf("text/plain", "x"))});
        // A good message followed by a number: one entry that is not an object fails the whole
        // thread, and the good message is not returned alone.
        t.insert("messages", QJsonArray{t.value("messages").toArray().at(0), 7});
        QVERIFY_THROWS_EXCEPTION(FormatException, parse(t));
    }

    // The rows fix the order in which a name is found: the display name first, then a comment in
    // parentheses, then the part of the address before the "@". If the text holds several
    // mailboxes, the first one is meant.
    void parseAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::newRow("name and address") << "Jane Doe <jane@x.example>" << "Jane Doe" << "jane@x.example";
        QTest::newRow("double quotes") << "\"Doe, Jane\" <jane@x.example>" << "Doe, Jane" << "jane@x.example";
        QTest::newRow("single quotes") << " 'Jane' <jane@x.example> " << "Jane" << "jane@x.example";
        QTest::newRow("address only") << "<jane@x.example>" << "jane" << "jane@x.example";
        QTest::newRow("two bare") << "a@x.example, b@y.example" << "a" << "a@x.example";
        // Text without an "@" serves as both name and address, so something can still be shown.
        QTest::newRow("no at") << "undisclosed" << "undisclosed" << "undisclosed";
        QTest::newRow("comment as name") << "bbb@ddd.com (John X. Doe)" << "John X. Doe" << "bbb@ddd.com";
        QTest::newRow("comma inside a comment") << "a@x.example (Doe, Jane), b@y.example" << "Doe, Jane"
                                                << "a@x.example";
        // Inner parentheses stay when the comment has other text beside them. In the row "comment
        // inside a comment" the inner pair encloses the whole text, so it is dropped as well.
        QTest::newRow("nested comment") << "a@x.example (Jane (work))" << "Jane (work)" << "a@x.example";
        QTest::newRow("empty comment") << "a@x.example ()" << "a" << "a@x.example";
        QTest::newRow("comment after angle address") << "<jane@x.example> (Jane)" << "Jane" << "jane@x.example";
        QTest::newRow("display name beats comment") << "Jane <jane@x.example> (work)" << "Jane" << "jane@x.example";
        QTest::newRow("parenthesis inside quotes") << "\"Jane (work\" <j@x.example>, b@y.example"
                                                   << "Jane (work" << "j@x.example";
        QTest::newRow("two mailboxes") << "Ann Example <ann@a.example>, Bob Example <bob@b.example>"
                                       << "Ann Example" << "ann@a.example";
        QTest::newRow("bare address, then a mailbox") << "ann@a.example, Bob <bob@b.example>" << "ann"
                                                      << "ann@a.example";
        QTest::newRow("unquoted comma in the name") << "Doe, Jane <jane@x.example>" << "Doe, Jane"
                                                    << "jane@x.example";
        QTest::newRow("comma inside the brackets") << "Ann <ann,x@a.example>, Bob <bob@b.example>" << "Ann"
                                                   << "ann,x@a.example";
        // The outer quotes go and each backslash pair becomes its second character, so the inner
        // quotes remain as part of the name.
        QTest::newRow("quoted pairs") << "\"\\\"Ann\\\" Example\" <a@x>" << "\"Ann\" Example" << "a@x";
        // The empty quoted string adds nothing. The space before the second string and the space
        // at its start become one, which gives "Ann Example" with a single space.
        QTest::newRow("quoted strings and atoms") << "\"\" Ann \" Example\" <a@x>" << "Ann Example" << "a@x";
        QTest::newRow("quoted comma, then a mailbox") << "\"Doe, \\\"JJ\\\"\" <j@x.example>, b@y.example"
                                                      << "Doe, \"JJ\"" << "j@x.example";
        QTest::newRow("comment inside a comment") << "ann@a.example ((Ann Example))" << "Ann Example"
                                                  << "ann@a.example";
        QTest::newRow("escaped parentheses in a comment") << "a@x.example (\\(Ann\\))" << "(Ann)" << "a@x.example";
        // Empty brackets are a real, empty address, as used by delivery reports. The email must
        // stay empty and must not fall back to the name, unlike in the row without an "@".
        QTest::newRow("empty address") << "MAILER DAEMON <>" << "MAILER DAEMON" << "";
        QTest::newRow("empty address alone") << "<>" << "" << "";
        // The first pair holds no "@", so it stays in the name and the later pair gives the
        // address. In "two mailboxes without a comma" the first pair does hold an address, and
        // there it wins.
        QTest::newRow("last bracket wins") << "a <b> <c@x.example>" << "a <b>" << "c@x.example";
        // parseAddress does not unfold. With a raw line break the brackets are not recognised, so
        // the whole text is the address and the name is what stands before the "@". Headers of a
        // message are unfolded earlier, as foldedHeadersAreUnfolded shows.
        QTest::newRow("line break before the address") << "Jane\n<j@x.example>" << "Jane\n<j"
                                                        << "Jane\n<j@x.example>";
        // A second mailbox without its comma is not part of the first one's name.
        QTest::newRow("two mailboxes without a comma") << "Name One <one@x.example> Name Two <two@y.example>"
                                                       << "Name One" << "one@x.example";
        QTest::newRow("quoted name after a mailbox") << "Ann <a@x.example> \"Bob\" <b@y.example>" << "Ann"
                                                     << "a@x.example";
    }
    void parseAddress()
    {
        QFETCH(QString, text);
        const GmailMessageParser::Address a = GmailMessageParser::parseAddress(text);
        QTEST(a.name, "name");
        QTEST(a.email, "email");
    }

    // The scan both address lists and authentication results rely on.
    void quotedOrCommentEnd_data()
    {
        // The column "part" is the text from start up to the returned end, with the closing quote
        // or parenthesis included. What follows it, such as " d" in the first row, must be left
        // over.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("part");
        QTest::newRow("quoted string") << "a \"b, c\" d" << 2 << "\"b, c\"";
        QTest::newRow("quoted pair") << "\"a\\\"b\" c" << 0 << "\"a\\\"b\"";
        // A parenthesis has no meaning inside quotes, and a row further down shows the same for a
        // quote inside a comment. Only the character that opened the part decides what can close
        // it.
        QTest::newRow("parenthesis in quotes") << "\"(\" x)" << 0 << "\"(\"";
        // Comments nest, so the first ")" closes only the inner one and the scan goes on to the
        // second. Quoted strings do not nest.
        QTest::newRow("nested comment") << "(a (b) c) d" << 0 << "(a (b) c)";
        QTest::newRow("escaped parenthesis") << "(a \\) b) c" << 0 << "(a \\) b)";
        QTest::newRow("quote in a comment") << "(a \") b" << 0 << "(a \")";
        // Without a closing character the part runs to the end of the text, so a caller that
        // continues from the returned place always stops.
        QTest::newRow("unclosed quote") << "x \"abc" << 2 << "\"abc";
        QTest::newRow("unclosed comment") << "(a (b)" << 0 << "(a (b)";
        QTest::newRow("backslash last") << "\"ab\\" << 0 << "\"ab\\";
        // If neither a quote nor a parenthesis stands at start, the result is start itself. A
        // caller has to step forward on its own then, or it would stay at the same place.
        QTest::newRow("nothing opens") << "abc" << 1 << "";
        QTest::newRow("at the end") << "abc" << 3 << "";
    }
    void quotedOrCommentEnd()
    {
        QFETCH(QString, text);
        QFETCH(int, start);
        // The leading "::" is needed because this slot has the same name as the function under
        // test and would otherwise hide it.
        const qsizetype end = ::quotedOrCommentEnd(text, start);
        // This has to be checked apart from the text, because mid() cuts off a length that is too
        // long. In the row "backslash last" a scan that skips two characters at the backslash
        // would end one past the text, and the comparison below would not notice.
        QVERIFY(end >= start && end <= text.size());
        QTEST(text.mid(start, end - start), "part");
    }

    void recipientSummary_data()
    {
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("cc");
        QTest::addColumn<QString>("summary");
        // The summary takes people from To and then Cc and stops at three, so Carl is left out.
        // Other people are shown by the first word of their name, and the owner by "me".
        QTest::newRow("three of four") << "Jane Doe <jane@x.example>, ADA@example.com, Bob Roe <bob@y.example>"
                                       << "Carl <carl@z.example>" << "Jane, me, Bob";
        // The name is "Rose, Bobby", of which the first word without its comma is shown. Splitting
        // the header at each comma would give three people instead of two.
        QTest::newRow("quoted comma stays one person") << "\"Rose, Bobby\" <bobby@x.example>, Bob <b@y.example>"
                                                       << "" << "Rose, Bob";
        QTest::newRow("comma inside brackets") << "Ann <ann,x@x.example>, Bob <b@y.example>" << "" << "Ann, Bob";
        QTest::newRow("comment form") << "bbb@ddd.com (John X. Doe)" << "" << "John";
        // A null text means that no To header is sent at all, and with Cc empty too the summary is
        // "me". In the next row To exists but is blank, and the Cc person is shown.
        QTest::newRow("no To header") << QString() << "" << "me";
        QTest::newRow("blank To") << "  " << "Carl Coe <c@z.example>" << "Carl";
    }
    void recipientSummary()
    {
        QFETCH(QString, to);
        QFETCH(QString, cc);
        QList<QPair<QString, QString>> h{{"From", "Ann <ann@x.example>"}, {"Cc", cc}};
        if (!to.isNull())
            h.append({"To", to});
        const MailThreadPtr t = parse(threadJson({message("a", h, leaf("text/plain", "x"))}));
        QTEST(t->messages[0]->recipients, "summary");
    }

    // Several headers of one name are joined with ", " in their order, and the blank Cc is
    // skipped, so no empty entry appears between two commas. The summary counts over the joined
    // list: Jane, Bob and Carl fill the three places, and Dora and Eve are left out.
    void repeatedRecipientHeadersJoin()
    {
        const QList<QPair<QString, QString>> h{{"From", "Ann <ann@x.example>"},
                                               {"To", "Jane <jane@x.example>"},
                                               {"Cc", "Bob <bob@x.example>"},
                                               {"Cc", " "},
                                               {"Cc", "Carl <carl@x.example>, Dora <d@x.example>"},
                                               {"Cc", "Eve <eve@x.example>"}};
        const MailThreadPtr t = parse(threadJson({message("a", h, leaf("text/plain", "x"))}));
        const MailMessagePtr m = t->messages[0];
        QCOMPARE(m->to, QStringLiteral("Jane <jane@x.example>"));
        QCOMPARE(m->cc, QStringLiteral("Bob <bob@x.example>, Carl <carl@x.example>, Dora <d@x.example>, Eve <eve@x.example>"));
        QCOMPARE(m->recipients, QStringLiteral("Jane, Bob, Carl"));
    }

    void encodedWordsInHeaders()
    {
        const QList<QPair<QString, QString>> h{
            {"From", "=?UTF-8?Q?J=C3=B6rg_M=C3=BCller?= <joerg@x.example>"},
            {"To", "=?utf-8?B?TcO8bGxlciwgSsO2cmc=?= <m@x.example>, =?iso-8859-1?q?Zo=EB?= <zoe@x.example>"},
            {"Subject", "=?ISO-8859-1?Q?Gr=FC=DFe?= =?UTF-8?B?YXVzIEvDtmxu?= today"},
            {"Message-ID", "<=?utf-8?q?id?=@x.example>"}};
        const MailThreadPtr t = parse(threadJson({message("a", h, leaf("text/plain", "x"))}));
        const MailMessagePtr m = t->messages[0];
        QCOMPARE(m->sender, QStringLiteral("Jörg Müller"));
        QCOMPARE(m->senderEmail, QStringLiteral("joerg@x.example"));
        // White space between two encoded words is dropped, which joins "Grüße" and "aus Köln".
        // The space before "today" stays, since plain text follows there. The two words also use
        // different charsets, so each is decoded by itself.
        QCOMPARE(t->subject, QStringLiteral("Grüßeaus Köln today"));
        // A decoded name with a comma is quoted, so the list keeps two people.
        QCOMPARE(m->to, QStringLiteral("\"Müller, Jörg\" <m@x.example>, Zoë <zoe@x.example>"));
        QCOMPARE(m->recipients, QStringLiteral("Müller, Zoë"));
        // A message id is compared and sent back exactly as written, so text that looks like an
        // encoded word is left alone in it.
        QCOMPARE(t->lastMessageId, QStringLiteral("<=?utf-8?q?id?=@x.example>"));
    }

    void foldedHeadersAreUnfolded()
    {
        const QList<QPair<QString, QString>> h{{"From", "Ann Example\r\n <ann@a.example>"},
                                               {"To", "Bob <bob@b.example>,\n\tCarl <carl@c.example>"},
                                               {"Subject", "Quarterly\n    report\r\n\tready"},
                                               {"X-Other", "a\r\n b\nc\r\n"}};
        const QJsonObject json = threadJson({message("a", h, leaf("text/plain", "x"))});
        const MailThreadPtr t = parse(json);
        // Unfolding removes the line break only and keeps the white space after it: four spaces
        // after "Quarterly" and the tab before "ready".
        QCOMPARE(t->subject, QStringLiteral("Quarterly    report\tready"));
        QCOMPARE(t->sender, QStringLiteral("Ann Example"));
        QCOMPARE(t->senderEmail, QStringLiteral("ann@a.example"));
        QCOMPARE(t->messages[0]->to, QStringLiteral("Bob <bob@b.example>,\tCarl <carl@c.example>"));
        QCOMPARE(t->messages[0]->recipients, QStringLiteral("Bob, Carl"));
        // Only a line break before white space is a fold.
        const QJsonObject payload = json["messages"][0]["payload"].toObject();
        // The break before " b" is a fold and goes. The one before "c" and the one at the end have
        // no white space after them, so they stay in the value.
        QCOMPARE(GmailMessageParser::headerMap(payload).value("x-other"), QStringLiteral("a b\nc\r\n"));
    }

    void hostileFromHeaderIsReadInOnePass()
    {
        // 250,000 "<" held a worker for over a minute with a backtracking pattern.
        const QString angles(250000, u'<');
        const GmailMessageParser::Address a = GmailMessageParser::parseAddress(angles);
        // No ">" ever closes a bracket, so the whole text is taken as the address, as for other
        // text without an "@".
        QCOMPARE(a.email, angles);
        // The last "<" that leaves an address: the one before the final "<>".
        const GmailMessageParser::Address b = GmailMessageParser::parseAddress(angles + u'>');
        // The text is 250,000 "<" and one ">". The last "<" would leave nothing before the ">", so
        // the one before it opens the address. The address is then a single "<", and the 249,998
        // characters in front are the name.
        QCOMPARE(b.email, QStringLiteral("<"));
        QCOMPARE(b.name, QString(249998, u'<'));
        // The same text goes through the whole parser, and as the To header it also passes through
        // the splitting of address lists.
        const MailThreadPtr t = parse(threadJson({message("a", {{"From", angles}, {"To", angles}}, leaf("text/plain", "x"))}));
        QCOMPARE(t->senderEmail, angles);
    }

    void bodyChoice_data()
    {
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("hasHtml");
        // HTML that holds an image and no text. Next to a plain part the plain text wins over it,
        // and alone it gives way to the snippet, so the reader is not left with an empty message.
        const QJsonObject imageOnly = leaf("text/html", "<html><body><img src=\"https://x.example/a.png\"></body></html>");
        QTest::newRow("image-only html, plain greeting")
            << multi("multipart/alternative", {leaf("text/plain", "Hi there"), imageOnly}) << "Hi there" << false;
        QTest::newRow("image-only html alone") << imageOnly << "the snippet" << false;
        // A file name marks a part as a file, so neither text becomes the body. The rows with
        // "Content-Disposition: inline" show the one exception, and it applies only if no other
        // body was found.
        QTest::newRow("parts with file names")
            << multi("multipart/alternative", {leaf("text/plain", "a", {}, "a.txt"), leaf("text/html", "<p>b</p>", {}, "b.html")})
            << "the snippet" << false;
        // The characters "!" and "@" are not in the alphabet. Data that cannot be decoded costs
        // the message its body but does not fail the thread.
        QTest::newRow("broken base64") << QJsonObject{{"mimeType", "text/plain"}, {"body", QJsonObject{{"data", "a!b@"}}}}
                                       << "the snippet" << false;
        // An inline text file is the body when nothing else is.
        QTest::newRow("inline named text part alone")
            << multi("multipart/mixed", {leaf("text/plain", "Notes for Monday",
                                              {{"Content-Disposition", "Inline; filename=\"notes.txt\""}}, "notes.txt")})
            << "Notes for Monday" << false;
        QTest::newRow("named text part as an attachment")
            << multi("multipart/mixed", {leaf("text/plain", "Notes", {{"Content-Disposition", "attachment; filename=n.txt"}},
                                              "n.txt")})
            << "the snippet" << false;
        QTest::newRow("inline named text part after a body")
            << multi("multipart/mixed", {leaf("text/plain", "Hello"),
                                         leaf("text/plain", "Notes", {{"Content-Disposition", "inline; filename=n.txt"}},
                                              "n.txt")})
            << "Hello" << false;
        // The HTML is kept for display, and the text body is made from it as well: it starts with
        // "Sale", not with the "plain" of the other part.
        QTest::newRow("designed html")
            << multi("multipart/alternative",
                     {leaf("text/plain", "plain"),
                      leaf("text/html", "<table><tr><td style=\"padding:8px\"><h1>Sale</h1><p>Big sale today</p></td></tr></table>")})
            << "Sale" << true;
    }
    void bodyChoice()
    {
        QFETCH(QJsonObject, payload);
        QFETCH(QString, body);
        QFETCH(bool, hasHtml);
        const MailThreadPtr t = parse(threadJson({message("a", from("a@x.example"), payload)}));
        // The rows give only the start of the body, because the text made from HTML goes on after
        // the heading. qPrintable puts the real body into the failure message.
        QVERIFY2(t->messages[0]->body().startsWith(body), qPrintable(t->messages[0]->body()));
        QCOMPARE(t->messages[0]->htmlBody().has_value(), hasHtml);
    }

    void inlineAndListedAttachments()
    {
        const MailThreadPtr t = parse(sample(&FakeGmailSamples::related));
        const QList<MailAttachment>& a = t->messages[0]->attachments;
        QCOMPARE(a.size(), 3);
        // Referenced as cid:Logo@Mail, in another letter case: stays inline.
        QCOMPARE(a[0].filename, QStringLiteral("logo.png"));
        // Content ids are stored in lower case and without their angle brackets, so that they can
        // be matched with cid: addresses written in another case.
        QCOMPARE(a[0].contentId, QStringLiteral("logo@mail"));
        QVERIFY(a[0].isInline());
        QVERIFY(!a[0].id.isEmpty());
        // Never referenced: listed, named by its content id.
        QCOMPARE(a[1].filename, QStringLiteral("chart@mail"));
        // With no reference in the HTML the image would never be seen in the text. Its content id
        // is cleared, which makes it an ordinary file in the list, and the id lives on only as its
        // name.
        QVERIFY(!a[1].contentId);
        QVERIFY(!a[1].isInline());
        // Referenced by its location.
        QCOMPARE(a[2].contentLocation, QStringLiteral("https://cdn.brand.example/banner.png"));
        QVERIFY(a[2].isInline());
        QCOMPARE(t->sender, QStringLiteral("Brand, Team"));

        const MailThreadPtr files = parse(sample(&FakeGmailSamples::attachments));
        const QList<MailAttachment>& f = files->messages[0]->attachments;
        QCOMPARE(f.size(), 2);
        QCOMPARE(f[0].filename, QStringLiteral("computable numbers.pdf"));
        QCOMPARE(f[0].mimeType, QStringLiteral("application/pdf"));
        // Gmail hands out attachment bytes by message id and attachment id together, so each
        // attachment has to remember the message it came from.
        QCOMPARE(f[0].messageId, files->messages[0]->gmailId);
        QVERIFY(f[0].size > 4000);
        QVERIFY(!f[0].embeddedData);
        QCOMPARE(f[1].filename, QStringLiteral("tuesday.jpg"));
        QVERIFY(!f[1].isInline());
    }

    // A small image whose bytes come with the message. It has no attachment id to fetch it by, so
    // the data is kept in the record. The id in the header has spaces and brackets around it, and
    // the reference is written "CID:Pic1", yet the two match.
    void unnamedInlineImageWithData()
    {
        const QJsonObject payload = multi(
            "multipart/related",
            {leaf("text/html", "<p>Look <img src=\"CID:Pic1\"></p>"),
             leaf("image/gif", "GIF89a", {{"X-Attachment-Id", " <pic1> "}})});
        const MailThreadPtr t = parse(threadJson({message("m9", from("a@x.example"), payload)}));
        const QList<MailAttachment>& a = t->messages[0]->attachments;
        QCOMPARE(a.size(), 1);
        QCOMPARE(a[0].filename, QStringLiteral("pic1"));
        QCOMPARE(a[0].id, QString());
        // The data stays in the encoded form in which it arrived and is not decoded while parsing.
        QCOMPARE(a[0].embeddedData, b64url("GIF89a"));
        QVERIFY(a[0].isInline());
    }

    void invitationIsRead()
    {
        const MailThreadPtr t = parse(sample(&FakeGmailSamples::invitation));
        const std::optional<MailInvite>& invite = t->messages[0]->invite;
        QVERIFY(invite);
        QCOMPARE(invite->uid, QStringLiteral("7kq3c1m5v0example@google.com"));
        QCOMPARE(invite->title, QStringLiteral("Guidance review"));
        QCOMPARE(invite->organizerEmail, QStringLiteral("margaret@apollo.example"));
        // The event is given as 14:00 UTC and kept as the same moment in local time.
        QCOMPARE(invite->start, Timestamp::utc(2026, 3, 5, 14).toLocal());
        QVERIFY(t->hasInvites());
        // The .ics file is also listed.
        QCOMPARE(t->messages[0]->attachments.size(), 1);
        QCOMPARE(t->messages[0]->attachments[0].filename, QStringLiteral("invite.ics"));
    }

    // The first calendar part has an event without a UID and is passed over, and the search goes
    // on to the next. The type of the second part is in upper case, so types are matched without
    // regard to case.
    void calendarPartWithoutUidDoesNotStopSearch()
    {
        const QByteArray noUid = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:None\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        const QByteArray withUid =
            "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:abc@x\r\nSUMMARY:Second\r\n"
            "DTSTART:20260305T140000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        const QJsonObject payload = multi("multipart/mixed", {leaf("text/plain", "x"), leaf("text/calendar", noUid),
                                                              leaf("TEXT/CALENDAR", withUid)});
        const MailThreadPtr t = parse(threadJson({message("a", from("a@x.example"), payload)}));
        QVERIFY(t->messages[0]->invite);
        QCOMPARE(t->messages[0]->invite->title, QStringLiteral("Second"));
    }

    // Opening one's own sent message must not load the pixel that reports an opening by the
    // recipient. The check for "tomorrow" makes sure that the text around the pixel is still
    // there.
    void receiptPixelRemovedFromOwnMail()
    {
        const MailThreadPtr t = parse(sample(&FakeGmailSamples::reminder));
        const MailMessagePtr own = t->messages[1];
        QVERIFY(own->isMine);
        QVERIFY(own->htmlBody());
        QVERIFY2(!own->htmlBody()->contains(QStringLiteral("/r/")), qPrintable(*own->htmlBody()));
        QVERIFY(own->htmlBody()->contains(QStringLiteral("tomorrow")));
        QCOMPARE(own->receiptId, QString::fromLatin1(FakeGmailSamples::kReceiptId));
        QCOMPARE(own->bcc, QStringLiteral("archive@example.org"));
        QVERIFY(!own->dmarcPass);
    }

    // The receipt id and the Bcc list are taken only from messages the owner sent. For Eve's
    // message the same headers are ignored, since a sender can write what they like into them.
    void receiptHeaders_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("hasHtml");
        QTest::addColumn<QString>("receiptId");
        QTest::addColumn<QString>("bcc");
        // The format value is trimmed before it is compared. "plain" withholds the HTML even
        // though the only part is text/html, so the message shows as text.
        QTest::newRow("own, plain format") << kAccount << " plain " << false << "r1" << "b@x.example";
        QTest::newRow("own, html format") << kAccount << "html" << true << "r1" << "b@x.example";
        QTest::newRow("someone else") << "Eve <eve@x.example>" << "" << true << "" << "";
    }
    void receiptHeaders()
    {
        QFETCH(QString, sender);
        QFETCH(QString, format);
        const QByteArray html = "<div>Hello <b>there</b>, see the plan.</div>"
                                "<img src=\"https://api.mirl.example/r/0123456789abcdef0123456789abcdef.gif\">";
        QList<QPair<QString, QString>> h{{"From", sender}, {"X-Mirl-Mail-Receipt", " r1 "}, {"Bcc", "b@x.example"}};
        // The last row has an empty format, which stands for a message without this header.
        if (!format.isEmpty())
            h.append({"X-Mirl-Mail-Format", format});
        const MailThreadPtr t = parse(threadJson({message("a", h, leaf("text/html", html))}));
        const MailMessagePtr m = t->messages[0];
        QTEST(m->htmlBody().has_value(), "hasHtml");
        QTEST(m->receiptId.value_or(QString()), "receiptId");
        QTEST(m->bcc, "bcc");
    }

    void receiptPixelPattern()
    {
        const QString html = QStringLiteral(
            "<p>a</p><IMG alt=x SRC=\"https://h.example/r/0123456789ABCDEF0123456789abcdef.gif\" style=\"x\">"
            "<img src=\"https://h.example/r/0123.gif\"><img data-src=\"q\" src=\"https://h.example/x/r/"
            "00000000000000000000000000000000.gif\"/>");
        // Two of the three images go. The pattern needs 32 hexadecimal digits after "/r/", so the
        // one with "0123" stays. Letter case, the order of attributes, a longer path before "/r/",
        // a data-src beside src and a closing "/>" make no difference.
        QCOMPARE(GmailMessageParser::withoutReceiptImages(html),
                 QStringLiteral("<p>a</p><img src=\"https://h.example/r/0123.gif\">"));
        QVERIFY(!GmailMessageParser::withoutReceiptImages(std::nullopt));
    }

    void receiptPixelRemovalKeepsCommentsClosed()
    {
        // A pixel address inside a comment must not let the comment end
        // inside the style text, where the image would become live.
        const QString html = QStringLiteral(
            "<!-- <img src=\"/r/0123456789abcdef0123456789abcdef.gif\" --><p>a</p>"
            "<style>--><img src=x onerror=alert(1)></style>");
        // The image has no ">" of its own, so its tag would reach to the one in "-->". Cutting it
        // would take the end of the comment away, and the comment would then run on to the "-->"
        // inside the style element.
        const std::optional<QString> out = GmailMessageParser::withoutReceiptImages(html);
        QVERIFY(out);
        // The result is parsed again because what matters is what a reader builds from it: the
        // address may appear in the text, but no img element may exist.
        const HtmlDocument reread = HtmlDocument::parseFragment(*out);
        QVERIFY2(reread.root()->querySelectorAll(u"img").empty(), qPrintable(*out));
        QCOMPARE(*out, html);
    }

    void dmarc_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<bool>("pass");
        QTest::newRow("reject policy") << 0 << true;
        QTest::newRow("subdomain policy none") << 1 << false;
        QTest::newRow("quarantine") << 2 << true;
    }
    void dmarc()
    {
        QFETCH(int, which);
        // The number in each row is an index into this array, so rows and entries have to stay in
        // the same order.
        QString (FakeGmailSamples::*adders[])() = {&FakeGmailSamples::alternative, &FakeGmailSamples::subdomainPolicy,
                                                   &FakeGmailSamples::reminder};
        const MailThreadPtr t = parse(sample(adders[which]));
        QTEST(t->messages[0]->dmarcPass, "pass");
    }

    // Each server that handles a message puts its results on top, so the first header is the one
    // from the receiving side. With "fail" first and "pass" second there is no pass, whereas a
    // single "pass" counts, also with its name in lower case.
    void dmarcReadsFirstResultsHeaderOnly()
    {
        const QString pass = "mx.google.com; dmarc=pass (p=REJECT) header.from=x.example";
        const QString fail = "mx.google.com; dmarc=fail (p=REJECT) header.from=x.example";
        MailThreadPtr t = parse(threadJson({message("a", {{"From", "a@x.example"}, {"Authentication-Results", fail},
                                                      {"Authentication-Results", pass}}, leaf("text/plain", "x"))}));
        QVERIFY(!t->messages[0]->dmarcPass);
        t = parse(threadJson({message("a", {{"From", "a@x.example"}, {"authentication-results", pass}}, leaf("text/plain", "x"))}));
        QVERIFY(t->messages[0]->dmarcPass);
    }

    // Header and body name their charsets separately, so both are checked. U+FFFD is what a
    // decoder writes for bytes it cannot read, and its absence shows that no character was lost.
    void bodiesInDeclaredCharsets()
    {
        MailThreadPtr t = parse(sample(&FakeGmailSamples::windows1252));
        QCOMPARE(t->sender, QStringLiteral("René Descartes"));
        QCOMPARE(t->subject, QStringLiteral("Café – demain"));
        QString body = t->messages[0]->body();
        QVERIFY2(body.contains(QStringLiteral("Un café demain ? « Je pense, donc je suis » – ça coûte 5 € au plus.")),
                 qPrintable(body));
        QVERIFY(!body.contains(QChar(0xFFFD)));

        t = parse(sample(&FakeGmailSamples::iso2022jp));
        QCOMPARE(t->subject, QStringLiteral("こんにちは"));
        QVERIFY2(t->messages[0]->body().contains(QStringLiteral("明日の会議の資料を送ります。")), qPrintable(t->messages[0]->body()));
    }

    void charsetParameter_data()
    {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QStringEncoder sjis("Shift_JIS");
        // The literal is split after \xdf because a hexadecimal escape takes in each digit that
        // follows, and the "e" of "Grüße" would count as one.
        QTest::newRow("latin-1") << "text/plain; charset=ISO-8859-1" << QByteArray("Gr\xfc\xdf" "e aus K\xf6ln")
                                 << "Grüße aus Köln";
        // Byte A4 is the euro sign in ISO-8859-15 but the general currency sign in ISO-8859-1, so
        // this row fails if the two are confused.
        QTest::newRow("quoted latin-15") << "text/plain; format=flowed; charset=\"iso-8859-15\"" << QByteArray("\xa4 10")
                                         << "€ 10";
        QTest::newRow("shift_jis html") << "text/html; charset=Shift_JIS"
                                        << QByteArray("<p>") + sjis.encode(QStringLiteral("東京の天気")) + "</p>"
                                        << "東京の天気";
        QTest::newRow("unknown charset reads UTF-8") << "text/plain; charset=x-unknown" << QByteArray("caf\xc3\xa9")
                                                     << "café";
        QTest::newRow("no charset reads UTF-8") << "text/plain" << QByteArray("caf\xc3\xa9") << "café";
        QTest::newRow("us-ascii reads UTF-8") << "text/plain; charset=us-ascii" << QByteArray("caf\xc3\xa9") << "café";
        // 8-bit text that is no UTF-8, undeclared or in an unknown charset, reads as Windows-1252.
        QTest::newRow("unknown-8bit") << "text/plain; charset=unknown-8bit" << QByteArray("Gr\xfc\xdf" "e aus K\xf6ln")
                                      << "Grüße aus Köln";
        QTest::newRow("x-unknown 8-bit") << "text/plain; charset=\"x-unknown\"" << QByteArray("Gr\xfc\xdf" "e aus K\xf6ln")
                                         << "Grüße aus Köln";
        // Bytes 93, 94 and 80 are curly quotes and the euro sign in Windows-1252. In ISO-8859-1
        // they are control characters, so this row tells which of the two is the fallback.
        QTest::newRow("unknown label 8-bit") << "text/html; charset=x-no-such-set"
                                             << QByteArray("<p>\x93" "Caf\xe9\x94 \x80 5</p>") << "“Café” € 5";
        QTest::newRow("no charset 8-bit") << "text/plain" << QByteArray("K\xf6ln") << "Köln";
        QTest::newRow("us-ascii 8-bit") << "text/plain; charset=us-ascii" << QByteArray("K\xf6ln") << "Köln";
        // A declared charset is obeyed even if the bytes do not fit it: F6 becomes the replacement
        // character, and Windows-1252 is not tried.
        QTest::newRow("declared utf-8 stays utf-8") << "text/plain; charset=utf-8" << QByteArray("K\xf6ln")
                                                    << QStringLiteral(u"K\ufffdln");
    }
    void charsetParameter()
    {
        QFETCH(QString, contentType);
        QFETCH(QByteArray, bytes);
        // Gmail gives the bare type as mimeType and keeps the parameters in the Content-Type
        // header. The row is split the same way, so the charset can only come from the header.
        const QString type = contentType.section(u';', 0, 0);
        const MailThreadPtr t =
            parse(threadJson({message("a", from("a@x.example"), leaf(type, bytes, {{"Content-Type", contentType}}))}));
        QTEST(t->messages[0]->body(), "text");
    }

    // A huge body is read for display up to its first 2 MiB: the HTML ends
    // before the tag the cut fell into, text before the character.
    void hugeBodyShowsItsFirstPart()
    {
        QString html = QStringLiteral("<table><tr><td>first</td></tr></table>");
        // Grows the HTML past 3 MiB, well over the 2 MiB bound. The text is plain ASCII, so
        // characters and bytes are the same number and the sizes below can be compared directly.
        for (int i = 0; html.size() < 3 * 1024 * 1024; ++i)
            html += QStringLiteral("<p class=\"p%1\">paragraph %1</p>").arg(i);
        html += QStringLiteral("<p>the end</p>");
        const QByteArray bytes = html.toUtf8();
        const QString shown = GmailMessageParser::decodeShownBody(b64url(bytes), QString(), true);
        QVERIFY(shown.size() <= GmailMessageParser::shownBodyBytes);
        // The tags here are much shorter than 64 characters, so stepping back to the start of a
        // cut tag loses fewer than that. A larger loss would mean that whole paragraphs were
        // dropped.
        QVERIFY(shown.size() > GmailMessageParser::shownBodyBytes - 64);
        QVERIFY(html.startsWith(shown));
        // The first character left out is the "<" of a tag, so no half tag is handed to the HTML
        // parser.
        QCOMPARE(html.mid(shown.size(), 1), QStringLiteral("<"));
        const MailThreadPtr t = parse(threadJson({message("a", from("a@x.example"), leaf("text/html", bytes))}));
        QVERIFY(t->messages[0]->body().startsWith(QStringLiteral("first\nparagraph 0")));
        QVERIFY(t->messages[0]->htmlBody());
        QVERIFY(!t->messages[0]->htmlBody()->contains(QStringLiteral("the end")));

        const QByteArray euros = QStringLiteral("€").repeated(800000).toUtf8();  // three bytes each
        const QString text = GmailMessageParser::decodeShownBody(b64url(euros), QStringLiteral("utf-8"), false);
        // 800,000 euro signs are 2,400,000 bytes, and the bound is 2,097,152. Divided by three
        // that is 699,050 whole characters with two bytes over, and those two are dropped instead
        // of showing as a replacement character.
        QCOMPARE(text, QStringLiteral("€").repeated(GmailMessageParser::shownBodyBytes / 3));
        // Undeclared, the cut character does not make the text read as another charset.
        QCOMPARE(GmailMessageParser::decodeShownBody(b64url(euros), QString(), false), text);
        // A body within the bound is read whole.
        QCOMPARE(GmailMessageParser::decodeShownBody(b64url("<p>a</p><b"), QString(), true), QStringLiteral("<p>a</p><b"));
    }

    void calendarPartInItsCharset_data()
    {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QByteArray>("summary");
        QTest::addColumn<QString>("title");
        QStringEncoder latin1("ISO-8859-1");
        QTest::newRow("latin-1") << "text/calendar; charset=ISO-8859-1; method=REQUEST"
                                 << QByteArray(latin1.encode(QStringLiteral("Réunion"))) << "Réunion";
        // Folds cut at octets: "ö" (C3 B6) split over two lines, with CRLF and with LF.
        QTest::newRow("utf-8 character across a fold") << "text/calendar; charset=UTF-8"
                                                       << QByteArray("Gr\xc3\r\n \xb6\xc3\x9f" "e aus K\xc3\r\n\t\xb6ln")
                                                       << "Größe aus Köln";
        // Lines are folded by bytes, so a fold can stand between C3 and B6, the two bytes of "ö".
        // The lines have to be joined before the charset is applied; decoding first would turn
        // each half into a wrong character.
        QTest::newRow("utf-8 across an LF fold") << "text/calendar" << QByteArray("K\xc3\n \xb6ln") << "Köln";
    }
    void calendarPartInItsCharset()
    {
        QFETCH(QString, contentType);
        QFETCH(QByteArray, summary);
        // The event has a UID and a summary but no start time, and it still counts as an
        // invitation.
        const QByteArray ics = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:u1\r\nSUMMARY:" + summary
                               + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        const QJsonObject payload = leaf("text/calendar", ics, {{"Content-Type", contentType}});
        const MailThreadPtr t = parse(threadJson({message("a", from("a@x.example"), payload)}));
        QVERIFY(t->messages[0]->invite);
        QTEST(t->messages[0]->invite->title, "title");
    }

    // The second message quotes the first. Its body shows only the new text, because the quoted
    // question is already in the thread as a message of its own.
    void quotedReplyShowsOnlyTheNewText()
    {
        const MailThreadPtr t = parse(sample(&FakeGmailSamples::quotedReply));
        QCOMPARE(t->messages.size(), 2);
        const QString body = t->messages[1]->body();
        QVERIFY2(body.startsWith(QStringLiteral("Count me in!")), qPrintable(body));
        QVERIFY2(!body.contains(QStringLiteral("Shall we meet")), qPrintable(body));
        QCOMPARE(t->messages[1]->recipients, QStringLiteral("Bob, me"));
        QCOMPARE(t->lastMessageId.has_value(), true);
        QCOMPARE(t->references, QStringLiteral("<lunch@mail.example>"));
    }

    void newsletterUnsubscribe()
    {
        const MailThreadPtr full = parse(sample(&FakeGmailSamples::newsletter));
        QVERIFY(full->unsubscribe);
        QVERIFY(full->unsubscribe->canOneClick());
        // The one-click address is there because the full format brings the signature header along
        // with the unsubscribe headers.
        QCOMPARE(full->unsubscribe->oneClickUrl, QStringLiteral("https://news.example.com/u/123?t=abc"));
        QVERIFY(full->messages[0]->htmlBody());
        QCOMPARE(full->label, QStringLiteral("promotions"));
    }

    void metadataThreadHasSnippetBodiesOnly()
    {
        const MailThreadPtr t = parse(sample(&FakeGmailSamples::newsletter, QStringLiteral("metadata")));
        const MailMessagePtr m = t->messages[0];
        // Metadata contains no parts with data, so the message's own snippet stands in for the
        // body, and HTML, attachments and invitations are missing until the thread is read in
        // full.
        QCOMPARE(m->body(), QStringLiteral("This week: 12 new offers. View in your browser."));
        QVERIFY(!m->htmlBody());
        QVERIFY(m->attachments.isEmpty());
        QVERIFY(t->unsubscribe);
        QVERIFY(!t->unsubscribe->canOneClick());  // no DKIM-Signature without the body fetch
        QVERIFY(!t->partial);                    // the loader sets it

        const MailThreadPtr invite = parse(sample(&FakeGmailSamples::invitation, QStringLiteral("metadata")));
        QVERIFY(!invite->messages[0]->invite);
    }

    void messageDate()
    {
        const QJsonObject m{{"internalDate", "1700000000000"}};
        // Both dates are given, and internalDate wins over the Date header. 1700000000000
        // milliseconds is 14 November 2023, 22:13:20 UTC, returned in local time.
        const Timestamp t = GmailMessageParser::messageDate(m, QStringLiteral("2020-01-01T00:00:00Z"), m_clock.now());
        QCOMPARE(t, Timestamp::utc(2023, 11, 14, 22, 13, 20).toLocal());
        QVERIFY(!t.isUtc());
        // Without internalDate the header is read, and its offset counts: 10:00 at +02:00 is 08:00
        // UTC.
        QCOMPARE(GmailMessageParser::messageDate({}, QStringLiteral("2020-01-01T10:00:00+02:00"), m_clock.now()),
                 Timestamp::utc(2020, 1, 1, 8).toLocal());
        // "soon" is no number, and the header is in the mail form, which is not read here, so the
        // given fallback time is returned.
        QCOMPARE(GmailMessageParser::messageDate({{"internalDate", "soon"}}, QStringLiteral("Mon, 2 Mar 2026 08:00:00 +0000"),
                                                 m_clock.now()),
                 m_clock.now());
        // A time no timestamp can hold reads like a bad one.
        QCOMPARE(GmailMessageParser::messageDate({{"internalDate", "9223372036854775807"}},
                                                 QStringLiteral("2020-01-01T00:00:00Z"), m_clock.now()),
                 Timestamp::utc(2020, 1, 1).toLocal());
    }

    void base64UrlDecoding()
    {
        // "-", "_" and "8" stand for 62, 63 and 60, in bits 111110 111111 111100. The first
        // sixteen bits are FB FF, and the two zero bits left over are dropped. The standard
        // alphabet would have "+" and "/" in these places.
        QCOMPARE(GmailMessageParser::decodeBase64Url(QStringLiteral("-_8")), QByteArray("\xfb\xff"));
        QCOMPARE(GmailMessageParser::decodeBase64Url(QStringLiteral("aGk=")), QByteArray("hi"));
        QVERIFY_THROWS_EXCEPTION(FormatException, GmailMessageParser::decodeBase64Url(QStringLiteral("a*b")));
        QVERIFY_THROWS_EXCEPTION(FormatException, GmailMessageParser::decodeBase64Url(QStringLiteral("é")));
        // decodeBody answers bad data with an empty text where decodeBase64Url throws. This is
        // what lets a message with broken data fall back to its snippet.
        QCOMPARE(GmailMessageParser::decodeBody(QStringLiteral("!!")), QString());
        // Undeclared 8-bit text that is no UTF-8 reads as Windows-1252; declared UTF-8 stays UTF-8.
        QCOMPARE(GmailMessageParser::decodeBody(b64url("\xff" "ok")), QStringLiteral("\u00FFok"));
        QCOMPARE(GmailMessageParser::decodeBody(b64url("\xff" "ok"), QStringLiteral("UTF-8")), QStringLiteral("\uFFFDok"));
    }

    // Names are put in lower case, so X-A and x-a share one entry, and the later value wins in the
    // map. Entries without a name, with an empty one, or that are no objects are skipped without
    // an error.
    void headerMapRules()
    {
        const QJsonObject part{{"headers", QJsonArray{QJsonObject{{"name", "X-A"}, {"value", "1"}},
                                                      QJsonObject{{"name", ""}, {"value", "skip"}},
                                                      QJsonObject{{"value", "skip"}}, 5,
                                                      QJsonObject{{"name", "x-a"}, {"value", "2"}},
                                                      QJsonObject{{"name", "X-B"}}}}};
        const QHash<QString, QString> map = GmailMessageParser::headerMap(part);
        QCOMPARE(map.size(), 2);
        QCOMPARE(map.value("x-a"), QStringLiteral("2"));
        // A header without a value is present with an empty text. The default "none" would come
        // back only if the entry were missing.
        QCOMPARE(map.value("x-b", "none"), QString(""));
        // headerValues keeps each value in order, for headers that may be repeated and where the
        // map's last value would not do.
        QCOMPARE(GmailMessageParser::headerValues(part, "x-a"), (QStringList{"1", "2"}));
    }
};

// A plain function instead of a main of its own, so the caller can run this class beside others
// and has to provide the application object. The result is the number of failed tests, with 0 for
// success, and the fake server ends with the test object on return.
int runMessageParserTests(int argc, char** argv)
{
    TstMessageParser t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_message_parser.moc"
