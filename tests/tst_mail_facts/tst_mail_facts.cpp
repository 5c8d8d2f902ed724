/*
 * Feeds made-up messages to mailFactOf and checks which single fact it draws from them: a flight,
 * a parcel, a receipt or nothing. Most checks compare the fact's toString text, so a change to
 * that format breaks many rows at once. The table rows pin the choices made when several
 * candidates compete, such as two totals or two links. The remaining tests cover whose messages
 * are examined, the length limit for HTML, and the result remembered for each message object.
 */
#include "models/mail_facts.h"

#include <QtTest>

namespace {

// Builds a message from someone else. An empty html argument leaves the HTML body unset, which is
// how table rows express a message with plain text alone.
MailMessagePtr received(const QString& body, const QString& html = {})
{
    auto message = std::make_shared<MailMessage>(QStringLiteral("Sender"),
                                                 QStringLiteral("sender@example.com"),
                                                 QStringLiteral("me"), QStringLiteral("Today"), body);
    if (!html.isEmpty())
        message->setHtmlBody(html);
    return message;
}

// Turns a missing fact into "none", so that rows with and without a fact share one text
// comparison.
QString describe(const std::optional<MailFact>& fact)
{
    return fact ? fact->toString() : QStringLiteral("none");
}

}  // namespace

class TstMailFacts : public QObject
{
    Q_OBJECT

private slots:
    void facts_data();
    void facts();
    void labels_data();
    void labels();
    void noFactForOwnMessages_data();
    void noFactForOwnMessages();
    void overLongHtmlIsNotRead_data();
    void overLongHtmlIsNotRead();
    void rememberedPerMessageObject();
};

void TstMailFacts::facts_data()
{
    // The expected text lists kind, headline, detail, link and code in that order. A missing link
    // prints as "null", while an empty detail or code prints as nothing between the commas.
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("fact");

    // Flights
    QTest::newRow("flight headline skips a repeated code")
        << QStringLiteral("Your flight is confirmed.\nFlight UA 123\nDepart DEN 7:05 am Tue, Mar 5\n"
                          "Connection DEN 9:40 am\nArrive SFO 11:02 am\nConfirmation code: ABC123")
        << QString()
        << QStringLiteral("MailFact(MailFactKind.flight, DEN 7:05 AM \u2192 SFO 11:02 AM, "
                          "UA 123 \u00B7 Tue, Mar 5, null, ABC123)");
    // THE and NEW have the shape of airport codes and stand before times, yet they must not start
    // the route. The times also come out in one form: "8:00PM" and "4:30 p.m." become "8:00 PM"
    // and "4:30 PM".
    QTest::newRow("times after common words are ignored")
        << QStringLiteral("Boarding pass\nTHE 10:00 gate\nNEW 11:00 terminal\nLAX 8:00PM to JFK 4:30 p.m.")
        << QString()
        << QStringLiteral("MailFact(MailFactKind.flight, LAX 8:00 PM \u2192 JFK 4:30 PM, , null, )");
    // With no times, the arrow between two codes gives the route. Of the three booking references,
    // the lower-case abc123 and the digits 1234567 are passed over, which leaves XYZ789.
    QTest::newRow("route without times; first upper-case code")
        << QStringLiteral("Your itinerary\nJFK \u2192 LHR\nBooking ref abc123\nPNR 1234567\n"
                          "Record locator XYZ789")
        << QString()
        << QStringLiteral("MailFact(MailFactKind.flight, JFK \u2192 LHR, , null, XYZ789)");
    // THE-END would match a pattern of two three-letter codes, so the search has to go on to SEA
    // and BOS.
    QTest::newRow("route needs codes that are no common words")
        << QStringLiteral("Flight news: THE-END and SEA to BOS") << QString()
        << QStringLiteral("MailFact(MailFactKind.flight, SEA \u2192 BOS, , null, )");
    // The title and the script hold codes with times that would give a wrong route if they were
    // read. Non-breaking spaces must count as blanks for "DL 45" to be found, and the blanks
    // around the link address are trimmed.
    QTest::newRow("visible html text and check-in link")
        << QString()
        << QStringLiteral("<html><head><title>DEN 1:00 SFO 2:00</title><style>p{}</style></head>"
                          "<body><p>Flight&nbsp;DL&nbsp;45 from</p><p>SEA 6:15 a.m.</p>"
                          "<script>var t = 'ORD 3:00';</script><p>to BOS 2:50 p.m.</p>"
                          "<a href=' https://air.example/checkin '>Check-in now</a></body></html>")
        << QStringLiteral("MailFact(MailFactKind.flight, SEA 6:15 AM \u2192 BOS 2:50 PM, DL 45, "
                          "https://air.example/checkin, )");
    // The style block has the keyword, two codes and two times, but a reader sees just "Hello".
    QTest::newRow("flight words hidden in style only")
        << QString()
        << QStringLiteral("<style>.flight{} DEN 1:00 SFO 2:00</style><p>Hello</p>")
        << QStringLiteral("none");

    // Parcels
    QTest::newRow("ups number without a link")
        << QStringLiteral("Good news: your order has shipped!\nUPS tracking number: 1Z999AA10123456784")
        << QString()
        << QStringLiteral("MailFact(MailFactKind.package, Shipped, UPS, "
                          "https://www.ups.com/track?tracknum=1Z999AA10123456784, 1Z999AA10123456784)");
    // "will be delivered" contains the word "delivered" and must not give that status. The arrival
    // day becomes the headline with a capital letter, and the carrier stays empty because neither
    // text nor link names one.
    QTest::newRow("will be delivered is not delivered; arrival day")
        << QString()
        << QStringLiteral("<p>Your package is on its way and will be delivered by the carrier.</p>"
                          "<p>Arriving friday</p>"
                          "<p><a href=\"https://shop.example/orders/77/track\">Track your package</a></p>")
        << QStringLiteral("MailFact(MailFactKind.package, Arrives Friday, , "
                          "https://shop.example/orders/77/track, )");
    // The arrival day wins the headline, so "Out for delivery" moves to the front of the detail,
    // followed by carrier and order number. The link is built from the tracking number, since the
    // message has none.
    QTest::newRow("out for delivery beside an arrival day")
        << QStringLiteral("Out for delivery: your parcel is arriving today.\n"
                          "USPS 9400111899223344556677\nOrder #A12345")
        << QString()
        << QStringLiteral("MailFact(MailFactKind.package, Arrives Today, "
                          "Out for delivery \u00B7 USPS \u00B7 Order #A12345, "
                          "https://tools.usps.com/go/TrackConfirmAction?tLabels=9400111899223344556677, "
                          "9400111899223344556677)");
    // The text names no carrier, so it comes from the link's address. The help link stands first
    // but is not chosen.
    QTest::newRow("carrier link and labelled number")
        << QString()
        << QStringLiteral("<p>Your parcel was delivered.</p><p>Tracking number: 123456789012</p>"
                          "<a href=\"https://shop.example/help\">Help</a>"
                          "<a href=\"https://www.fedex.com/fedextrack/?trknbr=123456789012\">Details</a>")
        << QStringLiteral("MailFact(MailFactKind.package, Delivered, FedEx, "
                          "https://www.fedex.com/fedextrack/?trknbr=123456789012, 123456789012)");
    // The first "Tracking" is followed by words without digits and ends the search, so the number
    // on the next line is not used. Shipping words with neither a number nor a link give no fact.
    QTest::newRow("first tracking text without digits stops the search")
        << QStringLiteral("Your order has shipped. Tracking information is below.\n"
                          "Tracking number: 1234567890123")
        << QString() << QStringLiteral("none");
    // The closing bracket and full stop after the address belong to the sentence and are cut. The
    // id inside the address is not reported as a tracking number, so the code stays empty.
    QTest::newRow("bare link in the plain body, trailing punctuation cut")
        << QStringLiteral("Your parcel is on its way (https://www.royalmail.com/track?id=AB12).")
        << QString()
        << QStringLiteral("MailFact(MailFactKind.package, Shipped, Royal Mail, "
                          "https://www.royalmail.com/track?id=AB12, )");
    // Both labels speak of tracking, but javascript and mailto addresses are not accepted as
    // links, and without one there is no fact.
    QTest::newRow("only web links count")
        << QStringLiteral("Your order has shipped.")
        << QStringLiteral("<a href=\"javascript:track()\">Track package</a>"
                          "<a href=\"mailto:help@ups.com\">Track</a>")
        << QStringLiteral("none");

    // Receipts
    QTest::newRow("order total over subtotal")
        << QStringLiteral("Thanks for your order!\nSubtotal: $10.00\nTax: $1.00\nOrder total: $11.00")
        << QString() << QStringLiteral("MailFact(MailFactKind.receipt, $11.00, Total, null, )");
    // Among equal labels the later one counts, so $7.00 is taken over $5.00.
    QTest::newRow("last bare total wins")
        << QStringLiteral("Your receipt\nTotal: $5.00\nTotal: $7.00") << QString()
        << QStringLiteral("MailFact(MailFactKind.receipt, $7.00, Total, null, )");
    // "Amount paid" outranks a bare "Total" even though the total comes last, and the detail then
    // reads "Paid".
    QTest::newRow("specific label beats a later bare total")
        << QStringLiteral("Payment receipt\nAmount paid: $5.00\nTotal: $7.00") << QString()
        << QStringLiteral("MailFact(MailFactKind.receipt, $5.00, Paid, null, )");
    // The month is written with a capital in the result although the mail has "march". The invoice
    // number 2024-1 does not appear as an order number.
    QTest::newRow("total due with due date")
        << QStringLiteral("Invoice 2024-1\nTotal due: $20.00\nPlease note it is due by march 8.")
        << QString() << QStringLiteral("MailFact(MailFactKind.receipt, $20.00, Total due by March 8, null, )");
    // Here the date follows "payable on" rather than "due by", and the detail still says "Total
    // due by Mar 8" with the order number after it.
    QTest::newRow("due date and order number")
        << QStringLiteral("Invoice\nTotal due: $20.00, payable on Mar 8.\nOrder no. 778899") << QString()
        << QStringLiteral("MailFact(MailFactKind.receipt, $20.00, "
                          "Total due by Mar 8 \u00B7 Order #778899, null, )");
    // "Order confirmed" is the first match for the order word and has no digits, so the search
    // ends and #12345 is missing from the detail.
    QTest::newRow("order word without digits ends the order search")
        << QStringLiteral("Order confirmed.\nOrder #12345\nTotal: $9.99") << QString()
        << QStringLiteral("MailFact(MailFactKind.receipt, $9.99, Total, null, )");
    // The order number stands only in the plain text and the total only in the HTML, so both
    // bodies have to be searched.
    QTest::newRow("amount with currency code and receipt link")
        << QStringLiteral("Receipt for order #A1234")
        << QStringLiteral("<p>Total: 12.50 EUR</p><a href=\"https://shop.example/r/1\">View your receipt</a>")
        << QStringLiteral("MailFact(MailFactKind.receipt, 12.50 EUR, Total \u00B7 Order #A1234, "
                          "https://shop.example/r/1, )");
    // The amount is kept as written, with the blank after the sign and the comma in the thousands.
    QTest::newRow("grand total with a spaced sign")
        << QStringLiteral("Purchase\nGrand total \u20AC 1,299.50") << QString()
        << QStringLiteral("MailFact(MailFactKind.receipt, \u20AC 1,299.50, Total, null, )");

    // An order number and a price are not enough: without a word such as "receipt" or "invoice"
    // the message gives no fact.
    QTest::newRow("no keyword, no look") << QStringLiteral("Order #12345 costs $5.00") << QString()
                                         << QStringLiteral("none");
}

void TstMailFacts::facts()
{
    QFETCH(QString, body);
    QFETCH(QString, html);
    QFETCH(QString, fact);
    QCOMPARE(describe(mailFactOf(received(body, html))), fact);
}

void TstMailFacts::labels_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("linkLabel");
    QTest::addColumn<QString>("codeLabel");

    // Runs of blanks and the line break inside the link are reduced to single spaces in the label.
    QTest::newRow("flight link label")
        << QStringLiteral("Flight SEA 6:15 to BOS 9:00")
        << QStringLiteral("<a href=\"https://air.example/t\">View   your\n trip</a>")
        << QStringLiteral("View your trip") << QStringLiteral("Confirmation");
    // The label shown is that of the first link to the chosen page.
    QTest::newRow("label of the first link to that page")
        << QStringLiteral("Receipt. Total: $4.00")
        << QStringLiteral("<a href=\"https://shop.example/r/1\">Invoice 5</a>"
                          "<a href=\"https://shop.example/r/1\">Download receipt</a>")
        << QStringLiteral("Invoice 5") << QString();
    // The order of words matters: "view" after "Flight details" does not make a trip link. The
    // fact itself still exists, with its code label but an empty link label.
    QTest::newRow("trip word before the verb is no trip link")
        << QStringLiteral("Flight SEA 6:15 to BOS 9:00")
        << QStringLiteral("<a href=\"https://air.example/t\">Flight details, view</a>") << QString()
        << QStringLiteral("Confirmation");
    QTest::newRow("pay link") << QStringLiteral("Invoice. Total due: $4.00")
                              << QStringLiteral("<a href=\"https://pay.example/\">Pay</a>")
                              << QStringLiteral("Pay") << QString();
    // There is no link in the message, so the label is a fixed one for the address built from the
    // tracking number.
    QTest::newRow("parcel") << QStringLiteral("Shipped: 1Z999AA10123456784") << QString()
                            << QStringLiteral("Track package") << QStringLiteral("Tracking number");
    QTest::newRow("receipt without link") << QStringLiteral("Receipt. Total: $4.00") << QString()
                                          << QString() << QString();
}

void TstMailFacts::labels()
{
    QFETCH(QString, body);
    QFETCH(QString, html);
    QFETCH(QString, linkLabel);
    QFETCH(QString, codeLabel);
    const std::optional<MailFact> fact = mailFactOf(received(body, html));
    // Stops the row here when no fact was found, because the next lines dereference it.
    QVERIFY(fact);
    QCOMPARE(fact->linkLabel, linkLabel);
    QCOMPARE(fact->codeLabel, codeLabel);
}

void TstMailFacts::noFactForOwnMessages_data()
{
    QTest::addColumn<bool>("mine");
    QTest::addColumn<bool>("draft");
    QTest::addColumn<bool>("hasFact");

    QTest::newRow("received") << false << false << true;
    QTest::newRow("sent by me") << true << false << false;
    QTest::newRow("draft") << false << true << false;
}

void TstMailFacts::noFactForOwnMessages()
{
    QFETCH(bool, mine);
    QFETCH(bool, draft);
    QFETCH(bool, hasFact);
    // All three rows use the same text, which does give a fact when received, so a missing fact
    // can come only from the two flags.
    const MailMessagePtr message = received(QStringLiteral("Your receipt\nTotal: $5.00"));
    message->isMine = mine;
    message->isDraft = draft;
    QCOMPARE(mailFactOf(message).has_value(), hasFact);
}

void TstMailFacts::overLongHtmlIsNotRead_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("fact");

    // The limit is 400 * 1024 = 409600 characters and is inclusive. The HTML and the plain text
    // name different carriers, so the result shows which body was read; one character more and
    // only the plain text counts.
    QTest::newRow("at the limit") << 409600
                                  << QStringLiteral("MailFact(MailFactKind.package, Arrives Friday, UPS, "
                                                    "https://www.ups.com/x, )");
    QTest::newRow("one over") << 409601
                              << QStringLiteral("MailFact(MailFactKind.package, Shipped, DHL, "
                                                "https://www.dhl.com/track?id=42, )");
}

void TstMailFacts::overLongHtmlIsNotRead()
{
    QFETCH(int, length);
    QFETCH(QString, fact);
    // The comment opened at the end takes the padding, so the HTML grows to any length without
    // changing its visible text or links.
    QString html = QStringLiteral("<p>Arriving Friday</p><a href=\"https://www.ups.com/x\">Track</a><!--");
    const QString end = QStringLiteral("-->");
    html += QString(length - html.size() - end.size(), u'x') + end;
    // Guards the test itself: a wrong length would put the row on the wrong side of the limit.
    QCOMPARE(html.size(), length);
    const MailMessagePtr message =
        received(QStringLiteral("Your parcel has shipped: https://www.dhl.com/track?id=42)."), html);
    QCOMPARE(describe(mailFactOf(message)), fact);
}

void TstMailFacts::rememberedPerMessageObject()
{
    MailMessagePtr message = received(QStringLiteral("Your receipt\nTotal: $5.00"));
    const QString first = describe(mailFactOf(message));
    QCOMPARE(first, QStringLiteral("MailFact(MailFactKind.receipt, $5.00, Total, null, )"));

    message->setBody(QStringLiteral("Hello"));
    QCOMPARE(describe(mailFactOf(message)), first);  // examined once per object

    // A new object with the changed text is examined afresh, which shows that the result belongs
    // to the object and not to its sender or account.
    const MailMessagePtr reloaded = received(message->body());
    QCOMPARE(describe(mailFactOf(reloaded)), QStringLiteral("none"));

    // The weak pointer can expire only if `message` was the last owner, so a strong pointer kept
    // with the remembered result would show here.
    const std::weak_ptr<MailMessage> watch = message;
    message.reset();
    QVERIFY(watch.expired());  // the memo holds no message alive
}

// Runs without a GUI application, since nothing here needs a window.
QTEST_GUILESS_MAIN(TstMailFacts)
#include "tst_mail_facts.moc"
