/*
 * Turns a message's headers and HTML body into a web page, a mail address and, under stricter
 * conditions, a one-click request for leaving a mailing list. parseUnsubscribeInfo collects the
 * links of the list header, takes the first usable one of each kind and falls back to a labelled
 * link in the body. Separately it matches Gmail's DKIM results against the message's own
 * signatures, because one-click needs proof that both list headers were signed. Input that cannot
 * be read gives an empty result, not an error, and the helpers share no state beyond constant
 * patterns.
 */
#include "parse_unsubscribe_info.h"

#include "platform/ecma_regex.h"
#include "platform/html/html_document.h"
#include "platform/html/html_selector.h"
#include "content/header_text.h"
#include "content/sender_authentication.h"

#include <QHostAddress>
#include <QUrl>

#include <vector>

namespace {

std::optional<QUrl> parseLink(const QString& text)
{
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

// Fully encoded because UnsubscribeService parses the one-click text again in strict mode, where a
// raw blank or similar character would make the address invalid.
QString linkText(const QUrl& url)
{
    return url.toString(QUrl::FullyEncoded);
}

// An IPv4 address in any spelling the system resolver accepts: one to four
// parts, each decimal, octal or hexadecimal ("127.0.0.1", "2130706433", "0x7f.1").
bool isIpv4Like(const QString& host)
{
    // A lone "0x" counts as a number, an empty part does not, so "1..2" is no address here.
    // Ignoring case lets "0X7F" through as well.
    static const QRegularExpression part = ecma::regex(QStringLiteral("^(0x[0-9a-f]*|[0-9]+)$"), ecma::IgnoreCase);
    const QStringList parts = host.split(u'.');
    if (parts.size() > 4)
        return false;
    for (const QString& p : parts) {
        if (!part.match(p).hasMatch())
            return false;
    }
    return true;
}

}  // namespace

// Applied to header links and body links alike, and once more by UnsubscribeService just before it
// posts, so a change here alters all three.
bool isSafeWebUnsubscribe(const QUrl& link)
{
    if (link.scheme().toLower() != u"https")
        return false;
    QString host = link.host().toLower();
    if (host.endsWith(u'.'))
        host.chop(1);  // "localhost." is localhost too
    if (host.isEmpty() || !link.userInfo().isEmpty())
        return false;
    if (host == u"localhost" || host.endsWith(QLatin1String(".localhost")))
        return false;
    // QHostAddress recognises IPv6 and the usual dotted form; isIpv4Like adds the shortened, octal
    // and hexadecimal spellings.
    if (!QHostAddress(host).isNull() || isIpv4Like(host))
        return false;
    return true;
}

namespace {

// Walks the links in document order and returns the first one that is both labelled and usable. A
// labelled link that fails the address test does not end the search.
std::optional<QUrl> findBodyUnsubscribeUrl(const std::optional<QString>& html)
{
    if (!html || ecma::trim(*html).isEmpty())
        return std::nullopt;
    // The word boundaries keep "unsubscribed" out, while "opt out", "opt-out" and "optout" all
    // match.
    static const QRegularExpression label = ecma::regex(
        QStringLiteral("\\b(unsubscribe|opt[ -]?out|email preferences|manage preferences)\\b"), ecma::IgnoreCase);
    static const HtmlSelector anchors(u"a[href]");
    const HtmlDocument doc = HtmlDocument::parseFragment(*html);
    for (const HtmlNode* a : doc.root()->querySelectorAll(anchors)) {
        // A link that holds just an image has no text, so its aria-label and title are searched
        // too. Joining with a blank keeps the last word of one from fusing with the first of the
        // next.
        QStringList parts{a->textContent()};
        if (const std::optional<QString> aria = a->attribute(u"aria-label"))
            parts << *aria;
        if (const std::optional<QString> title = a->attribute(u"title"))
            parts << *title;
        if (!label.match(parts.join(u' ')).hasMatch())
            continue;
        // The selector matches only anchors with an href, which is why the attribute can be
        // dereferenced unchecked.
        const std::optional<QUrl> link = parseLink(ecma::trim(*a->attribute(u"href")));
        if (link && isSafeWebUnsubscribe(*link))
            return link;
    }
    return std::nullopt;
}

// --- DKIM coverage -------------------------------------------------------

// The tags of a DKIM-Signature value; the first occurrence of a tag counts.
QHash<QString, QString> signatureTags(const QString& signature)
{
    // Cutting at the first equals sign keeps later ones in the value, so the padding in "b=abc=="
    // survives. Blanks inside values are left for readSignature to remove.
    QHash<QString, QString> tags;
    for (const QString& piece : signature.split(u';')) {
        const qsizetype eq = piece.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString name = ecma::trim(piece.left(eq)).toLower();
        if (!name.isEmpty() && !tags.contains(name))
            tags.insert(name, piece.mid(eq + 1));
    }
    return tags;
}

// Long header values are folded over several lines, which leaves blanks in the middle of base64
// data and name lists; comparisons need them gone.
QString withoutSpaces(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (!ecma::isSpace(c))
            out += c;
    }
    return out;
}

// One DKIM-Signature header in the form that describes() compares. An absent tag leaves its field
// empty.
struct DkimSignature
{
    QString domain;          // d=
    QString identityDomain;  // domain of i=, else d=
    QString selector;        // s=
    QString signatureData;   // b=, without blanks
    bool coversListHeaders = false;
};

DkimSignature readSignature(const QString& value)
{
    const QHash<QString, QString> tags = signatureTags(value);
    DkimSignature s;
    // Domains and the selector are lower-cased to match the results, but b= keeps its case because
    // base64 distinguishes it.
    s.domain = withoutSpaces(tags.value(QStringLiteral("d"))).toLower();
    const QString identity = withoutSpaces(tags.value(QStringLiteral("i"))).toLower();
    s.identityDomain = identity.contains(u'@') ? identity.mid(identity.lastIndexOf(u'@') + 1) : s.domain;
    s.selector = withoutSpaces(tags.value(QStringLiteral("s"))).toLower();
    s.signatureData = withoutSpaces(tags.value(QStringLiteral("b")));
    QStringList names;
    // Names are compared whole, so "list-unsubscribe-post" alone does not also count as
    // "list-unsubscribe".
    for (const QString& name : tags.value(QStringLiteral("h")).toLower().split(u':'))
        names << withoutSpaces(name);
    s.coversListHeaders =
        names.contains(QStringLiteral("list-unsubscribe")) && names.contains(QStringLiteral("list-unsubscribe-post"));
    return s;
}

// One dkim= entry of Gmail's header. An empty field means the entry did not name that property,
// and describes() then leaves it out of the comparison.
struct DkimResult
{
    bool pass = false;
    QString domain;          // header.d
    QString identityDomain;  // domain of header.i
    QString selector;        // header.s
    QString signaturePrefix; // header.b
};

// Authentication-Results without its comments (parenthesised, possibly
// nested; quoted strings kept as they are).
QString withoutComments(const QString& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A comment becomes one blank so that its neighbours stay apart:
        // "dkim=pass(ok)header.d=a.example" turns into two tokens. Setting i to end - 1 lets the
        // loop continue at end, just past the span.
        if (c == u'"' || c == u'(') {
            const qsizetype end = quotedOrCommentEnd(text, i);
            if (c == u'"')
                out += QStringView(text).mid(i, end - i);
            else
                out += u' ';
            i = end - 1;
        } else {
            out += c;
        }
    }
    return out;
}

QString unquoted(QString value)
{
    // The length test keeps a single quote character, which both starts and ends the text, from
    // being cut as a pair.
    if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
        value = value.mid(1, value.size() - 2);
    return value;
}

// The DKIM results of an Authentication-Results value stamped by Gmail; none
// for a value stamped by anyone else.
std::vector<DkimResult> gmailDkimResults(const QString& value)
{
    // Closing up the blanks around "=" keeps "header.d = a.example" together as one token when the
    // piece is split at blanks.
    static const QRegularExpression spacedEquals = ecma::regex(QStringLiteral("\\s*=\\s*"));
    static const QRegularExpression blanks = ecma::regex(QStringLiteral("\\s+"));
    std::vector<DkimResult> results;
    QStringList pieces = withoutComments(value).split(u';');
    // split() returns at least one piece even for empty text, so takeFirst() has something to
    // take. Only the first word is compared, which allows a version after it, and it must match
    // whole: "mx.google.com.example" is refused.
    const QStringList id = ecma::trim(pieces.takeFirst()).split(blanks, Qt::SkipEmptyParts);
    if (id.isEmpty() || id.first().toLower() != gmailAuthservId())
        return results;
    for (const QString& piece : pieces) {
        QString normalized = ecma::trim(piece);
        normalized.replace(spacedEquals, QStringLiteral("="));
        const QStringList tokens = normalized.split(blanks, Qt::SkipEmptyParts);
        if (tokens.isEmpty() || !tokens.first().startsWith(QLatin1String("dkim="), Qt::CaseInsensitive))
            continue;
        DkimResult r;
        // Skips the five characters of "dkim=". Every other verdict, such as "fail" or "neutral",
        // counts as not passing.
        r.pass = tokens.first().mid(5).toLower() == u"pass";
        for (const QString& token : tokens.mid(1)) {
            const qsizetype eq = token.indexOf(u'=');
            if (eq < 0)
                continue;
            const QString property = token.left(eq).toLower();
            const QString v = unquoted(token.mid(eq + 1));
            if (property == u"header.d")
                r.domain = v.toLower();
            else if (property == u"header.i")
                r.identityDomain = v.mid(v.lastIndexOf(u'@') + 1).toLower();
            else if (property == u"header.s")
                r.selector = v.toLower();
            else if (property == u"header.b")
                r.signaturePrefix = v;
        }
        results.push_back(r);
    }
    return results;
}

// Decides whether a result speaks about this signature. The domain must agree, by header.d or,
// when that is missing, by header.i; selector and signature prefix narrow the match only when the
// result names them.
bool describes(const DkimResult& r, const DkimSignature& s)
{
    if (s.domain.isEmpty())
        return false;
    if (!r.domain.isEmpty()) {
        if (r.domain != s.domain)
            return false;
    } else if (r.identityDomain.isEmpty() || r.identityDomain != s.identityDomain) {
        return false;
    }
    if (!r.selector.isEmpty() && r.selector != s.selector)
        return false;
    // A result may quote just the beginning of the signature data, hence a prefix test that
    // respects case.
    if (!r.signaturePrefix.isEmpty() && !s.signatureData.startsWith(r.signaturePrefix))
        return false;
    return true;
}

// True when Gmail's own Authentication-Results (the first one: Gmail adds
// its header on top, everything below came with the mail) reports a DKIM
// pass for a signature whose h= covers both list headers. A signature that
// some result of Gmail's also reports as not passing (a copy made to look
// like a good one) does not count.
bool dkimCoversListHeaders(const QStringList& authenticationResults, const QStringList& dkimSignatures,
                           const QHash<QString, QString>& headers)
{
    if (authenticationResults.isEmpty())
        return false;
    const std::vector<DkimResult> results = gmailDkimResults(authenticationResults.first());
    if (results.empty())
        return false;

    // The header map may hold a signature that the list lacks; it is added unless the same text is
    // already there.
    QStringList signatures = dkimSignatures;
    const auto mapped = headers.constFind(QStringLiteral("dkim-signature"));
    if (mapped != headers.constEnd() && !signatures.contains(*mapped))
        signatures << *mapped;
    for (const QString& value : signatures) {
        const DkimSignature s = readSignature(value);
        if (!s.coversListHeaders)
            continue;
        // All results are read before deciding, because a failing one may come after a passing one
        // for the same signature.
        bool passed = false;
        bool failed = false;
        for (const DkimResult& r : results) {
            if (describes(r, s))
                (r.pass ? passed : failed) = true;
        }
        if (passed && !failed)
            return true;
    }
    return false;
}

}  // namespace

std::optional<MailUnsubscribeInfo> parseUnsubscribeInfo(const QStringList& authenticationResults,
                                                        const QStringList& dkimSignatures,
                                                        const QHash<QString, QString>& headers,
                                                        const std::optional<QString>& htmlBody)
{
    // Bracketed links are tried first because an address may contain a comma, at which the
    // fallback below would cut it.
    static const QRegularExpression bracketed = ecma::regex(QStringLiteral("<([^>]+)>"));
    const QString header = headers.value(QStringLiteral("list-unsubscribe"));

    std::vector<QUrl> links;
    for (auto it = bracketed.globalMatch(header); it.hasNext();) {
        if (const std::optional<QUrl> link = parseLink(ecma::trim(it.next().captured(1))))
            links.push_back(*link);
    }
    if (links.empty() && !header.isEmpty()) {
        for (const QString& piece : header.split(u',')) {
            if (const std::optional<QUrl> link = parseLink(ecma::trim(piece)))
                links.push_back(*link);
        }
    }

    std::optional<QUrl> web;
    std::optional<QUrl> mailto;
    // The first link of each kind wins in header order; links that are neither usable web links
    // nor mailto are passed over.
    for (const QUrl& link : links) {
        if (!web && isSafeWebUnsubscribe(link))
            web = link;
        if (!mailto && link.scheme().toLower() == u"mailto")
            mailto = link;
    }

    const bool dkimVerified = dkimCoversListHeaders(authenticationResults, dkimSignatures, headers);
    const QString post = ecma::trim(headers.value(QStringLiteral("list-unsubscribe-post")));
    // The comparison respects case, and web is the header's own link, so a link found in the body
    // cannot lead to a one-click request.
    const bool oneClick = web && post == u"List-Unsubscribe=One-Click" && dkimVerified;

    // The body is parsed only when the header gave no usable web link. A mailto link alone does
    // not prevent that search.
    const std::optional<QUrl> page = web ? web : findBodyUnsubscribeUrl(htmlBody);
    if (!page && !mailto)
        return std::nullopt;

    MailUnsubscribeInfo info;
    if (oneClick) {
        info.oneClickUrl = linkText(*web);
        info.oneClickPost = post;
    }
    if (page)
        info.webUrl = linkText(*page);
    if (mailto)
        info.mailtoUrl = linkText(*mailto);
    info.dkimVerified = dkimVerified;
    return info;
}
