/*
 * Turns the JSON of a Gmail thread into the mail objects the program shows. parseThread runs
 * parseMessage on each entry, then picks the sender, date, preview and tag from the results.
 * parseMessage reads the headers first, then the body, and then the attachments, whose listing
 * depends on the HTML the body came from. The part tree is walked by visitParts with a small
 * visitor for each question. Missing optional fields fall back to defaults, while a missing
 * payload or an empty thread throws.
 */
#include "gmail_message_parser.h"

#include "platform/app_exception.h"
#include "platform/ecma_regex.h"
#include "platform/html/html_document.h"
#include "content/email_body_cleaner.h"
#include "content/encoded_words.h"
#include "content/header_text.h"
#include "models/gmail_service_exception.h"
#include "content/parse_unsubscribe_info.h"
#include "content/sender_authentication.h"
#include "theme/mail_colors.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QStringDecoder>

#include <functional>

namespace {

// A missing key and a value of another type both give the empty string, so callers need only one
// test for "nothing usable here".
QString text(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue v = object.value(key);
    return v.isString() ? v.toString() : QString();
}

// A value that is no object gives an empty one, so lookups can be chained without checking each
// level.
QJsonObject object(const QJsonObject& object, QLatin1StringView key)
{
    return object.value(key).toObject();
}

QStringList labelIdsOf(const QJsonObject& message)
{
    QStringList ids;
    for (const QJsonValue& v : message.value(QLatin1StringView("labelIds")).toArray()) {
        if (v.isString())
            ids.append(v.toString());
    }
    return ids;
}

// Visits a part and then its children, depth first; the visitor returns
// false to skip the children.
void visitParts(const QJsonObject& part, const std::function<bool(const QJsonObject&)>& visit, int depth = 0)
{
    // Gmail nests a few levels; a deeper tree is not mail worth reading.
    if (depth > 64 || !visit(part))
        return;
    // A visitor's false skips only the children of its part; the siblings are still visited. A
    // visitor that has its answer must therefore remember it and return false on each later call.
    for (const QJsonValue& child : part.value(QLatin1StringView("parts")).toArray()) {
        if (child.isObject())
            visitParts(child.toObject(), visit, depth + 1);
    }
}

// Still base64url text. It is empty for containers and for parts whose content Gmail hands out
// separately under an attachment id.
QString bodyData(const QJsonObject& part) { return text(object(part, QLatin1StringView("body")), QLatin1StringView("data")); }

QString lowerMimeType(const QJsonObject& part) { return text(part, QLatin1StringView("mimeType")).toLower(); }

// Keeps an absent header apart from an empty one. The names in the map are lower case, so `name`
// must be too.
std::optional<QString> header(const QHash<QString, QString>& map, const QString& name)
{
    const auto it = map.constFind(name);
    if (it == map.constEnd())
        return std::nullopt;
    return *it;
}

QString localPart(const QString& email)
{
    const qsizetype at = email.indexOf(u'@');
    return at < 0 ? email : email.left(at);
}

bool isLineTerminator(QChar c)
{
    return c == u'\n' || c == u'\r' || c == u'\u2028' || c == u'\u2029';
}

// Each side is checked on its own, so a name that has lost one of its two quotes still loses the
// other.
QString withoutOuterQuote(QString name)
{
    if (name.startsWith(u'"') || name.startsWith(u'\''))
        name.remove(0, 1);
    if (name.endsWith(u'"') || name.endsWith(u'\''))
        name.chop(1);
    return name;
}

// The display part of "Display <address>" as it reads: quoted strings lose
// their quotes and the backslash of each quoted pair, and the words and
// strings around them run on with single blanks ("\"Ann\" Example" gives
// "Ann" Example). A name without double quotes only loses one outer quote
// each side, which also covers a name in single quotes.
QString displayName(const QString& phrase)
{
    if (!phrase.contains(u'"'))
        return withoutOuterQuote(phrase);
    QString out;
    out.reserve(phrase.size());
    bool quoted = false;
    for (qsizetype i = 0; i < phrase.size(); ++i) {
        const QChar c = phrase[i];
        // A backslash escapes only inside quotes; outside it is an ordinary character. The step
        // past it also keeps an escaped quote from ending the string.
        if (quoted && c == u'\\' && i + 1 < phrase.size())
            out += phrase[++i];
        else if (c == u'"')
            quoted = !quoted;
        else
            out += c;
    }
    return out.simplified();
}

// A comment read as a name: one that only wraps another ("((Ann Example))")
// reads as the inner one, and quoted pairs lose their backslash. `raw` is
// the comment's text between its outer parentheses, backslashes kept.
QString commentName(QStringView raw)
{
    // Each "(" with the index of its ")", matched in one pass.
    QList<qsizetype> closeOf(raw.size(), -1);
    // A stack of the "(" still open: each ")" closes the latest one. Escaped characters are
    // stepped over, so "\(" takes no part in the matching.
    QList<qsizetype> open;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] == u'\\')
            ++i;
        else if (raw[i] == u'(')
            open.append(i);
        else if (raw[i] == u')' && !open.isEmpty())
            closeOf[open.takeLast()] = i;
    }
    qsizetype from = 0;
    qsizetype to = raw.size();
    const auto trimEnds = [&] {
        while (from < to && raw[from].isSpace())
            ++from;
        while (to > from && raw[to - 1].isSpace())
            --to;
    };
    trimEnds();
    // The outer pair goes only if its two ends belong together. "(Ann)" has its "(" at 0 closed at
    // 4, the last index, and is stripped; in "(a) (b)" the first one closes at 2, so both stay.
    while (to - from >= 2 && raw[from] == u'(' && closeOf[from] == to - 1) {
        ++from;
        --to;
        trimEnds();
    }
    QString out;
    out.reserve(to - from);
    for (qsizetype i = from; i < to; ++i) {
        if (raw[i] == u'\\' && i + 1 < to)
            ++i;
        out += raw[i];
    }
    return ecma::trim(out);
}

// "Display <address>" at the very end of the text, read in one backward
// pass (a backtracking pattern for this is quadratic on hostile headers).
// The address is the text after the last "<" that leaves a non-empty address
// without ">"; the display part stops at no line break. "Name <>" is the
// empty address.
std::optional<GmailMessageParser::Address> angleAddress(const QString& text, bool* noDisplay = nullptr)
{
    const qsizetype n = text.size();
    if (n < 2 || text[n - 1] != u'>')
        return std::nullopt;
    // Stays at the length when the text has no line break, which makes the limit below have no
    // effect.
    qsizetype firstBreak = n;
    for (qsizetype i = 0; i < n; ++i) {
        if (isLineTerminator(text[i])) {
            firstBreak = i;
            break;
        }
    }
    // Candidates for "<" lie after the last ">" before the closing one.
    qsizetype lowest = 0;
    for (qsizetype i = n - 2; i >= 0; --i) {
        if (text[i] == u'>') {
            lowest = i + 1;
            break;
        }
    }
    // Starting at n - 3 leaves at least one character for the address. Starting no later than the
    // first break keeps breaks out of the display part.
    for (qsizetype i = std::min(n - 3, firstBreak); i >= lowest; --i) {
        if (text[i] != u'<')
            continue;
        GmailMessageParser::Address a;
        // For "Ann <a@x>" n is 9 and "<" is at 4, so 9 - 2 - 4 = 3 characters from index 5 are
        // taken: "a@x".
        a.email = ecma::trim(QStringView(text).mid(i + 1, n - 2 - i));
        const QString name = displayName(ecma::trim(QStringView(text).left(i)));
        // The local part stands in for a missing name. `noDisplay` reports this, so that
        // parseAddress can prefer a name found in a comment.
        a.name = name.isEmpty() ? localPart(a.email) : name;
        if (noDisplay)
            *noDisplay = name.isEmpty();
        return a;
    }
    if (text.endsWith(QStringLiteral("<>")) && n - 2 <= firstBreak) {
        GmailMessageParser::Address a;
        a.name = displayName(ecma::trim(QStringView(text).left(n - 2)));
        if (noDisplay)
            *noDisplay = a.name.isEmpty();
        return a;
    }
    return std::nullopt;
}

// Where the first mailbox of a list ends: the first "," outside quotes,
// angle brackets and comments once an address ("@" or "<...>") has been
// seen, or the end. An earlier comma belongs to an unquoted display name
// ("Doe, Jane <jane@x.example>"). A mailbox also ends with the brackets of
// its address, so a second one that lacks its comma ("Ann <a@x> Bob <b@y>")
// is not read as part of the first's name.
qsizetype firstMailboxEnd(QStringView text)
{
    bool angle = false;
    bool atInAngle = false;
    bool address = false;
    qsizetype closed = -1;  // just past the brackets of an address
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Inside the brackets only "@" and ">" matter; a comma or quote there separates nothing.
        if (angle) {
            if (c == u'@') {
                atInAngle = true;
            } else if (c == u'>') {
                angle = false;
                address = true;
                // Empty brackets or ones without "@" count as an address for the comma test, but
                // do not end the mailbox by themselves.
                if (atInAngle)
                    closed = i + 1;
            }
        } else if (c == u'"' || c == u'(') {
            // A comment after the address still belongs to its mailbox.
            if (closed >= 0 && c == u'"')
                return closed;
            // The loop adds one again, so the scan goes on with the character at the returned
            // index.
            i = quotedOrCommentEnd(text, i) - 1;
        } else if (c == u',' && address) {
            return i;
        } else if (closed >= 0 && !ecma::isSpace(c)) {
            // In "Ann <a@x> Bob <b@y>" `closed` is 9; the blank is passed over and the "B" ends
            // the first mailbox at 9, leaving "Ann <a@x>".
            return closed;
        } else if (c == u'<') {
            angle = true;
            atInAngle = false;
        } else if (c == u'@') {
            address = true;
        }
    }
    return text.size();
}

// Where the first address ends: the first "," outside a comment, or the end.
// A "(" inside double quotes starts no comment (as for withoutComments).
qsizetype commaOutsideComments(QStringView text)
{
    int depth = 0;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (depth == 0 && c == u'"') {
            quoted = !quoted;
        } else if (depth > 0 && c == u'\\') {
            ++i;
        } else if (c == u'(' && (depth > 0 || !quoted)) {
            ++depth;
        } else if (c == u')' && depth > 0) {
            --depth;
        } else if (c == u',' && depth == 0) {
            return i;
        }
    }
    return text.size();
}

// The text with its comments ("(...)", nested, outside double quotes)
// removed; the first non-empty comment goes to `comment`, and `found` tells
// whether there was any. An unclosed comment runs to the end.
QString withoutComments(QStringView text, QString* comment, bool* found)
{
    QString out;
    QString current;
    int depth = 0;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (depth == 0) {
            // The quote state changes only outside comments, so a lone quote within a comment
            // cannot hide the parentheses that follow it.
            if (c == u'"')
                quoted = !quoted;
            if (!quoted && c == u'(') {
                depth = 1;
                *found = true;
                current.clear();
                continue;
            }
            out += c;
            continue;
        }
        // The pair is kept whole: commentName needs the backslash to tell an escaped parenthesis
        // from a real one, and drops it afterwards.
        if (c == u'\\' && i + 1 < text.size()) {
            current += c;
            current += text[++i];
            continue;
        }
        if (c == u'(')
            ++depth;
        else if (c == u')' && --depth == 0) {
            // The test before this has already lowered `depth`, also for an inner ")". That one
            // leaves the depth above 0 and is added to the comment's text below.
            const QString inner = commentName(current);
            if (comment->isEmpty() && !inner.isEmpty())
                *comment = inner;
            // The blank keeps the words on both sides apart: "a(x)b" becomes "a b", not "ab".
            out += u' ';
            continue;
        }
        current += c;
    }
    if (depth > 0 && comment->isEmpty())
        *comment = commentName(current);
    return out;
}

bool isFoldingSpace(QChar c) { return c == u' ' || c == u'\t'; }

// Gmail passes some values on still folded: a line break (CR LF or LF)
// before white space is no part of the value, the white space is.
QString unfolded(const QString& folded)
{
    if (!folded.contains(u'\n'))
        return folded;
    const qsizetype n = folded.size();
    QString out;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = folded[i];
        // Both characters of the break are dropped and the blank after them stays: "a", CR LF, "
        // b" gives "a b". A break without white space behind it is copied.
        if (c == u'\r' && i + 2 < n && folded[i + 1] == u'\n' && isFoldingSpace(folded[i + 2])) {
            ++i;
            continue;
        }
        if (c == u'\n' && i + 1 < n && isFoldingSpace(folded[i + 1]))
            continue;
        out += c;
    }
    return out;
}

// Values are unfolded, and encoded words that Gmail left in a header the
// user reads are decoded; identifiers (Message-ID, References, List-*) keep
// their encoded words.
QString shownValue(const QString& lowerName, const QString& folded)
{
    const QString value = unfolded(folded);
    if (!value.contains(u"=?"))
        return value;
    if (lowerName == u"subject")
        return decodeEncodedWords(value);
    // The list decoder quotes decoded names that hold separators, so these values can still be
    // split into addresses later.
    if (lowerName == u"from" || lowerName == u"to" || lowerName == u"cc" || lowerName == u"bcc")
        return decodeAddressListWords(value);
    return value;
}

// A header that may be given more than once (To, Cc): every value joined
// into one list, as Gmail shows it; empty when absent.
QString joinedHeader(const QJsonObject& payload, const QString& lowerName)
{
    const QStringList values = GmailMessageParser::headerValues(payload, lowerName);
    // A single value is returned as it stands, without trimming.
    if (values.size() <= 1)
        return values.value(0);
    QStringList kept;
    // Blank values are left out, since they would put empty entries between the commas.
    for (const QString& v : values) {
        if (!ecma::trim(v).isEmpty())
            kept.append(ecma::trim(v));
    }
    return kept.join(QStringLiteral(", "));
}

}  // namespace

// ------------------------------------------------------------ small readers

QHash<QString, QString> GmailMessageParser::headerMap(const QJsonObject& part)
{
    // Of a header given several times the last value stays, as insert replaces the earlier one.
    // Use headerValues where each occurrence counts.
    QHash<QString, QString> map;
    for (const QJsonValue& entry : part.value(QLatin1StringView("headers")).toArray()) {
        if (!entry.isObject())
            continue;
        const QJsonObject h = entry.toObject();
        const QString name = text(h, QLatin1StringView("name"));
        if (name.isEmpty())
            continue;
        const QString lower = name.toLower();
        map.insert(lower, shownValue(lower, text(h, QLatin1StringView("value"))));
    }
    return map;
}

// The values come in the order of the message. `lowerCaseName` is compared with lowered names, so
// one with capitals matches nothing.
QStringList GmailMessageParser::headerValues(const QJsonObject& part, const QString& lowerCaseName)
{
    QStringList values;
    for (const QJsonValue& entry : part.value(QLatin1StringView("headers")).toArray()) {
        if (!entry.isObject())
            continue;
        const QJsonObject h = entry.toObject();
        if (text(h, QLatin1StringView("name")).toLower() == lowerCaseName)
            values.append(shownValue(lowerCaseName, text(h, QLatin1StringView("value"))));
    }
    return values;
}

// Tries "Name <address>" on the first mailbox, then again with the comments removed, and at last
// takes what is left as a bare address. It does not fail: text without an address becomes both the
// name and the email.
GmailMessageParser::Address GmailMessageParser::parseAddress(const QString& value)
{
    const QString trimmed = ecma::trim(value);
    // A list names its first mailbox first: "Ann <a@x>, Bob <b@y>" is Ann.
    if (const auto a = angleAddress(ecma::trim(QStringView(trimmed).left(firstMailboxEnd(trimmed)))))
        return *a;

    // RFC 5322 comments: "jane@x.example (Jane Doe)". Only the first
    // address counts, so a comma inside a comment does not end it.
    const QStringView first = QStringView(trimmed).left(commaOutsideComments(trimmed));
    QString comment;
    bool hadComment = false;
    const QString rest = ecma::trim(withoutComments(first, &comment, &hadComment));
    if (hadComment) {
        bool noDisplay = false;
        if (auto a = angleAddress(rest, &noDisplay)) {
            if (noDisplay && !comment.isEmpty())
                a->name = comment;
            return *a;
        }
    }
    Address a;
    a.email = rest;
    a.name = comment.isEmpty() ? localPart(a.email) : comment;
    return a;
}

Timestamp GmailMessageParser::messageDate(const QJsonObject& message, const std::optional<QString>& dateHeader,
                                          const Timestamp& now)
{
    const QJsonValue internal = message.value(QLatin1StringView("internalDate"));
    // Gmail gives internalDate as a string of milliseconds since 1970. It comes before the Date
    // header, which the sender writes; a number out of range falls through to that header.
    if (internal.isString()) {
        bool ok = false;
        const qint64 ms = internal.toString().toLongLong(&ok);
        if (ok) {
            if (const auto t = Timestamp::fromMillisChecked(ms))
                return *t;
        }
    }
    if (dateHeader) {
        // The header counts only when it reads as ISO 8601; otherwise the caller's `now` is used,
        // so a message has a time in each case.
        if (const auto parsed = Timestamp::parseIso8601(ecma::trim(*dateHeader)))
            return parsed->toLocal();
    }
    return now.toLocal();
}

QString GmailMessageParser::cleanSnippet(const QString& snippet)
{
    static const QRegularExpression spaces = ecma::regex(QStringLiteral("\\s+"));
    if (snippet.isEmpty())
        return {};
    // Gmail escapes snippets as HTML, so parsing turns "Tom &amp; Ann" into "Tom & Ann" and drops
    // any tags.
    const HtmlDocument doc = HtmlDocument::parseFragment(snippet);
    return ecma::trim(doc.root()->textContent()).replace(spaces, QStringLiteral(" "));
}

QString GmailMessageParser::recipientSummary(const QString& addresses, const QString& accountEmail)
{
    static const QRegularExpression spaces = ecma::regex(QStringLiteral("\\s+"));
    const QString own = accountEmail.toLower();
    QStringList names;
    // Commas inside quotes and angle brackets do not separate people.
    for (const QString& piece : splitAddresses(addresses)) {
        const Address a = parseAddress(piece);
        if (a.email.toLower() == own) {
            names.append(QStringLiteral("me"));
        } else {
            QString word = ecma::trim(a.name).split(spaces).value(0);
            // "Rose, Bobby" gives "Rose", not "Rose," before the list's own comma.
            while (word.size() > 1 && word.endsWith(u','))
                word.chop(1);
            names.append(word);
        }
        // Later recipients are left out without a mark. A list without recipients reads as "me".
        if (names.size() == 3)
            break;
    }
    return names.isEmpty() ? QStringLiteral("me") : names.join(QStringLiteral(", "));
}

QByteArray GmailMessageParser::decodeBase64Url(const QString& data)
{
    // This must come before toLatin1, which would silently replace characters it cannot hold.
    for (const QChar c : data) {
        if (c.unicode() > 0x7f)
            throw FormatException(QStringLiteral("Invalid base64url data."));
    }
    QByteArray bytes = data.toLatin1();
    // Maps the URL alphabet to the standard one that Qt is told to expect, then restores the
    // padding that base64url leaves off: "QW4" becomes "QW4=".
    bytes.replace('-', '+').replace('_', '/');
    while (bytes.size() % 4 != 0)
        bytes.append('=');
    auto result = QByteArray::fromBase64Encoding(std::move(bytes), QByteArray::Base64Encoding
                                                                       | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        throw FormatException(QStringLiteral("Invalid base64url data."));
    return *result;
}

QString GmailMessageParser::partCharset(const QJsonObject& part)
{
    static const QRegularExpression charset =
        ecma::regex(QStringLiteral(";\\s*charset\\s*=\\s*(?:\"([^\"]*)\"|([^;\\s]+))"), ecma::IgnoreCase);
    const auto type = header(headerMap(part), QStringLiteral("content-type"));
    if (!type)
        return {};
    const QRegularExpressionMatch m = charset.match(*type);
    if (!m.hasMatch())
        return {};
    // Group 1 is null only when the unquoted form matched. A quoted but empty charset is not null
    // and gives an empty name, which decodeText treats as undeclared.
    return ecma::trim(m.captured(1).isNull() ? m.captured(2) : m.captured(1));
}

QString GmailMessageParser::decodeBody(const QString& data, const QString& charset)
{
    QByteArray bytes;
    try {
        bytes = decodeBase64Url(data);
    } catch (const FormatException&) {
        // Damaged data costs only this text, not the whole message.
        return {};
    }
    return decodeText(bytes, charset);
}

QString GmailMessageParser::decodeShownBody(const QString& data, const QString& charset, bool html)
{
    // Four base64 characters hold three bytes.
    const qsizetype keptData = (shownBodyBytes + 2) / 3 * 4;
    // Rounding up to whole groups keeps the cut decodable. With a limit of 4 bytes, (4 + 2) / 3 *
    // 4 is 8 characters, which hold 6 bytes.
    if (data.size() <= keptData)
        return decodeBody(data, charset);
    QByteArray bytes;
    try {
        bytes = decodeBase64Url(data.left(keptData));
    } catch (const FormatException&) {
        return {};
    }
    // The last group may have brought up to two bytes more than the limit.
    bytes.truncate(shownBodyBytes);
    // The cut may fall inside a character (a UTF-8 one cut short would make
    // the whole text read as no UTF-8) or a tag: the text ends before the
    // last one begun.
    qsizetype lead = bytes.size() - 1;
    // Bytes of the form 10xxxxxx continue a UTF-8 character. It has at most three of them, so the
    // walk back to its first byte ends there.
    while (lead > 0 && bytes.size() - lead < 4 && (uchar(bytes[lead]) & 0xC0) == 0x80)
        --lead;
    const uchar first = uchar(bytes[lead]);
    // The first byte tells the length. If the text ends in E2 82, the E2 asks for three bytes, one
    // more than there are, and the cut moves before it; a complete character stays.
    const qsizetype length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    if (lead + length > bytes.size())
        bytes.truncate(lead);
    QString text = decodeText(bytes, charset);
    if (html) {
        const qsizetype lastTag = text.lastIndexOf(u'<');
        // The last tag goes even if it is complete. A "<" at index 0 is left, as cutting there
        // would empty the text.
        if (lastTag > 0)
            text.truncate(lastTag);
    }
    return text;
}

QString GmailMessageParser::decodeText(const QByteArray& bytes, const QString& charset)
{
    const QString name = charset.trimmed().toLower();
    const bool utf8Label = name == u"utf-8" || name == u"utf8";
    // A declared charset is used when Qt knows it. ASCII is left to UTF-8 below, where its bytes
    // read the same.
    if (!name.isEmpty() && !utf8Label && name != u"us-ascii" && name != u"ascii") {
        QStringDecoder decoder(name.toLatin1().constData());
        if (decoder.isValid())
            return decoder.decode(bytes);
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    // Undeclared, ASCII or unknown ("unknown-8bit", "x-unknown") 8-bit text
    // that is no UTF-8 was written in the sender's Windows code page, as
    // mail readers assume.
    if (!utf8Label && utf8.hasError()) {
        QStringDecoder windows("windows-1252");
        if (windows.isValid())
            return windows.decode(bytes);
    }
    return text;
}

// Differs from unfolded in that the blank goes too, because iCalendar folding adds it: "SUMM", CR
// LF, " ARY" gives "SUMMARY".
QByteArray GmailMessageParser::unfoldedCalendarBytes(const QByteArray& bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (c == '\r' && i + 2 < n && bytes[i + 1] == '\n' && (bytes[i + 2] == ' ' || bytes[i + 2] == '\t')) {
            // The loop's own step makes it three bytes: CR, LF and the blank.
            i += 2;
            continue;
        }
        if (c == '\n' && i + 1 < n && (bytes[i + 1] == ' ' || bytes[i + 1] == '\t')) {
            ++i;
            continue;
        }
        out += c;
    }
    return out;
}

// Brings "<img1@x>" to the form that a "cid:" address in the HTML uses, "img1@x". An id with
// nothing between its brackets counts as absent.
std::optional<QString> GmailMessageParser::normalizeContentId(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    QString id = ecma::trim(*value);
    if (id.startsWith(u'<'))
        id.remove(0, 1);
    if (id.endsWith(u'>'))
        id.chop(1);
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

std::optional<QString> GmailMessageParser::withoutReceiptImages(const std::optional<QString>& html)
{
    // The pixels come out of the tree, never the text: a text pattern over
    // cleaned HTML can swallow a comment's end and bring a handler to life.
    static const QRegularExpression pixel =
        ecma::regex(QStringLiteral("/r/[0-9a-f]{32}\\.gif$"), ecma::IgnoreCase);
    if (!html)
        return std::nullopt;
    if (!html->contains(QLatin1StringView("/r/"), Qt::CaseInsensitive))
        return html;  // no pixel address anywhere: spare the parse
    const HtmlDocument fragment = HtmlDocument::parseFragment(*html);
    bool removed = false;
    for (HtmlNode* img : fragment.root()->querySelectorAll(u"img")) {
        const std::optional<QString> src = img->attribute(u"src");
        if (src && pixel.match(*src).hasMatch()) {
            img->remove();
            removed = true;
        }
    }
    // Without a match the caller's text is returned as it was, not written out anew from the tree.
    if (!removed)
        return html;
    return fragment.root()->innerHtml();
}

// ------------------------------------------------------------------ bodies

GmailMessageParser::ExtractedBody GmailMessageParser::extractBody(const QJsonObject& payload, const QString& subject)
{
    // The flag goes to each cleaning call below, so that the cleaner knows when the message is a
    // forward.
    const bool forwarded = EmailBodyCleaner::forwardSubject().match(subject).hasMatch();
    // The candidates in order of preference: HTML with visible text, the first plain text, then an
    // inline text file.
    std::optional<ExtractedBody> html;
    std::optional<ExtractedBody> plain;
    std::optional<QJsonObject> namedText;
    visitParts(payload, [&](const QJsonObject& part) {
        if (html)
            return false;  // the first readable HTML body wins; nothing later counts
        const QString data = bodyData(part);
        // Containers have no data of their own, so an empty part must still let the walk reach its
        // children.
        if (data.isEmpty())
            return true;
        const QString type = lowerMimeType(part);
        // A part with a filename is a file, even if it is text or HTML, and must not be taken for
        // the message's own words.
        if (!text(part, QLatin1StringView("filename")).isEmpty()) {
            if (!namedText && type == u"text/plain" && isInlinePart(part))
                namedText = part;
            return true;
        }
        if (type == u"text/plain") {
            if (!plain) {
                ExtractedBody b;
                b.text = EmailBodyCleaner::plainText(decodeShownBody(data, partCharset(part), false), forwarded);
                plain = std::move(b);
            }
        } else if (type == u"text/html") {
            const QString source = decodeShownBody(data, partCharset(part), true);
            ExtractedBody b;
            b.text = EmailBodyCleaner::html(source, forwarded);
            // HTML that cleans to nothing is passed over, which leaves the plain text of the same
            // message its chance.
            if (!ecma::trim(b.text).isEmpty()) {
                b.isHtml = true;
                b.richHtml = EmailBodyCleaner::richHtml(source, forwarded);
                // The uncleaned source is kept for parseMessage, which looks in it for image
                // references, reminder markers and unsubscribe data.
                b.sourceHtml = source;
                html = std::move(b);
            }
        }
        return true;
    });
    if (html)
        return *html;
    if (plain)
        return *plain;
    // A note sent as an inline text file and nothing else reads as the body
    // (it is listed as an attachment all the same).
    if (namedText) {
        ExtractedBody b;
        b.text = EmailBodyCleaner::plainText(decodeBody(bodyData(*namedText), partCharset(*namedText)), forwarded);
        return b;
    }
    return {};
}

// Finds the text file that has to be fetched before the message has a body to show. It complements
// extractBody, which can use such a file only when its data is already in the JSON.
std::optional<GmailMessageParser::TextFile> GmailMessageParser::textFileBody(const QJsonObject& message)
{
    const QJsonObject payload = object(message, QLatin1StringView("payload"));
    bool hasBody = false;
    std::optional<TextFile> file;
    visitParts(payload, [&](const QJsonObject& part) {
        const QString type = lowerMimeType(part);
        if (type != u"text/plain" && type != u"text/html")
            return !hasBody;
        const bool named = !text(part, QLatin1StringView("filename")).isEmpty();
        const QJsonObject body = object(part, QLatin1StringView("body"));
        // One unnamed text part with data is enough to make the file unnecessary, even if the file
        // was found first.
        if (!named && !bodyData(part).isEmpty()) {
            hasBody = true;
        } else if (named && !file && type == u"text/plain" && isInlinePart(part) && bodyData(part).isEmpty()) {
            const QString id = text(body, QLatin1StringView("attachmentId"));
            if (!id.isEmpty())
                file = TextFile{text(message, QLatin1StringView("id")), id, partCharset(part), false};
        }
        return !hasBody;
    });
    if (hasBody || !file)
        return std::nullopt;
    const QString subject = header(headerMap(payload), QStringLiteral("subject")).value_or(QString());
    // Set after the walk, as the subject is needed only once a file was found.
    file->forwarded = EmailBodyCleaner::forwardSubject().match(subject).hasMatch();
    return file;
}

bool GmailMessageParser::isInlinePart(const QJsonObject& part)
{
    const auto disposition = header(headerMap(part), QStringLiteral("content-disposition"));
    if (!disposition)
        return false;
    // Parameters are cut off first, so "inline; filename=a.txt" counts as inline. A part without
    // the header does not.
    const QString kind = ecma::trim(disposition->section(u';', 0, 0));
    return kind.compare(u"inline", Qt::CaseInsensitive) == 0;
}

QList<MailAttachment> GmailMessageParser::extractAttachments(const QJsonObject& payload, const QString& messageId)
{
    QList<MailAttachment> out;
    visitParts(payload, [&](const QJsonObject& part) {
        const QString filename = ecma::trim(text(part, QLatin1StringView("filename")));
        QString mimeType = lowerMimeType(part);
        // An absent type is told apart from an empty one, which stays empty.
        if (!part.value(QLatin1StringView("mimeType")).isString())
            mimeType = QStringLiteral("application/octet-stream");
        const QHash<QString, QString> headers = headerMap(part);
        std::optional<QString> contentId = header(headers, QStringLiteral("content-id"));
        // Some mailers give the id only in this header; it serves when Content-ID is absent.
        if (!contentId)
            contentId = header(headers, QStringLiteral("x-attachment-id"));
        contentId = normalizeContentId(contentId);
        std::optional<QString> contentLocation;
        if (const auto location = header(headers, QStringLiteral("content-location")))
            contentLocation = ecma::trim(*location);
        const QJsonObject body = object(part, QLatin1StringView("body"));
        const QString attachmentId = text(body, QLatin1StringView("attachmentId"));
        const QString data = text(body, QLatin1StringView("data"));
        const qint64 size = qint64(body.value(QLatin1StringView("size")).toDouble(0));

        // An image needs an id or a location to count as inline, since the HTML can refer to it
        // only by one of these.
        const bool inlineImage =
            mimeType.startsWith(u"image/") && (contentId || (contentLocation && !contentLocation->isEmpty()));
        // A file is listed only if its bytes can be had: through an attachment id or, for inline
        // images, from data already in the JSON.
        if ((!filename.isEmpty() || inlineImage) && (!attachmentId.isEmpty() || (inlineImage && !data.isEmpty()))) {
            MailAttachment a;
            a.id = attachmentId;
            a.messageId = messageId;
            // An image without a filename is named after its content id, or "inline-image" when it
            // has only a location.
            a.filename = !filename.isEmpty() ? filename : contentId.value_or(QStringLiteral("inline-image"));
            a.mimeType = mimeType;
            a.size = size;
            a.contentId = contentId;
            a.contentLocation = contentLocation;
            if (!data.isEmpty())
                a.embeddedData = data;
            out.append(a);
        }
        return true;
    });
    return out;
}

QList<MailAttachment> GmailMessageParser::shownAttachments(const QList<MailAttachment>& attachments,
                                                           const std::optional<QString>& sourceHtml)
{
    // Lowered once here, as are the ids and locations below, so differences in case do not hide a
    // reference. Without HTML nothing is referenced.
    const QString html = sourceHtml.value_or(QString()).toLower();
    QList<MailAttachment> out;
    out.reserve(attachments.size());
    for (const MailAttachment& a : attachments) {
        // An empty location must not count, because each text contains the empty string and the
        // file would pass as referenced.
        const bool hasLocation = a.contentLocation && !a.contentLocation->isEmpty();
        if (!a.contentId && !hasLocation) {
            out.append(a);
            continue;
        }
        const bool referenced = (a.contentId && html.contains(QStringLiteral("cid:") + a.contentId->toLower()))
                                || (hasLocation && html.contains(a.contentLocation->toLower()));
        if (referenced) {
            out.append(a);
            continue;
        }
        // The HTML does not show this one, so a copy without id and location is listed like an
        // ordinary file; the list passed in stays unchanged.
        MailAttachment listed = a;
        listed.contentId.reset();
        listed.contentLocation.reset();
        out.append(listed);
    }
    return out;
}

std::optional<MailInvite> GmailMessageParser::extractInvite(const QJsonObject& payload)
{
    std::optional<MailInvite> found;
    visitParts(payload, [&](const QJsonObject& part) {
        if (found)
            return false;
        const QString data = bodyData(part);
        if (lowerMimeType(part) == u"text/calendar" && !data.isEmpty()) {
            // Folds cut lines at octets, so a character can straddle one:
            // the bytes are unfolded before they are decoded.
            QByteArray bytes;
            // Data that cannot be decoded leaves `bytes` empty, and the invitation parser is then
            // given empty text.
            try {
                bytes = decodeBase64Url(data);
            } catch (const FormatException&) {
            }
            found = MailInvite::parse(decodeText(unfoldedCalendarBytes(bytes), partCharset(part)));
            return false;
        }
        return true;
    });
    return found;
}

// ----------------------------------------------------------------- messages

GmailMessageParser::ParsedMessage GmailMessageParser::parseMessage(const QJsonObject& message,
                                                                   const QString& accountEmail, const Timestamp& now)
{
    const QJsonValue payloadValue = message.value(QLatin1StringView("payload"));
    if (!payloadValue.isObject())
        throw FormatException(QStringLiteral("A Gmail message has no payload."));
    const QJsonObject payload = payloadValue.toObject();

    ParsedMessage parsed;
    parsed.headers = headerMap(payload);
    const QHash<QString, QString>& headers = parsed.headers;
    // The fallback holds no "@", so "Unknown sender" becomes both the name and the address.
    const Address from = parseAddress(header(headers, QStringLiteral("from")).value_or(QStringLiteral("Unknown sender")));
    parsed.time = messageDate(message, header(headers, QStringLiteral("date")), now);
    parsed.labelIds = labelIdsOf(message);
    parsed.subject = header(headers, QStringLiteral("subject")).value_or(QString());
    const ExtractedBody body = extractBody(payload, parsed.subject);
    const QString messageId = text(message, QLatin1StringView("id"));
    // The body has to be read first: its HTML decides which of the images count as embedded.
    const QList<MailAttachment> attachments =
        shownAttachments(extractAttachments(payload, messageId), body.sourceHtml);

    const QString own = accountEmail.toLower();
    const bool isMine = from.email.toLower() == own;

    QString bodyText = ecma::trim(body.text);
    // A message without readable text shows Gmail's snippet. The fixed sentence appears only when
    // the snippet is missing, not when it is empty.
    if (bodyText.isEmpty()) {
        const QJsonValue snippet = message.value(QLatin1StringView("snippet"));
        bodyText = cleanSnippet(snippet.isString() ? snippet.toString() : QStringLiteral("(No message body)"));
    }

    const QString to = joinedHeader(payload, QStringLiteral("to"));
    const QString cc = joinedHeader(payload, QStringLiteral("cc"));
    QStringList summaryParts;
    // Without a To header the account itself stands in and reads as "me". A header that is present
    // but blank adds nothing.
    const QString summaryTo = headers.contains(QStringLiteral("to")) ? to : accountEmail;
    for (const QString& part : {summaryTo, cc}) {
        if (!ecma::trim(part).isEmpty())
            summaryParts.append(part);
    }

    auto m = std::make_shared<MailMessage>(from.name, from.email,
                                           recipientSummary(summaryParts.join(u','), accountEmail),
                                           messageTimeLabel(parsed.time, now), bodyText);
    m->sentAt = parsed.time;
    m->isMine = isMine;
    const auto format = header(headers, QStringLiteral("x-mirl-mail-format"));
    // The receipt image is taken out of the account's own mail, because showing it would load the
    // address that reports an open. Mail marked as plain gets no HTML body at all.
    if (!(format && ecma::trim(*format) == u"plain"))
        m->setHtmlBody(isMine ? withoutReceiptImages(body.richHtml) : body.richHtml);
    m->attachments = attachments;
    m->isNew = parsed.labelIds.contains(QStringLiteral("UNREAD"));
    m->to = to;
    m->cc = cc;
    // Only the sender's own copy is asked for Bcc; on received mail the field stays empty.
    m->bcc = isMine ? header(headers, QStringLiteral("bcc")).value_or(QString()) : QString();
    m->gmailId = messageId;
    m->isDraft = parsed.labelIds.contains(QStringLiteral("DRAFT"));
    m->invite = extractInvite(payload);
    if (isMine) {
        const QString receipt = ecma::trim(header(headers, QStringLiteral("x-mirl-mail-receipt")).value_or(QString()));
        if (!receipt.isEmpty())
            m->receiptId = receipt;
    }
    if (!isMine) {
        std::optional<QString> results;
        // The raw list is read because the map keeps the last value, and the first one counts
        // here: servers add their results at the top, so it is the latest. The loop stops there
        // even if its value is no string.
        for (const QJsonValue& entry : payload.value(QLatin1StringView("headers")).toArray()) {
            const QJsonObject h = entry.toObject();
            if (text(h, QLatin1StringView("name")).toLower() == u"authentication-results") {
                const QJsonValue v = h.value(QLatin1StringView("value"));
                if (v.isString())
                    results = v.toString();
                break;
            }
        }
        m->dmarcPass = dmarcEnforcedPass(results);
    }

    parsed.unsubscribe = parseUnsubscribeInfo(headerValues(payload, QStringLiteral("authentication-results")),
                                              headerValues(payload, QStringLiteral("dkim-signature")), headers,
                                              body.sourceHtml);
    // Either sign is enough, the header or the marker in the HTML, and each is known under two
    // names.
    parsed.reminder = headers.contains(QStringLiteral("x-mirl-mail-reminder"))
                      || headers.contains(QStringLiteral("x-vesk-mail-reminder"))
                      || (body.sourceHtml && (body.sourceHtml->contains(QStringLiteral("data-mirl-mail-reminder"))
                                              || body.sourceHtml->contains(QStringLiteral("data-vesk-mail-reminder"))));
    // The pointer is moved last, as `m` is still filled above.
    parsed.message = std::move(m);
    return parsed;
}

// ------------------------------------------------------------------ threads

GmailMessageParser::TagColors GmailMessageParser::TagColors::current()
{
    TagColors c;
    c.reminder = MailColors::lavender().rgba();
    c.promotions = MailColors::peach().rgba();
    c.updates = MailColors::blue().rgba();
    return c;
}

MailThreadPtr GmailMessageParser::parseThread(const QString& threadId, const QString& accountEmail,
                                              const QJsonObject& thread, const Clock& clock)
{
    // The clock is read once, so the time labels of all messages refer to the same moment.
    return parseThread(threadId, accountEmail, thread, TagColors::current(), clock.now());
}

MailThreadPtr GmailMessageParser::parseThread(const QString& threadId, const QString& accountEmail,
                                              const QJsonObject& thread, const TagColors& colors,
                                              const Timestamp& now)
{
    const QJsonArray messages = thread.value(QLatin1StringView("messages")).toArray();
    if (messages.isEmpty())
        throw GmailServiceException(QStringLiteral("Gmail returned an empty thread."));

    QList<ParsedMessage> all;
    all.reserve(messages.size());
    for (const QJsonValue& entry : messages) {
        // One bad entry fails the whole thread instead of leaving a gap in it. Errors from
        // parseMessage pass through in the same way.
        if (!entry.isObject())
            throw FormatException(QStringLiteral("A Gmail thread holds a message that is not an object."));
        all.append(parseMessage(entry.toObject(), accountEmail, now));
    }

    // These point into `all`, which must not grow or change from here on.
    QList<const ParsedMessage*> shown;
    bool anyReminder = false;
    bool anyNonReminder = false;
    for (const ParsedMessage& p : all) {
        anyReminder = anyReminder || p.reminder;
        anyNonReminder = anyNonReminder || !p.reminder;
        if (!p.reminder)
            shown.append(&p);
    }
    // A thread of nothing but reminders shows them, so `shown` has at least one entry and last()
    // below is valid.
    if (shown.isEmpty()) {
        for (const ParsedMessage& p : all)
            shown.append(&p);
    }
    const ParsedMessage& newestShown = *shown.last();
    const ParsedMessage& newest = all.last();
    // The tag needs a real message, a reminder in last place, and a time not before the newest
    // shown message. An answer that follows the reminder therefore clears it.
    const bool reminderTag = anyNonReminder && newest.reminder && !newest.time.isBefore(newestShown.time);

    const ParsedMessage* senderOf = nullptr;
    // The thread is named after the latest other person who wrote. If the account wrote
    // everything, its own newest message serves.
    for (auto it = shown.crbegin(); it != shown.crend() && !senderOf; ++it) {
        if (!(*it)->message->isMine)
            senderOf = *it;
    }
    if (!senderOf)
        senderOf = &newestShown;

    QString subject = ecma::trim(all.first().subject);
    if (subject.isEmpty())
        subject = QStringLiteral("(No subject)");

    const QJsonValue threadSnippet = thread.value(QLatin1StringView("snippet"));
    // The thread's snippet may come from a hidden reminder, so with one present the preview is
    // made from the newest shown message.
    const QString preview = (anyReminder || !threadSnippet.isString())
                                ? cleanSnippet(newestShown.message->body())
                                : cleanSnippet(threadSnippet.toString());

    // Hidden reminders count here as well, so an unread one makes the whole thread unread.
    OrderedStringSet labels;
    for (const ParsedMessage& p : all) {
        for (const QString& id : p.labelIds)
            labels.insert(id);
    }

    // With the tag set, the thread takes the reminder's time although the reminder itself stays
    // hidden.
    const Timestamp date = reminderTag ? newest.time : newestShown.time;
    QList<MailMessagePtr> shownMessages;
    shownMessages.reserve(shown.size());
    for (const ParsedMessage* p : shown)
        shownMessages.append(p->message);

    auto t = std::make_shared<MailThread>(threadId, senderOf->message->sender, senderOf->message->senderEmail,
                                          subject, preview, preview, inboxTimeLabel(date, now),
                                          std::move(shownMessages));
    t->date = date;
    t->unread = labels.contains(u"UNREAD");
    t->labelIds = labels;
    // The first match wins: a reminder goes before promotions, and promotions before updates.
    if (reminderTag) {
        t->label = QStringLiteral("reminder");
        t->labelColor = colors.reminder;
    } else if (labels.contains(u"CATEGORY_PROMOTIONS")) {
        t->label = QStringLiteral("promotions");
        t->labelColor = colors.promotions;
    } else if (labels.contains(u"CATEGORY_UPDATES")) {
        t->label = QStringLiteral("updates");
        t->labelColor = colors.updates;
    }
    // Both come from the newest shown message, so a hidden reminder does not supply them.
    t->lastMessageId = header(newestShown.headers, QStringLiteral("message-id"));
    t->references = header(newestShown.headers, QStringLiteral("references"));
    // The newest received message with unsubscribe data decides; the account's own mail is passed
    // over.
    for (auto it = shown.crbegin(); it != shown.crend(); ++it) {
        if (!(*it)->message->isMine && (*it)->unsubscribe) {
            t->unsubscribe = (*it)->unsubscribe;
            break;
        }
    }
    t->archived = false;
    t->partial = false;
    return t;
}
