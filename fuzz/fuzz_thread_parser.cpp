// The Gmail thread parser. Input starting with "{" is a thread resource as
// the API returns it. Anything else is raw mail (headers, an empty line, the
// body; multipart parts split on their boundary), turned here into the
// payload Gmail would send, so that the fuzzer reaches headers, addresses,
// charsets, bodies, attachments and invitations without writing JSON. A form
// feed starts the next message of the thread.
#include "fuzz_support.h"

#include "content/gmail_message_parser.h"
#include "platform/app_exception.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

// libFuzzer calls this once before the first input, so the application object made here lives for
// the whole run and each input starts with it in place.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

namespace {

// URL-safe base64 uses "-" and "_" for "+" and "/", and the trailing "=" is dropped. The result is
// pure ASCII, so fromLatin1 loses nothing.
QString b64url(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Looks for `name` only behind a semicolon, so in `text/plain; name="a b.txt"` the leading type is
// never taken for a parameter. The first match wins, and a missing parameter gives an empty
// string. `name` goes into the pattern unescaped, so callers must pass plain words.
QString param(const QString& value, const QString& name)
{
    const QRegularExpression re(QStringLiteral(";\\s*%1\\s*=\\s*(?:\"([^\"]*)\"|([^;\\s]+))").arg(name),
                                QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(value);
    if (!m.hasMatch())
        return {};
    // Group 1 is null only when the quoted form took no part in the match; an empty pair of quotes
    // gives an empty capture that is not null.
    return m.captured(1).isNull() ? m.captured(2) : m.captured(1);
}

// One MIME part as the API's payload object.
QJsonObject part(const QByteArray& raw, int depth, int& counter)
{
    qsizetype split = raw.indexOf("\n\n");
    qsizetype skip = 2;
    // Whichever empty line comes first ends the headers. In "A: b\r\n\r\nx\n\ny" the CRLF pair is
    // at 4 and the LF pair at 9, so the body starts at 8 with "x".
    if (const qsizetype crlf = raw.indexOf("\r\n\r\n"); crlf >= 0 && (split < 0 || crlf < split)) {
        split = crlf;
        skip = 4;
    }
    // Without an empty line the whole input counts as headers and the body is empty.
    const QByteArray head = split < 0 ? raw : raw.left(split);
    QByteArray body = split < 0 ? QByteArray() : raw.mid(split + skip);

    QJsonArray headers;
    QString contentType;
    QString disposition;
    QString encoding;
    for (const QByteArray& line : head.split('\n')) {
        const QString text = QString::fromUtf8(line).remove(u'\r');
        // A folded line keeps its leading white space when joined. QJsonArray::last() const
        // returns a copy, so the changed object has to be put back with replace().
        if ((text.startsWith(u' ') || text.startsWith(u'\t')) && !headers.isEmpty()) {
            QJsonObject last = headers.last().toObject();
            last.insert(QStringLiteral("value"), last.value(QStringLiteral("value")).toString() + text);
            headers.replace(headers.size() - 1, last);
            continue;
        }
        const qsizetype colon = text.indexOf(u':');
        // Drops lines with no colon and lines with nothing before it, the empty ones included.
        if (colon <= 0)
            continue;
        headers.append(QJsonObject{{QStringLiteral("name"), text.left(colon)},
                                   {QStringLiteral("value"), text.mid(colon + 1).trimmed()}});
    }
    // Runs after the loop above so that folded values are complete. When a name is repeated, the
    // last one counts.
    for (const QJsonValue& h : headers) {
        const QString name = h[QStringLiteral("name")].toString().toLower();
        const QString value = h[QStringLiteral("value")].toString();
        if (name == u"content-type")
            contentType = value;
        else if (name == u"content-disposition")
            disposition = value;
        else if (name == u"content-transfer-encoding")
            encoding = value.trimmed().toLower();
    }
    // "Text/HTML; charset=utf-8" becomes "text/html"; the comparison with "multipart/" below
    // relies on the lower case.
    QString mimeType = contentType.section(u';', 0, 0).trimmed().toLower();
    if (mimeType.isEmpty())
        mimeType = QStringLiteral("text/plain");
    QString filename = param(disposition, QStringLiteral("filename"));
    if (filename.isEmpty())
        filename = param(contentType, QStringLiteral("name"));

    // The number is taken before the children are parsed, so the root is part 0 and its first
    // child part 1.
    QJsonObject out{{QStringLiteral("partId"), QString::number(counter++)},
                    {QStringLiteral("mimeType"), mimeType},
                    {QStringLiteral("filename"), filename},
                    {QStringLiteral("headers"), headers}};

    const QString boundary = param(contentType, QStringLiteral("boundary"));
    // Depths 0 to 7 may split, which bounds the recursion. A deeper multipart, or one without a
    // boundary, is treated as a leaf and keeps its body unsplit.
    if (mimeType.startsWith(u"multipart/") && !boundary.isEmpty() && depth < 8) {
        const QByteArray delimiter = "--" + boundary.toUtf8();
        QJsonArray children;
        QList<QByteArray> pieces;
        qsizetype from = body.indexOf(delimiter);
        // `from` sits on a delimiter at each turn. Text before the first one is dropped, "--"
        // right after one ends the list, and a missing next delimiter lets the piece run to the
        // end of the body and stops the loop with -1.
        while (from >= 0 && pieces.size() < 64) {
            const qsizetype start = from + delimiter.size();
            if (body.mid(start, 2) == "--")
                break;
            const qsizetype next = body.indexOf(delimiter, start);
            QByteArray piece = body.mid(start, next < 0 ? -1 : next - start);
            while (piece.startsWith('\r') || piece.startsWith('\n'))
                piece.remove(0, 1);
            pieces.append(piece);
            from = next;
        }
        // `counter` is shared by reference, so part numbers stay unique across all levels of one
        // message.
        for (const QByteArray& piece : pieces)
            children.append(part(piece, depth + 1, counter));
        out.insert(QStringLiteral("body"), QJsonObject{{QStringLiteral("size"), 0}});
        out.insert(QStringLiteral("parts"), children);
        return out;
    }

    // Decoded here so that `size` is the real length and the data is encoded only once: "aGk="
    // becomes "hi", size 2, data "aGk". Other transfer encodings pass through as they are.
    if (encoding == u"base64")
        body = QByteArray::fromBase64(body);
    QJsonObject bodyJson{{QStringLiteral("size"), body.size()}};
    // `counter` has already moved past this part, and its parity picks between the two forms of
    // attachment. A named part 1 sees 2 and gets only the id "att2"; a named part 2 sees 3 and
    // carries its bytes inline.
    if (!filename.isEmpty() && counter % 2 == 0)
        bodyJson.insert(QStringLiteral("attachmentId"), QStringLiteral("att%1").arg(counter));
    else if (!body.isEmpty())
        bodyJson.insert(QStringLiteral("data"), b64url(body));
    out.insert(QStringLiteral("body"), bodyJson);
    return out;
}

QJsonObject threadFromRaw(const QByteArray& raw)
{
    QJsonArray messages;
    int index = 0;
    // Splitting empty input still yields one empty piece, so the thread has at least one message;
    // the check below caps it at eight.
    for (const QByteArray& mail : raw.split('\f')) {
        if (index == 8)
            break;
        // Starts again for each mail, so part numbers are unique only within a message.
        int counter = 0;
        const QJsonObject payload = part(mail, 0, counter);
        // The dates are decimal strings 60000 apart, which keeps the messages in order: message 2
        // gets 1772438520000.
        messages.append(QJsonObject{
            {QStringLiteral("id"), QStringLiteral("m%1").arg(index)},
            {QStringLiteral("threadId"), QStringLiteral("t1")},
            {QStringLiteral("labelIds"), QJsonArray{QStringLiteral("INBOX"), QStringLiteral("UNREAD")}},
            {QStringLiteral("internalDate"), QString::number(1772438400000LL + index * 60000)},
            {QStringLiteral("snippet"), QString::fromUtf8(mail.right(120))},
            {QStringLiteral("payload"), payload}});
        ++index;
    }
    return QJsonObject{{QStringLiteral("id"), QStringLiteral("t1")},
                       {QStringLiteral("historyId"), QStringLiteral("100")},
                       {QStringLiteral("messages"), messages}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray raw = fuzz::bytes(data, size);
    QJsonObject thread;
    if (raw.startsWith('{')) {
        const QJsonDocument doc = QJsonDocument::fromJson(raw);
        // Broken JSON or a top-level array ends the run here, without a call to the parser.
        if (!doc.isObject())
            return 0;
        thread = doc.object();
    } else {
        thread = threadFromRaw(raw);
    }
    const GmailMessageParser::TagColors colors{0xffb4a0e6, 0xfff5c8a0, 0xffa0c8f5};
    // Only AppException counts as an answer. Another exception type leaves the function and is
    // reported as a crash.
    try {
        const MailThreadPtr parsed = GmailMessageParser::parseThread(
            QStringLiteral("t1"), QStringLiteral("ada@example.com"), thread, colors, Timestamp::local(2026, 3, 2, 9));
        (void)parsed;
    } catch (const AppException&) {
        // An empty thread or a message without a payload: the documented answer.
    }
    return 0;
}
