/*
 * Builds a compose draft from a mailto URL. The path and the query are taken in percent-encoded
 * form, cut into pieces and only then decoded, so encoded separators stay inside their values.
 * Address values gather in one list per field and are joined into single lines at the end, while
 * subject and body are plain strings.
 */
#include "models/mailto_draft.h"

#include "platform/app_exception.h"
#include "platform/ecma_regex.h"

#include <QStringList>
#include <QUrl>

namespace {

// Has to run on decoded text: "%0D%0A" turns into a line break only once it is decoded.
QString withoutControls(QString text)
{
    text.removeIf([](QChar c) { return c.unicode() < 0x20; });
    return text;
}

// Form decoding turns "+" into a blank; addresses keep their "+".
QString decodeQueryPart(QByteArray encoded, bool plusIsSpace)
{
    // Must come before percent decoding, or an encoded plus would be lost too: "a+b%2Bc" becomes
    // "a b+c".
    if (plusIsSpace)
        encoded.replace('+', ' ');
    return QUrl::fromPercentEncoding(encoded);
}

bool isAddressParameter(const QString& name)
{
    return name == u"to" || name == u"cc" || name == u"bcc";
}

// Every entry split at ",", pieces trimmed, empty ones dropped, joined with ", ".
QString joinAddresses(const QStringList& entries)
{
    QStringList pieces;
    for (const QString& entry : entries) {
        for (const QString& piece : entry.split(u',')) {
            QString trimmed = ecma::trim(piece);
            if (!trimmed.isEmpty())
                pieces.append(trimmed);
        }
    }
    return pieces.join(QStringLiteral(", "));
}

}  // namespace

ComposeDraft parseMailtoDraft(const QString& text)
{
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid())
        throw FormatException(QStringLiteral("Invalid URL."));
    if (url.scheme().toLower() != u"mailto")
        throw FormatException(QStringLiteral("Expected a mailto URL."));

    QStringList to;
    QStringList cc;
    QStringList bcc;
    QString subject;
    QString body;

    const QString path = withoutControls(QUrl::fromPercentEncoding(url.path(QUrl::FullyEncoded).toUtf8()));
    if (!ecma::trim(path).isEmpty())
        to.append(path);

    const QByteArray query = url.query(QUrl::FullyEncoded).toUtf8();
    for (const QByteArray& pair : query.split('&')) {
        if (pair.isEmpty())
            continue;
        // Only the first "=" separates, so "body=a=b" has the value "a=b"; a pair without one has
        // an empty value.
        const qsizetype eq = pair.indexOf('=');
        const QString name = decodeQueryPart(eq < 0 ? pair : pair.left(eq), true);
        const QByteArray rawValue = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        const QString value = decodeQueryPart(rawValue, !isAddressParameter(name));
        // Repeated address fields add up, whereas a later subject or body replaces the earlier
        // one. The body keeps its line breaks.
        if (name == u"to")
            to.append(withoutControls(value));
        else if (name == u"cc")
            cc.append(withoutControls(value));
        else if (name == u"bcc")
            bcc.append(withoutControls(value));
        else if (name == u"subject")
            subject = withoutControls(value);
        else if (name == u"body")
            body = value;
    }

    ComposeDraft draft;
    draft.to = joinAddresses(to);
    draft.cc = joinAddresses(cc);
    draft.bcc = joinAddresses(bcc);
    draft.subject = subject;
    draft.body = body;
    return draft;
}
