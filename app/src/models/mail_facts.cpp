/*
 * Draws one short fact from a received mail: a flight, a parcel or a receipt, with a headline, a
 * detail line and, where found, a link and a code. mailFactOf() first looks in a memo shared by
 * all threads and runs find() only for a message it does not know yet. find() tests the raw text
 * with one cheap pattern, then examine() gathers the plain text, the HTML text and the links, and
 * the three finders read that result in turn until one answers. The patterns cast a wide net, and
 * the finders throw out false hits with checks in code.
 */
#include "models/mail_facts.h"

#include "platform/ecma_regex.h"
#include "platform/html/html_document.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <map>
#include <memory>

namespace {

// Longer HTML bodies are skipped: parsing them costs more than a fact is worth.
constexpr qsizetype kMaxHtmlLength = 409600;

const QString kSeparator = QStringLiteral(" \u00B7 ");
const QString kArrow = QStringLiteral(" \u2192 ");

// The label is the anchor's text on one line; it is empty for an address found bare in the plain
// text body.
struct Link
{
    QString label;
    QUrl url;
};

// What the finders work on. The text is the plain body, followed by the HTML texts one to a line,
// so a pattern that allows white space also matches across table cells.
struct Examined
{
    QString text;
    QList<Link> links;
};

// ---------------------------------------------------------------------------
// Patterns. Month words match full names too ("Mar" and "March").

#define MONTH_WORD "(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Sept|Oct|Nov|Dec)[a-z]*"

// The gate in front of all finders. A mail that matches nothing here is never examined, so a word
// added only to a finder's own pattern has no effect on such a mail.
const QRegularExpression& worthALookPattern()
{
    static const QRegularExpression re = ecma::regex(
        QStringLiteral(
            R"(\b(?:track|tracking|shipped|shipment|delivery|delivered|on its way|flight|)"
            R"(depart|departs|departure|boarding|itinerary|total|receipt|invoice|you paid|)"
            R"(amount (?:paid|due|charged))\b)"),
        ecma::IgnoreCase);
    return re;
}

const QRegularExpression& bareLinkPattern()
{
    static const QRegularExpression re = ecma::regex(
        QStringLiteral(R"(\bhttps?:\/\/[^\s<>"']+[^\s<>"'.,;:!?)\]])"), ecma::IgnoreCase);
    return re;
}

const QRegularExpression& flightWordsPattern()
{
    static const QRegularExpression re = ecma::regex(
        QStringLiteral(R"(\b(?:flight|boarding|depart|departs|departure|itinerary)\b)"),
        ecma::IgnoreCase);
    return re;
}

// Case matters here, since airport codes are told from words by their capitals. "SFO 8:05 AM"
// gives "SFO" and "8:05 AM"; the time may also stand on the next line.
const QRegularExpression& airportTimePattern()
{
    static const QRegularExpression re = ecma::regex(
        QStringLiteral(R"(\b([A-Z]{3})\b\s+(\d{1,2}:\d{2}(?:\s?[aApP]\.?[mM]\.?)?))"));
    return re;
}

const QRegularExpression& amPmPattern()
{
    static const QRegularExpression re = ecma::regex(QStringLiteral(R"(\s?([aApP])\.?[mM]\.?)"));
    return re;
}

// Also case-sensitive: "SFO to JFK" and "SFO-JFK" match, "sfo to jfk" does not. Any two words of
// three capitals fit, which is why findFlight() screens both with isCommonWord().
const QRegularExpression& routePattern()
{
    static const QRegularExpression re = ecma::regex(QStringLiteral(
        R"(\b([A-Z]{3})\s*(?:\u2192|\u2794|\u2013|\u2014|-|>|to)\s*([A-Z]{3})\b)"));
    return re;
}

// The airline code is two characters with at least one letter, so "Flight number: B6 915" gives
// "B6" and "915", while "flight 1234" gives nothing.
const QRegularExpression& flightNumberPattern()
{
    static const QRegularExpression re = ecma::regex(
        QStringLiteral(
            R"(\bflight\b\s*(?:number|no\.?|#)?\s*:?\s*([a-z]{2}|[a-z]\d|\d[a-z])\s?(\d{1,4})\b)"),
        ecma::IgnoreCase);
    return re;
}

// Takes the month before the day, with or without a weekday: "Mon, Mar 2". The closing word
// boundary keeps "March 2026" from being read as March 20.
const QRegularExpression& datePattern()
{
    static const QRegularExpression re = ecma::regex(QStringLiteral(
        R"(\b(?:(?:Mon|Tue|Tues|Wed|Thu|Thur|Thurs|Fri|Sat|Sun)[a-z]*,?\s+)?)" MONTH_WORD
        R"(\.?\s+\d{1,2}\b)"));
    return re;
}

const QRegularExpression& tripVerbPattern()
{
    static const QRegularExpression re = ecma::regex(
        QStringLiteral(R"(\b(?:manage|view|see|check.?in)\b)"), ecma::IgnoreCase);
    return re;
}

const QRegularExpression& tripNounPattern()
{
    static const QRegularExpression re = ecma::regex(
        QStringLiteral(R"(\b(?:trip|booking|reservation|itinerary|flight)\b)"), ecma::IgnoreCase);
    return re;
}

const QRegularExpression& checkInFirstPattern()
{
    static const QRegularExpression re =
        ecma::regex(QStringLiteral(R"(^check.?in\b)"), ecma::IgnoreCase);
    return re;
}

// Ignoring case lets ordinary words through: "booking details" captures "details". findFlight()
// therefore looks at the letters of each capture before it takes one as a code.
const QRegularExpression& confirmationPattern()
{
    static const QRegularExpression re = ecma::regex(
        QStringLiteral(R"(\b(?:confirmation|booking|reservation|record locator|pnr))"
                       R"((?:\s*(?:code|number|reference|ref|no\.?|#))?)"
                       R"(\s*[:#]?\s*([a-z0-9]{5,8})\b)"),
        ecma::IgnoreCase);
    return re;
}

const QRegularExpression& shippingWordsPattern()
{
    static const QRegularExpression re = ecma::regex(
        QStringLiteral(R"(\b(?:shipped|has shipped|on its way|on the way|out for delivery|)"
                       R"(delivered|in transit|tracking (?:number|no\.?|#|id|code)|)"
                       R"(track (?:your )?(?:package|order|shipment|delivery|parcel))\b)"),
        ecma::IgnoreCase);
    return re;
}

// The dot in "where.s" stands for whichever apostrophe the mail uses, straight or curly.
const QRegularExpression& trackLabelPattern()
{
    static const QRegularExpression re = ecma::regex(
        QStringLiteral(R"(\b(?:track|tracking)\b|where.s my (?:order|package))"), ecma::IgnoreCase);
    return re;
}

// "1Z" and 16 more capitals or digits, 18 characters in all. The shape is distinct enough to need
// no label in front of it.
const QRegularExpression& upsPattern()
{
    static const QRegularExpression re = ecma::regex(QStringLiteral(R"(\b1Z[0-9A-Z]{16}\b)"));
    return re;
}

// A 9, a digit from 2 to 5 and 20 to 24 more digits: 22 to 26 digits written without spaces.
const QRegularExpression& uspsPattern()
{
    static const QRegularExpression re = ecma::regex(QStringLiteral(R"(\b9[2-5]\d{20,24}\b)"));
    return re;
}

// The word between "tracking" and the number is optional, so "tracking information" captures
// "information". findPackage() rejects such a capture because it has no four digits in a row.
const QRegularExpression& labelledNumberPattern()
{
    static const QRegularExpression re = ecma::regex(
        QStringLiteral(
            R"(tracking\s*(?:number|no\.?|#|id|code)?\s*[:#]?\s*([a-z0-9]{10,34})\b)"),
        ecma::IgnoreCase);
    return re;
}

// Case-sensitive on purpose of use: findPackage() runs it on text already in lower case.
const QRegularExpression& deliveredPattern()
{
    static const QRegularExpression re = ecma::regex(QStringLiteral(R"(\bdelivered\b)"));
    return re;
}

// Group 1 is the day alone. The dated form is tried before the bare weekday, so "Arriving by
// Tuesday, March 3" captures "Tuesday, March 3" and not just "Tuesday".
const QRegularExpression& arrivalPattern()
{
    static const QRegularExpression re = ecma::regex(
        QStringLiteral(
            R"(\b(?:arrives|arriving|arrival|estimated delivery|expected delivery|delivery date|)"
            R"(delivers|get it by|expected)\b\s*(?:date)?\s*:?\s*(?:on |by )?)"
            R"((today|tomorrow|tonight|)"
            R"((?:(?:Mon|Tue|Tues|Wed|Wednes|Thu|Thur|Thurs|Fri|Sat|Satur|Sun)(?:day)?\.?,?\s*)?)"
            MONTH_WORD R"(\.?\s+\d{1,2}|)"
            R"(monday|tuesday|wednesday|thursday|friday|saturday|sunday))"),
        ecma::IgnoreCase);
    return re;
}

const QRegularExpression& receiptWordsPattern()
{
    static const QRegularExpression re = ecma::regex(
        QStringLiteral(
            R"(\b(?:receipt|invoice|order|payment|paid|purchase|charged|billing)\b)"),
        ecma::IgnoreCase);
    return re;
}

// Group 1 is the label, group 2 the amount. The look-behind keeps "Subtotal: $40.00" out, as
// "total" there follows a letter. An amount needs a currency sign in front, or two decimals and a
// currency code behind, so "Total: 3" is no match.
const QRegularExpression& totalPattern()
{
    static const QRegularExpression re = ecma::regex(
        QStringLiteral(
            R"((?<![A-Za-z])(grand total|order total|total (?:due|paid|charged|amount)|)"
            R"(amount (?:due|paid|charged)|you paid|total)\s*:?\s*)"
            R"(((?:US|CA|AU)?[$\u20AC\u00A3]\s?\d[\d,]*(?:\.\d{2})?|)"
            R"(\d[\d,]*\.\d{2}\s?(?:USD|EUR|GBP|CAD|AUD)))"),
        ecma::IgnoreCase);
    return re;
}

const QRegularExpression& dueByPattern()
{
    static const QRegularExpression re = ecma::regex(
        QStringLiteral(R"(\b(?:due|payable)\b\s+(?:by|on)\s+()" MONTH_WORD R"(\.?\s+\d{1,2}))"),
        ecma::IgnoreCase);
    return re;
}

// Matches "Order #A1234" but also "order confirmation", with "confirmation" as the reference;
// orderPart() sorts these out by asking for a digit.
const QRegularExpression& orderPattern()
{
    static const QRegularExpression re = ecma::regex(
        QStringLiteral(R"(\border\s*(?:number|no\.?)?\s*[:#]?\s*#?\s*([a-z0-9][a-z0-9-]{3,24})\b)"),
        ecma::IgnoreCase);
    return re;
}

const QRegularExpression& receiptVerbPattern()
{
    static const QRegularExpression re = ecma::regex(
        QStringLiteral(R"(\b(?:view|see|download|get|pay)\b)"), ecma::IgnoreCase);
    return re;
}

const QRegularExpression& receiptNounPattern()
{
    static const QRegularExpression re = ecma::regex(
        QStringLiteral(R"(\b(?:receipt|invoice|order|bill|now)\b)"), ecma::IgnoreCase);
    return re;
}

const QRegularExpression& payFirstPattern()
{
    static const QRegularExpression re = ecma::regex(QStringLiteral(R"(^pay\b)"), ecma::IgnoreCase);
    return re;
}

#undef MONTH_WORD

// Three-letter words in capitals that are no airport codes.
bool isCommonWord(QStringView code)
{
    // Without this list "Departs MON 10:30" would pass for an airport and its time. The comparison
    // is exact, which suits the patterns that capture only capitals.
    static const QStringList words = QStringLiteral(
        "THE AND FOR YOU ARE NOT ALL NEW NOW OUR USD EUR GBP CAD AUD PDF FAQ USA UTC GMT EST EDT "
        "CST CDT MST MDT PST PDT VAT TAX MON TUE WED THU FRI SAT SUN JAN FEB MAR APR MAY JUN JUL "
        "AUG SEP OCT NOV DEC QTY")
                                         .split(u' ');
    return words.contains(code);
}

struct Carrier
{
    QString name;
    QString domain;
};

// The name is shown in the detail line; the domain is compared with link hosts in findPackage(),
// where subdomains count too.
const QList<Carrier>& carriers()
{
    static const QList<Carrier> list = {
        {QStringLiteral("UPS"), QStringLiteral("ups.com")},
        {QStringLiteral("USPS"), QStringLiteral("usps.com")},
        {QStringLiteral("FedEx"), QStringLiteral("fedex.com")},
        {QStringLiteral("DHL"), QStringLiteral("dhl.com")},
        {QStringLiteral("OnTrac"), QStringLiteral("ontrac.com")},
        {QStringLiteral("LaserShip"), QStringLiteral("lasership.com")},
        {QStringLiteral("Royal Mail"), QStringLiteral("royalmail.com")},
        {QStringLiteral("Canada Post"), QStringLiteral("canadapost-postescanada.ca")},
    };
    return list;
}

// ---------------------------------------------------------------------------
// Text helpers.

bool isWordChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
        || u == u'_';
}

// White-space runs collapsed to one space, trimmed.
QString oneLine(QStringView text)
{
    // A space is written only once another character follows it, so leading and trailing white
    // space never reach the result: "  a \n b " becomes "a b".
    QString out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (const QChar c : text) {
        if (ecma::isSpace(c)) {
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace)
            out += u' ';
        pendingSpace = false;
        out += c;
    }
    return out;
}

// One line with the first letter of each word capitalised ("tomorrow" -> "Tomorrow").
QString dayText(QStringView text)
{
    // Letters are only ever raised, never lowered: "tuesday, march 3" becomes "Tuesday, March 3"
    // and "MARCH 3" stays as it is.
    QString out = oneLine(text);
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out[i];
        if (c >= u'a' && c <= u'z' && (i == 0 || !isWordChar(out[i - 1])))
            out[i] = QChar(c.unicode() - (u'a' - u'A'));
    }
    return out;
}

// Tells a number from a word in findPackage(): "AB12CD3456" passes at its sixth digit,
// "information" does not. Any other character sets the count back to zero.
bool hasFourDigitsInARow(QStringView text)
{
    int run = 0;
    for (const QChar c : text) {
        run = (c >= u'0' && c <= u'9') ? run + 1 : 0;
        if (run == 4)
            return true;
    }
    return false;
}

std::optional<QUrl> parseUrl(const QString& text)
{
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// True when `later` matches after the first match of `first`. A label can
// span a whole mail (one anchor around everything), where a single pattern
// "first.*later" backtracks for minutes; labels are one line, so this is the
// same test.
bool followedLater(const QString& label, const QRegularExpression& first,
                   const QRegularExpression& later)
{
    // Searching from the end of the first match is enough, because a noun that follows a later
    // verb also follows the first one. "View receipt" passes, "Receipt view" does not.
    const QRegularExpressionMatch m = first.match(label);
    return m.hasMatch() && later.match(label, m.capturedEnd(0)).hasMatch();
}

bool isTrackLabel(const QString& label)
{
    return trackLabelPattern().match(label).hasMatch();
}

// "Manage your trip", "Check in for your flight", "Check-in".
bool isTripLabel(const QString& label)
{
    return followedLater(label, tripVerbPattern(), tripNounPattern())
        || checkInFirstPattern().match(label).hasMatch();
}

// "View receipt", "Download invoice", "Pay now", "Pay".
bool isReceiptLabel(const QString& label)
{
    return followedLater(label, receiptVerbPattern(), receiptNounPattern())
        || payFirstPattern().match(label).hasMatch();
}

// The address of the first link whose label passes the test.
std::optional<QUrl> linkLabelled(const QList<Link>& links, bool (*test)(const QString& label))
{
    // The order of the list decides between several fitting links. A bare link never wins here, as
    // none of the label tests accepts an empty label.
    for (const Link& link : links) {
        if (test(link.label))
            return link.url;
    }
    return std::nullopt;
}

QString labelOf(const QList<Link>& links, const QUrl& url)
{
    for (const Link& link : links) {
        if (link.url == url)
            return link.label;
    }
    return {};
}

// ---------------------------------------------------------------------------
// Reading the message.

bool worthALook(const QString& body, const std::optional<QString>& html)
{
    // Searches the HTML as raw source, tags included, which spares most of the cost of parsing
    // when the mail holds none of the words.
    const QRegularExpression& re = worthALookPattern();
    if (re.match(body).hasMatch())
        return true;
    return html && re.match(*html).hasMatch();
}

bool skipsContent(const HtmlNode& element)
{
    return element.is(u"style") || element.is(u"script") || element.is(u"head")
        || element.is(u"title");
}

// The visible texts and the web links of an HTML body.
void readHtml(const QString& html, QStringList& texts, QList<Link>& links)
{
    // The walk starts at the body, else at the first element under the root, else at the root
    // itself, so a fragment without a body is still read.
    const HtmlDocument document = HtmlDocument::parse(html);
    const HtmlNode* scope = document.body();
    if (!scope) {
        for (HtmlNode* child = document.root()->firstChild(); child; child = child->nextSibling()) {
            if (child->isElement()) {
                scope = child;
                break;
            }
        }
    }
    if (!scope)
        scope = document.root();

    const HtmlNode* node = scope->next(scope);
    while (node) {
        if (node->isElement() && skipsContent(*node)) {
            // Steps past the element together with its contents; otherwise style rules, scripts
            // and the page title would count as words of the mail.
            node = node->next(scope, true);
            continue;
        }
        if (node->isText()) {
            QString text = oneLine(node->data());
            // Each piece of text becomes its own entry. "Total" and "$45.00" from two cells are
            // later joined by a line break, which the patterns accept as white space.
            if (!text.isEmpty())
                texts.append(std::move(text));
        }
        node = node->next(scope);
    }

    // Anchors are looked up from the root, not from the scope above.
    for (const HtmlNode* anchor : document.root()->querySelectorAll(u"a[href]")) {
        const QString href = anchor->attribute(u"href").value_or(QString());
        const std::optional<QUrl> url = parseUrl(ecma::trim(href));
        if (!url)
            continue;
        const QString scheme = url->scheme().toLower();
        // Leaves out mailto and tel links as well as relative addresses, which have no scheme at
        // all.
        if (scheme != u"http" && scheme != u"https")
            continue;
        links.append({oneLine(anchor->textContent()), *url});
    }
}

Examined examine(const QString& body, const std::optional<QString>& html)
{
    Examined out;
    out.text = body;
    // An HTML body over the limit is passed over whole, texts and links alike; the plain body is
    // still used.
    if (html && !html->isEmpty() && html->size() <= kMaxHtmlLength) {
        QStringList texts;
        readHtml(*html, texts, out.links);
        out.text = body + u'\n' + texts.join(u'\n');
    }

    // Bare links come from the plain body only and go after the HTML links, so a carrier link with
    // a label is met first in findPackage().
    QRegularExpressionMatchIterator bare = bareLinkPattern().globalMatch(body);
    while (bare.hasNext()) {
        if (const std::optional<QUrl> url = parseUrl(bare.next().captured(0)))
            out.links.append({QString(), *url});
    }
    return out;
}

// ---------------------------------------------------------------------------
// Flights.

QString clockTime(const QString& time)
{
    // Brings the am/pm marker into one form: "8:05pm" and "8:05 p.m." both become "8:05 PM". A
    // time without a marker, such as "20:05", is left alone.
    QString written = time;
    const QRegularExpressionMatch marker = amPmPattern().match(written);
    if (marker.hasMatch()) {
        written = written.left(marker.capturedStart(0)) + u' ' + marker.captured(1).toUpper()
            + u'M' + written.mid(marker.capturedEnd(0));
    }
    return oneLine(written);
}

std::optional<MailFact> findFlight(const Examined& examined)
{
    const QString& text = examined.text;
    // The words are only a first test. A mail without two different airports still yields no
    // flight, and find() goes on to the next finder.
    if (!flightWordsPattern().match(text).hasMatch())
        return std::nullopt;

    QString headline;
    // The end of the departure or route match, from where the search for the date starts below.
    qsizetype position = 0;

    QList<QRegularExpressionMatch> stops;
    QRegularExpressionMatchIterator it = airportTimePattern().globalMatch(text);
    while (it.hasNext()) {
        QRegularExpressionMatch m = it.next();
        if (!isCommonWord(m.capturedView(1)))
            stops.append(std::move(m));
    }
    if (!stops.isEmpty()) {
        const QRegularExpressionMatch& from = stops.first();
        // The first stop is the departure and the next one with another code the arrival. The
        // stops SFO 8:05 AM, SFO 7:30 AM and JFK 4:30 PM give "SFO 8:05 AM → JFK 4:30 PM".
        for (qsizetype i = 1; i < stops.size(); ++i) {
            const QRegularExpressionMatch& to = stops[i];
            if (to.capturedView(1) == from.capturedView(1))
                continue;
            headline = from.captured(1) + u' ' + clockTime(from.captured(2)) + kArrow
                + to.captured(1) + u' ' + clockTime(to.captured(2));
            position = from.capturedEnd(0);
            break;
        }
    }
    // With no pair of timed stops, a plain route such as "SFO to JFK" makes the headline, without
    // times.
    if (headline.isEmpty()) {
        QRegularExpressionMatchIterator routes = routePattern().globalMatch(text);
        while (routes.hasNext()) {
            const QRegularExpressionMatch m = routes.next();
            if (isCommonWord(m.capturedView(1)) || isCommonWord(m.capturedView(2)))
                continue;
            headline = m.captured(1) + kArrow + m.captured(2);
            position = m.capturedEnd(0);
            break;
        }
    }
    if (headline.isEmpty())
        return std::nullopt;

    QStringList parts;
    const QRegularExpressionMatch number = flightNumberPattern().match(text);
    if (number.hasMatch())
        parts.append(number.captured(1).toUpper() + u' ' + number.captured(2));
    // A date after the departure is more likely the day of travel than one above it, so the whole
    // text is searched only when none follows.
    QRegularExpressionMatch date = datePattern().match(text, position);
    if (!date.hasMatch())
        date = datePattern().match(text);
    if (date.hasMatch())
        parts.append(oneLine(date.capturedView(0)));

    MailFact fact;
    fact.kind = MailFactKind::flight;
    fact.headline = headline;
    fact.detail = parts.join(kSeparator);
    fact.link = linkLabelled(examined.links, isTripLabel);
    if (fact.link)
        fact.linkLabel = labelOf(examined.links, *fact.link);

    QRegularExpressionMatchIterator codes = confirmationPattern().globalMatch(text);
    while (codes.hasNext()) {
        const QString code = codes.next().captured(1);
        bool lower = false;
        bool capital = false;
        for (const QChar c : code) {
            lower = lower || (c >= u'a' && c <= u'z');
            capital = capital || (c >= u'A' && c <= u'Z');
        }
        // A code needs a capital and may have no lower-case letter: "X7K9QP" is taken, "details"
        // and "123456" are passed over and the search goes on.
        if (!lower && capital) {
            fact.code = code;
            break;
        }
    }
    // Set even when no code was found, so the label alone does not tell that there is one.
    fact.codeLabel = QStringLiteral("Confirmation");
    return fact;
}

// ---------------------------------------------------------------------------
// Receipts and order numbers.

// "Order #A1234" when the first order reference holds a digit, else empty.
QString orderPart(const QString& text)
{
    const QRegularExpressionMatch m = orderPattern().match(text);
    if (!m.hasMatch())
        return {};
    const QString code = m.captured(1);
    // The digit separates a reference from a word: "order A1234" gives "Order #A1234", "order
    // confirmation" gives nothing.
    for (const QChar c : code) {
        if (c >= u'0' && c <= u'9')
            return QStringLiteral("Order #") + code;
    }
    return {};
}

std::optional<MailFact> findReceipt(const Examined& examined)
{
    const QString& text = examined.text;
    if (!receiptWordsPattern().match(text).hasMatch())
        return std::nullopt;

    // A specific label ("Order total", "Amount paid") beats a bare "Total";
    // among equals the last one wins.
    std::optional<QRegularExpressionMatch> chosen;
    QRegularExpressionMatchIterator it = totalPattern().globalMatch(text);
    while (it.hasNext()) {
        QRegularExpressionMatch m = it.next();
        const auto bare = [](const QRegularExpressionMatch& match) {
            return match.captured(1).toLower() == u"total";
        };
        // A bare "Total" replaces only another bare one. From "Total $40.00", "Amount paid
        // $45.00", "Total $50.00" the second is kept: it beats the first, and the third cannot
        // replace it.
        if (!chosen || !bare(m) || bare(*chosen))
            chosen = std::move(m);
    }
    if (!chosen)
        return std::nullopt;

    // The label picks the wording: "amount due" gives "Total due", "you paid" gives "Paid", and
    // "order total" falls through to "Total".
    const QString label = chosen->captured(1).toLower();
    QString state;
    if (label.contains(u"due"))
        state = QStringLiteral("Total due");
    else if (label.contains(u"paid") || label.contains(u"charged"))
        state = QStringLiteral("Paid");
    else
        state = QStringLiteral("Total");

    QString detail = state;
    // Only an open amount gets a date, as in "Total due by March 14 · Order #A1234".
    if (state == u"Total due") {
        const QRegularExpressionMatch due = dueByPattern().match(text);
        if (due.hasMatch())
            detail += QStringLiteral(" by ") + dayText(due.capturedView(1));
    }
    const QString order = orderPart(text);
    if (!order.isEmpty())
        detail += kSeparator + order;

    MailFact fact;
    fact.kind = MailFactKind::receipt;
    fact.headline = oneLine(chosen->capturedView(2));
    fact.detail = detail;
    fact.link = linkLabelled(examined.links, isReceiptLabel);
    if (fact.link)
        fact.linkLabel = labelOf(examined.links, *fact.link);
    return fact;
}

// ---------------------------------------------------------------------------
// Parcels.

std::optional<MailFact> findPackage(const Examined& examined)
{
    // Shipping words alone do not make a parcel; a tracking link or a tracking number must be
    // found as well. The link, the carrier and the number are filled in step by step, and a later
    // step never overwrites what an earlier one found.
    const QString& text = examined.text;
    if (!shippingWordsPattern().match(text).hasMatch())
        return std::nullopt;

    std::optional<QUrl> link;
    QString carrier;
    for (const Link& candidate : examined.links) {
        const QString host = candidate.url.host().toLower();
        for (const Carrier& c : carriers()) {
            if (host == c.domain || host.endsWith(u'.' + c.domain)) {
                link = candidate.url;
                carrier = c.name;
                break;
            }
        }
        if (link)
            break;
    }
    // With no carrier's own address in the mail, a link labelled like "Track your order" serves
    // instead, and the carrier stays unknown for now.
    if (!link)
        link = linkLabelled(examined.links, isTrackLabel);

    QString number;
    // Goes from the most distinct shape to the loosest. A UPS or USPS number also names the
    // carrier and supplies a tracking address where those are still open; a labelled number tells
    // neither.
    if (const QRegularExpressionMatch ups = upsPattern().match(text); ups.hasMatch()) {
        number = ups.captured(0);
        if (carrier.isEmpty())
            carrier = QStringLiteral("UPS");
        if (!link)
            link = QUrl(QStringLiteral("https://www.ups.com/track?tracknum=") + number);
    } else if (const QRegularExpressionMatch usps = uspsPattern().match(text); usps.hasMatch()) {
        number = usps.captured(0);
        if (carrier.isEmpty())
            carrier = QStringLiteral("USPS");
        if (!link)
            link = QUrl(QStringLiteral("https://tools.usps.com/go/TrackConfirmAction?tLabels=")
                        + number);
    } else if (const QRegularExpressionMatch labelled = labelledNumberPattern().match(text);
               labelled.hasMatch() && hasFourDigitsInARow(labelled.capturedView(1))) {
        number = labelled.captured(1);
    }
    if (!link && number.isEmpty())
        return std::nullopt;

    const QString lower = text.toLower();
    QString state;
    // Tested before "delivered", so a mail with both phrases counts as out for delivery. A promise
    // such as "will be delivered" anywhere in the text rules out "Delivered".
    if (lower.contains(u"out for delivery"))
        state = QStringLiteral("Out for delivery");
    else if (deliveredPattern().match(lower).hasMatch() && !lower.contains(u"will be delivered")
             && !lower.contains(u"to be delivered"))
        state = QStringLiteral("Delivered");
    else
        state = QStringLiteral("Shipped");

    QString arrival;
    // A delivered parcel has no arrival to announce, so a day named in the text is not looked for.
    if (state != u"Delivered") {
        const QRegularExpressionMatch m = arrivalPattern().match(text);
        if (m.hasMatch())
            arrival = dayText(m.capturedView(1));
    }

    QStringList parts;
    // When the arrival takes the headline, "Out for delivery" moves to the detail: "Arrives Today"
    // over "Out for delivery · UPS". "Shipped" is left out, since an arrival day already implies
    // it.
    if (!arrival.isEmpty() && state != u"Shipped")
        parts.append(state);
    if (!carrier.isEmpty())
        parts.append(carrier);
    const QString order = orderPart(text);
    if (!order.isEmpty())
        parts.append(order);

    MailFact fact;
    fact.kind = MailFactKind::package;
    fact.headline = arrival.isEmpty() ? state : QStringLiteral("Arrives ") + arrival;
    fact.detail = parts.join(kSeparator);
    fact.link = link;
    fact.linkLabel = QStringLiteral("Track package");
    fact.code = number;
    fact.codeLabel = QStringLiteral("Tracking number");
    return fact;
}

std::optional<MailFact> find(const MailMessage& message)
{
    // Sent mail and drafts carry no fact. For the rest the order of the finders settles overlaps:
    // a flight or parcel mail that also states a total is not shown as a receipt.
    if (message.isMine || message.isDraft)
        return std::nullopt;
    const QString body = message.body();
    const std::optional<QString> html = message.htmlBody();
    if (!worthALook(body, html))
        return std::nullopt;
    const Examined examined = examine(body, html);
    if (std::optional<MailFact> fact = findFlight(examined))
        return fact;
    if (std::optional<MailFact> fact = findPackage(examined))
        return fact;
    return findReceipt(examined);
}

// ---------------------------------------------------------------------------
// The "mail fact" memo: per message object, holding none of them alive.
// Weak keys compare by owner, so a reloaded message at a reused address is
// still a new key; entries of dead messages are swept when the table doubles.

using MessageKey = std::weak_ptr<MailMessage>;

struct FactMemo
{
    // Guards both the map and sweepAt; each is touched only with this lock held. An empty optional
    // in the map means the message was examined and has no fact.
    QMutex mutex;
    std::map<MessageKey, std::optional<MailFact>, std::owner_less<MessageKey>> facts;
    size_t sweepAt = 256;
};

FactMemo& memo()
{
    static FactMemo instance;
    return instance;
}

}  // namespace

QString mailFactKindName(MailFactKind kind)
{
    switch (kind) {
    case MailFactKind::package:
        return QStringLiteral("package");
    case MailFactKind::flight:
        return QStringLiteral("flight");
    case MailFactKind::receipt:
        return QStringLiteral("receipt");
    }
    // Reached only by a value outside the enumeration. A new kind needs its own case above, or its
    // name comes out empty.
    return {};
}

QString MailFact::toString() const
{
    // One arg() call with all five texts replaces them in a single pass, so a "%2" inside a
    // headline is not taken for a placeholder.
    return QStringLiteral("MailFact(MailFactKind.%1, %2, %3, %4, %5)")
        .arg(mailFactKindName(kind), headline, detail,
             link ? link->toString() : QStringLiteral("null"), code);
}

// The fact is settled at the first call for a message object; later calls return the stored
// result, even if the object's content has changed since.
std::optional<MailFact> mailFactOf(const MailMessagePtr& message)
{
    if (!message)
        return std::nullopt;
    FactMemo& m = memo();
    const MessageKey key(message);
    {
        const QMutexLocker lock(&m.mutex);
        const auto found = m.facts.find(key);
        if (found != m.facts.end())
            return found->second;
    }

    // Runs without the lock, so parsing a long mail does not hold up other threads. Two threads
    // may examine the same message at once, which costs time but does no harm to the map.
    std::optional<MailFact> fact = find(*message);

    const QMutexLocker lock(&m.mutex);
    // Does nothing if another thread has stored this message in the meantime.
    m.facts.emplace(key, fact);
    if (m.facts.size() >= m.sweepAt) {
        std::erase_if(m.facts, [](const auto& entry) { return entry.first.expired(); });
        // The next sweep waits until the table has doubled: 200 live entries set it to 400, while
        // 50 keep it at the floor of 256. This avoids a pass over the map on every insertion when
        // most messages are still alive.
        m.sweepAt = std::max<size_t>(256, m.facts.size() * 2);
    }
    return fact;
}
