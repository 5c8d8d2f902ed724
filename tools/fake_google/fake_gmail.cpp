/*
 * Serves a Gmail API from mail held in memory. addMessage parses a raw mail into a tree of parts,
 * files it in a thread and gives it a history id; the request handlers render that stored state as
 * JSON. A handler first lets caller check the token and the user in the path, then takes the
 * account's Mailbox, which is created on first use. The list handlers have the q text parsed by
 * QueryParser, test the resulting tree on the stored messages and cut a page out of the sorted
 * ids. Most replies pass through answer, which reduces them to the requested fields.
 */
#include "fake_gmail.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimeZone>

#include <algorithm>
#include <functional>

namespace {

QString str(const char* text) { return QString::fromLatin1(text); }

// Query values as a form decodes them ("+" is a blank), the way Google reads them.
QStringList queryValues(const FakeRequest& request, const QString& key)
{
    // A key may be repeated, as labelIds is for several labels, so each occurrence gives one
    // entry. Values are fetched fully encoded so that a plus meaning a blank can still be told
    // from %2B.
    QStringList values;
    for (const QString& raw : request.query.allQueryItemValues(key, QUrl::FullyEncoded)) {
        QByteArray bytes = raw.toLatin1();
        bytes.replace('+', ' ');
        values.append(QString::fromUtf8(QByteArray::fromPercentEncoding(bytes)));
    }
    return values;
}

// A missing parameter and an empty one both give an empty string. Where the difference matters,
// the callers ask hasQueryItem first.
QString queryValue(const FakeRequest& request, const QString& key) { return queryValues(request, key).value(0); }

// --------------------------------------------------------------- MIME reading

struct RawHeader
{
    QString name;
    QString value;
};

// Tries the named charset and falls back to UTF-8 when there is no name, when the decoder does not
// know it, or when the bytes do not fit it. A mislabelled mail thus still gives text.
QString decodeCharset(const QByteArray& bytes, const QString& charset)
{
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.toLatin1().constData());
        if (decoder.isValid()) {
            const QString text = decoder.decode(bytes);
            if (!decoder.hasError())
                return text;
        }
    }
    return QString::fromUtf8(bytes);
}

// Used for bodies and for the Q form of encoded words. Only the latter writes a blank as an
// underscore, so the flag keeps real underscores in bodies.
QByteArray decodeQuotedPrintable(const QByteArray& in, bool underscoreIsSpace)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        if (c == '=' && i + 1 < in.size()) {
            // An equals sign at the end of a line is a soft break: it and the line ending vanish,
            // joining the two lines. Both LF and CRLF are handled.
            if (in.at(i + 1) == '\n') {
                ++i;
                continue;
            }
            if (in.at(i + 1) == '\r' && i + 2 < in.size() && in.at(i + 2) == '\n') {
                i += 2;
                continue;
            }
            if (i + 2 < in.size()) {
                bool ok = false;
                // Two hex digits give one byte, not one character: "=C3=A9" becomes the bytes C3
                // A9, which the charset step later turns into é.
                const int value = in.mid(i + 1, 2).toInt(&ok, 16);
                if (ok) {
                    out.append(char(value));
                    i += 2;
                    continue;
                }
            }
        }
        // Also reached by an equals sign that starts no escape, which is kept as it stands, as in
        // "a=zz".
        out.append(underscoreIsSpace && c == '_' ? ' ' : c);
    }
    return out;
}

// "=?charset?B|Q?text?=" words of a header value.
QString decodeEncodedWords(const QString& value)
{
    // The last group swallows blanks between two encoded words, because they only separate the
    // pieces: "=?UTF-8?Q?a?= =?UTF-8?Q?b?=" reads as "ab". Blanks before ordinary text are not
    // matched and stay.
    static const QRegularExpression word(str("=\\?([^?]+)\\?([BbQq])\\?([^?]*)\\?=(\\s+(?==\\?))?"));
    QString out;
    qsizetype last = 0;
    auto it = word.globalMatch(value);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Copies the plain text between the previous word and this one; without any encoded word
        // the loop is skipped and the value returns unchanged.
        out += value.mid(last, m.capturedStart() - last);
        QString charset = m.captured(1);
        const qsizetype star = charset.indexOf(u'*');  // RFC 2231 language suffix
        // "utf-8*en" becomes "utf-8", since the decoder lookup needs the bare charset name.
        if (star >= 0)
            charset.truncate(star);
        const QByteArray text = m.captured(3).toLatin1();
        const QByteArray bytes = m.captured(2).compare(str("B"), Qt::CaseInsensitive) == 0
                                     ? QByteArray::fromBase64(text)
                                     : decodeQuotedPrintable(text, true);
        out += decodeCharset(bytes, charset);
        last = m.capturedEnd();
    }
    out += value.mid(last);
    return out;
}

// Headers of one entity, unfolded, and the offset where its body starts.
QList<RawHeader> readHeaders(const QByteArray& entity, qsizetype* bodyStart)
{
    QList<RawHeader> headers;
    qsizetype pos = 0;
    QByteArray current;
    // Ends the header collected in current. It runs only once the next line is known not to
    // continue it. A line without a colon, or with nothing before it, is dropped.
    auto flush = [&]() {
        if (current.isEmpty())
            return;
        const qsizetype colon = current.indexOf(':');
        if (colon > 0) {
            const QString name = QString::fromLatin1(current.left(colon)).trimmed();
            // Header bytes beyond ASCII are taken as UTF-8, as Gmail shows them.
            const QString value = QString::fromUtf8(current.mid(colon + 1)).trimmed();
            headers.append({name, value});
        }
        current.clear();
    };
    while (pos < entity.size()) {
        // The last line may lack a line feed; the end of the data then closes it.
        qsizetype end = entity.indexOf('\n', pos);
        if (end < 0)
            end = entity.size();
        QByteArray line = entity.mid(pos, end - pos);
        if (line.endsWith('\r'))
            line.chop(1);
        // For such an unfinished last line pos goes one past the data, which is why the body start
        // is limited to the size.
        pos = end + 1;
        // The first empty line separates headers from the body, so colons in the body are not
        // taken for headers.
        if (line.isEmpty()) {
            flush();
            *bodyStart = std::min(pos, entity.size());
            return headers;
        }
        // A line starting with a blank or tab continues the header before it. "Subject: a"
        // followed by "   b" becomes "Subject: a b".
        if ((line.startsWith(' ') || line.startsWith('\t')) && !current.isEmpty()) {
            current.append(' ');
            current.append(line.trimmed());
        } else {
            flush();
            current = line;
        }
    }
    // There was no empty line, so the whole entity is headers and its body is empty.
    flush();
    *bodyStart = entity.size();
    return headers;
}

// Names are compared without regard to case and the first match wins. A missing header gives an
// empty string, which callers read as "not set".
QString headerValue(const QList<RawHeader>& headers, const QString& name)
{
    for (const RawHeader& h : headers) {
        if (h.name.compare(name, Qt::CaseInsensitive) == 0)
            return h.value;
    }
    return {};
}

// The value before the first ";" (lower-cased) and the parameters after it.
QString mainValue(const QString& value) { return value.section(u';', 0, 0).trimmed().toLower(); }

// Returns the decoded parameter, or an empty string when it is absent. The key is escaped before
// it enters the pattern and has to follow a semicolon, so "name" does not match inside "filename".
QString parameter(const QString& value, const QString& key)
{
    // key="quoted" | key=token | key*=charset''percent-encoded
    const QRegularExpression re(str(";\\s*") + QRegularExpression::escape(key)
                                    + str("(\\*)?\\s*=\\s*(?:\"((?:[^\"\\\\]|\\\\.)*)\"|([^;\\s]+))"),
                                QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(value);
    if (!m.hasMatch())
        return {};
    // An unmatched group is null while a matched empty one is not, so name="" stays an empty value
    // and does not fall over to the unquoted form.
    QString v = m.captured(2).isNull() ? m.captured(3) : m.captured(2);
    v.replace(str("\\\""), str("\""));
    // The starred form carries its charset: UTF-8''na%C3%AFve.txt is cut at its two apostrophes,
    // the part after the second is percent-decoded, and the result is read as UTF-8, giving
    // naïve.txt. Without two apostrophes the value is handled as a plain one.
    if (!m.captured(1).isEmpty()) {
        const qsizetype first = v.indexOf(u'\'');
        const qsizetype second = first >= 0 ? v.indexOf(u'\'', first + 1) : -1;
        if (second > first)
            return decodeCharset(QByteArray::fromPercentEncoding(v.mid(second + 1).toLatin1()), v.left(first));
    }
    // Many mailers put encoded words into ordinary parameters, so those are decoded as well.
    return decodeEncodedWords(v);
}

// Turns a body into its real bytes. Encodings such as 7bit and 8bit, a missing one and an unknown
// one leave the body untouched.
QByteArray decodeTransfer(const QByteArray& body, const QString& encoding)
{
    const QString e = encoding.trimmed().toLower();
    if (e == QLatin1String("base64")) {
        QByteArray compact = body;
        compact.replace("\r", "").replace("\n", "").replace(" ", "");
        return QByteArray::fromBase64(compact);
    }
    if (e == QLatin1String("quoted-printable"))
        return decodeQuotedPrintable(body, false);
    return body;
}

// Goes through the body line by line and cuts it at the delimiter lines. Here start is where the
// current piece begins; it stays -1 until the first delimiter, so the text before that belongs to
// no piece.
QList<QByteArray> splitMultipart(const QByteArray& body, const QByteArray& boundary)
{
    QList<QByteArray> pieces;
    const QByteArray delimiter = "--" + boundary;
    qsizetype pos = 0;
    qsizetype start = -1;
    while (pos <= body.size()) {
        qsizetype end = body.indexOf('\n', pos);
        if (end < 0)
            end = body.size();
        QByteArray line = body.mid(pos, end - pos);
        if (line.endsWith('\r'))
            line.chop(1);
        // Trimming accepts delimiter lines with padding after the boundary.
        const QByteArray trimmed = line.trimmed();
        if (trimmed == delimiter || trimmed == delimiter + "--") {
            if (start >= 0) {
                qsizetype stop = pos;
                // The line break before a delimiter belongs to the delimiter.
                if (stop > start && body.at(stop - 1) == '\n')
                    --stop;
                if (stop > start && body.at(stop - 1) == '\r')
                    --stop;
                pieces.append(body.mid(start, stop - start));
            }
            // The closing delimiter ends the work, and what follows it is ignored. The second test
            // keeps a boundary that itself ends in "--" from looking like a closing line at its
            // first use.
            if (trimmed.endsWith("--") && trimmed != delimiter)
                return pieces;
            // The next piece begins on the line after the delimiter.
            start = end + 1;
        }
        pos = end + 1;
    }
    // A mail cut off before its closing delimiter still yields its last piece, up to the end of
    // the data.
    if (start >= 0 && start < body.size())
        pieces.append(body.mid(start));
    return pieces;
}

QString gmailBase64(const QByteArray& data)
{
    // Uses the URL alphabet, with "-" and "_" in place of "+" and "/", and keeps the "=" padding.
    // A client has to decode it with the same alphabet.
    return QString::fromLatin1(data.toBase64(QByteArray::Base64UrlEncoding));
}

// Gmail's "resultSizeEstimate" is an estimate, not the count, and need not be
// 0 for a result without any entry: the stand-in's is one more than it found.
int sizeEstimate(qsizetype found) { return int(found) + 1; }

// Gmail keeps each header's name as the mail wrote it and does not say how
// "metadataHeaders" matches it: the stand-in takes the strictest reading,
// the name exactly as written.
QJsonArray headersJson(const QList<QPair<QString, QString>>& headers, const QStringList& only)
{
    QJsonArray out;
    for (const auto& [name, value] : headers) {
        // An empty list means no filter, so all headers are given.
        if (!only.isEmpty() && !only.contains(name))
            continue;
        out.append(QJsonObject{{str("name"), name}, {str("value"), value}});
    }
    return out;
}

QJsonObject partJson(const FakeGmail::Part& part)
{
    // The body takes one of three shapes. A part with an attachment id gives that id and its size,
    // and the bytes must be fetched separately. A leaf with data carries it inline. A container or
    // an empty leaf has just a size, which is 0.
    QJsonObject body{{str("size"), part.data.size()}};
    if (!part.attachmentId.isEmpty())
        body = QJsonObject{{str("attachmentId"), part.attachmentId}, {str("size"), part.data.size()}};
    else if (part.parts.empty() && !part.data.isEmpty())
        body.insert(str("data"), gmailBase64(part.data));
    QJsonObject json{{str("partId"), part.partId},
                     {str("mimeType"), part.mimeType},
                     {str("filename"), part.filename},
                     {str("headers"), headersJson(part.headers, {})},
                     {str("body"), body}};
    // Leaves get no "parts" key at all; children are rendered by the same function, so the JSON
    // nests as deeply as the mail.
    if (!part.parts.empty()) {
        QJsonArray children;
        for (const FakeGmail::Part& child : part.parts)
            children.append(partJson(child));
        json.insert(str("parts"), children);
    }
    return json;
}

QString headerOf(const FakeGmail::Part& part, const QString& name)
{
    for (const auto& [n, v] : part.headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

// Empty when the part names no charset, which makes decodeCharset read the bytes as UTF-8.
QString partCharset(const FakeGmail::Part& part)
{
    return parameter(headerOf(part, str("Content-Type")), str("charset"));
}

// The subject without leading "Re:", "Fw:" and "Fwd:" prefixes, lower-cased.
QString baseSubject(const QString& subject)
{
    static const QRegularExpression prefix(str("^\\s*(?:re|fwd?)\\s*:"), QRegularExpression::CaseInsensitiveOption);
    QString s = subject;
    // One prefix is removed per round until none is left at the start: "Re: Fwd: Dinner" becomes "
    // Fwd: Dinner", then " Dinner", and finally "dinner".
    for (QRegularExpressionMatch m = prefix.match(s); m.hasMatch(); m = prefix.match(s))
        s.remove(0, m.capturedLength());
    return s.trimmed().toLower();
}

// Whether a new message answers the thread the way Gmail requires to file it there.
bool answersThread(FakeGmail::Mailbox& box, const FakeGmail::Thread& thread, const FakeGmail::Part& payload)
{
    // Both headers have to be present, but their contents are not compared with the thread's
    // message ids.
    if (headerOf(payload, str("In-Reply-To")).trimmed().isEmpty()
        || headerOf(payload, str("References")).trimmed().isEmpty())
        return false;
    // The subject is measured against the first message of the thread, so a later change of
    // subject inside the thread does not move the yardstick. A thread without a stored first
    // message accepts no reply.
    const FakeGmail::Message* first = thread.messageIds.isEmpty() ? nullptr : box.message(thread.messageIds.first());
    return first
           && baseSubject(headerOf(first->payload, str("Subject"))) == baseSubject(headerOf(payload, str("Subject")));
}

// Decoded text of the first leaf of `type` (depth first).
std::optional<QString> firstText(const FakeGmail::Part& part, const QString& type)
{
    // A text part with a filename is an attachment and is passed over, so an attached notes.txt
    // does not become the message's text.
    if (part.parts.empty()) {
        if (part.mimeType == type && part.filename.isEmpty())
            return decodeCharset(part.data, partCharset(part));
        return std::nullopt;
    }
    for (const FakeGmail::Part& child : part.parts) {
        if (auto text = firstText(child, type))
            return text;
    }
    return std::nullopt;
}

// Gmail's snippet: about 200 characters of the text, with HTML's special
// characters escaped.
QString snippetOf(const FakeGmail::Part& payload)
{
    // Plain text is preferred; HTML is used only when there is no plain part. A mail with neither
    // has an empty snippet.
    QString text;
    if (auto plain = firstText(payload, str("text/plain"))) {
        text = *plain;
    } else if (auto html = firstText(payload, str("text/html"))) {
        // Removes these elements together with their contents before the tags go; otherwise style
        // rules and scripts would show up as text. The \1 makes the closing tag match the opening
        // one.
        static const QRegularExpression hidden(str("<(style|script|head)\\b.*?</\\1\\s*>"),
                                               QRegularExpression::CaseInsensitiveOption
                                                   | QRegularExpression::DotMatchesEverythingOption);
        static const QRegularExpression tags(str("<[^>]*>"));
        text = html->remove(hidden).remove(tags);
        // The ampersand comes last so that its result is not decoded again: "&amp;nbsp;" stays the
        // visible text "&nbsp;" and does not turn into a blank.
        text.replace(str("&nbsp;"), str(" ")).replace(str("&amp;"), str("&"));
    }
    // The cut is made before escaping so that no entity is split. The escaped snippet can
    // therefore be longer than 200 characters.
    text = text.simplified().left(200);
    return text.toHtmlEscaped().replace(u'\'', str("&#39;"));
}

// Every decoded text of the part tree, for word searches.
void collectText(const FakeGmail::Part& part, QString& out)
{
    // Unlike firstText this takes each unnamed text part, so a search sees both the plain and the
    // HTML version. HTML goes in with its tags. The line feed keeps the last word of one part from
    // joining the first of the next.
    if (part.parts.empty()) {
        if (part.mimeType.startsWith(str("text/")) && part.filename.isEmpty())
            out += decodeCharset(part.data, partCharset(part)) + u'\n';
        return;
    }
    for (const FakeGmail::Part& child : part.parts)
        collectText(child, out);
}

void collectFilenames(const FakeGmail::Part& part, QStringList& out)
{
    // Containers are asked as well as leaves, since readPart gives a filename to either kind.
    if (!part.filename.isEmpty())
        out.append(part.filename);
    for (const FakeGmail::Part& child : part.parts)
        collectFilenames(child, out);
}

// -------------------------------------------------------- partial responses

struct FieldNode
{
    std::map<QString, FieldNode> children;  // empty: the whole value
};

// Parses "a,b(c,d),e/f" into a tree.
void parseFields(const QString& text, qsizetype& pos, FieldNode& into)
{
    // Collects characters until a separator shows what they belong to. For
    // "id,messages(id,payload/headers)" the comma files "id", the bracket parses the inner list
    // into its own tree, and the result becomes the children of "messages".
    QString name;
    // Files the pending name together with its children. An empty name, as after a closing
    // bracket, adds nothing.
    auto add = [&](FieldNode child) {
        const QStringList path = name.trimmed().split(u'/', Qt::SkipEmptyParts);
        name.clear();
        if (path.isEmpty())
            return;
        // Each step of a path creates its node if needed, so "e/f" is the same as "e(f)". The
        // children are hung on the last step only.
        FieldNode* node = &into;
        for (qsizetype i = 0; i < path.size(); ++i) {
            node = &node->children[path.at(i)];
            if (i + 1 == path.size()) {
                // Children are added to those already there, so "a(b),a(c)" selects both b and c.
                for (auto& [k, v] : child.children)
                    node->children[k] = v;
            }
        }
    };
    while (pos < text.size()) {
        const QChar c = text.at(pos++);
        if (c == u',') {
            add({});
        } else if (c == u'(') {
            FieldNode child;
            // The position is shared with the nested call, which returns just behind its closing
            // bracket.
            parseFields(text, pos, child);
            add(std::move(child));
            if (pos < text.size() && text.at(pos) == u',')
                ++pos;
        } else if (c == u')') {
            add({});
            return;
        } else {
            name += c;
        }
    }
    // The last name has no comma after it and would be lost without this. An unclosed bracket is
    // completed here too.
    add({});
}

// Copies only what the mask names. A node without children is the end of a path and keeps its
// whole value.
QJsonValue applyFields(const QJsonValue& value, const FieldNode& node)
{
    if (node.children.empty())
        return value;
    // A mask passes through arrays to their items: messages(id) keeps the id of each message in
    // the list.
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue& item : value.toArray())
            out.append(applyFields(item, node));
        return out;
    }
    if (!value.isObject())
        return value;
    const QJsonObject object = value.toObject();
    QJsonObject out;
    for (const auto& [key, child] : node.children) {
        // A field the object does not have is left out silently, so a mistyped mask gives a
        // smaller reply and no error.
        if (object.contains(key))
            out.insert(key, applyFields(object.value(key), child));
    }
    return out;
}

// ------------------------------------------------------------------ search

// A search as Gmail reads it: terms joined by blanks (all must hold), by OR
// or in "{a b}" (one must), grouped in brackets, "-" before any of them.
// An operator before a group applies to each of its words:
// "subject:(dinner movie)" is "subject:dinner subject:movie".
struct QueryNode
{
    enum class Kind { all, any, term };
    Kind kind = Kind::term;
    bool negated = false;
    QString key;    // term: the operator, lower-case; empty for a free word
    QString value;  // term: a word, or a quoted phrase
    std::vector<QueryNode> children;
};

class QueryParser
{
public:
    explicit QueryParser(const QString& text) : m_text(text) {}

    // The null character stands for "no closing bracket", so the outermost sequence runs to the
    // end of the text.
    QueryNode parse() { return sequence(QString(), QChar(), QueryNode::Kind::all); }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    QChar peek() const { return atEnd() ? QChar() : m_text.at(m_pos); }
    void skipSpace()
    {
        while (!atEnd() && peek().isSpace())
            ++m_pos;
    }
    static bool isBreak(QChar c)
    {
        // Colons and dashes are not breaks, so "follow-up" stays one word and a value may contain
        // colons.
        return c.isSpace() || c == u'(' || c == u')' || c == u'{' || c == u'}' || c == u'"';
    }
    // Restricts what may stand before the colon, so that a word such as "a.b:c" is taken as one
    // free word.
    static bool isOperatorName(QStringView name)
    {
        for (QChar c : name) {
            if (!c.isLetterOrNumber() && c != u'_')
                return false;
        }
        return !name.isEmpty();
    }
    // The upper-case word OR as a whole word at the current place.
    bool atOr() const
    {
        // Needs a break or the end after the two letters, so "ORDER" is an ordinary word;
        // lower-case "or" is one too.
        return m_text.mid(m_pos, 2) == QLatin1String("OR") && (m_pos + 2 >= m_text.size() || isBreak(m_text.at(m_pos + 2)));
    }

    // Terms up to `close` (or the end of the text).
    QueryNode sequence(const QString& key, QChar close, QueryNode::Kind kind)
    {
        QueryNode node;
        node.kind = kind;
        for (;;) {
            skipSpace();
            if (atEnd())
                break;
            // The expected bracket is tested before the stray ones below, since it would match
            // that test as well.
            if (peek() == close) {
                ++m_pos;
                break;
            }
            if (peek() == u')' || peek() == u'}') {  // a bracket closing nothing
                ++m_pos;
                continue;
            }
            // No term is no reason to stop: an AND has been consumed by then, and a bracket in the
            // way is dealt with at the top of the next round. The position therefore moves on and
            // the loop ends.
            if (std::optional<QueryNode> one = alternatives(key, close))
                node.children.push_back(std::move(*one));
        }
        return node;
    }

    // One term, or several joined by OR (which binds closer than a blank).
    std::optional<QueryNode> alternatives(const QString& key, QChar close)
    {
        // For "a OR b c" this reads a, sees OR and reads b, then stops at c. The caller gets one
        // node for "a or b" and requires c beside it.
        std::optional<QueryNode> first = unary(key);
        QueryNode any;
        any.kind = QueryNode::Kind::any;
        for (;;) {
            const qsizetype mark = m_pos;
            skipSpace();
            if (!atOr()) {
                // Goes back to before the blanks, leaving them to the caller.
                m_pos = mark;
                break;
            }
            m_pos += 2;
            skipSpace();
            // An OR with nothing behind it is dropped, so "a OR" means just a.
            if (atEnd() || peek() == close)
                break;
            std::optional<QueryNode> next = unary(key);
            if (!next)
                break;
            // The first term moves into the group only when a second one exists; a lone term is
            // returned without a wrapper.
            if (any.children.empty() && first)
                any.children.push_back(std::move(*first));
            any.children.push_back(std::move(*next));
        }
        if (any.children.empty())
            return first;
        return any;
    }

    std::optional<QueryNode> unary(const QString& key)
    {
        bool negated = false;
        // A dash negates only when something follows it directly. In "a - b" the dash is a word of
        // its own, and inside "follow-up" it is never looked at here.
        if (peek() == u'-' && m_pos + 1 < m_text.size() && !m_text.at(m_pos + 1).isSpace()) {
            negated = true;
            ++m_pos;
        }
        std::optional<QueryNode> node = primary(key);
        // The mark is put on the node and takes effect when the parent node is evaluated in
        // matches, so it works for words, phrases and groups alike.
        if (node && negated)
            node->negated = !node->negated;
        return node;
    }

    std::optional<QueryNode> primary(const QString& key)
    {
        // Brackets and quotes come first because they are breaks and would leave the word loop
        // below with an empty word.
        if (std::optional<QueryNode> group = groupOrPhrase(key))
            return group;
        if (atEnd() || peek() == u')' || peek() == u'}')
            return std::nullopt;
        const qsizetype start = m_pos;
        while (!atEnd() && !isBreak(peek())) {
            // The first colon after a valid operator name splits the term. The name is
            // lower-cased, so From:ann and from:ann are the same.
            if (peek() == u':' && isOperatorName(QStringView(m_text).mid(start, m_pos - start))) {
                const QString op = m_text.mid(start, m_pos - start).toLower();
                ++m_pos;
                // Handing the operator down as the key is what makes subject:(dinner movie) test
                // both words against the subject; subject:"dinner at six" takes the same path.
                if (std::optional<QueryNode> group = groupOrPhrase(op))
                    return group;
                const qsizetype valueStart = m_pos;
                // The value ends at a break and not at a colon, so after:x:y has the value "x:y".
                while (!atEnd() && !isBreak(peek()))
                    ++m_pos;
                if (m_pos == valueStart)  // "op:" alone is a word
                    return term(key, op + u':');
                return term(op, m_text.mid(valueStart, m_pos - valueStart));
            }
            ++m_pos;
        }
        const QString word = m_text.mid(start, m_pos - start);
        // Terms side by side are required together anyway, so an upper-case AND adds nothing and
        // is skipped.
        if (word == QLatin1String("AND"))
            return std::nullopt;
        return term(key, word);
    }

    // "(...)", "{...}" or a quoted phrase at the current place, under `key`.
    std::optional<QueryNode> groupOrPhrase(const QString& key)
    {
        if (peek() == u'(') {
            ++m_pos;
            return sequence(key, u')', QueryNode::Kind::all);
        }
        if (peek() == u'{') {
            ++m_pos;
            return sequence(key, u'}', QueryNode::Kind::any);
        }
        if (peek() == u'"') {
            ++m_pos;
            // A phrase without a closing quote runs to the end of the text. Blanks inside are
            // reduced to single ones, the form in which matches compares phrases.
            const qsizetype close = m_text.indexOf(u'"', m_pos);
            const qsizetype end = close < 0 ? m_text.size() : close;
            const QString phrase = m_text.mid(m_pos, end - m_pos).simplified();
            m_pos = std::min(end + 1, m_text.size());
            // An empty phrase becomes a group without children, which holds for any mail.
            // Returning nothing would tell primary that no quote was there and let it read on.
            if (phrase.isEmpty())
                return QueryNode{QueryNode::Kind::all, false, {}, {}, {}};
            return term(key, phrase);
        }
        return std::nullopt;
    }

    static QueryNode term(const QString& key, const QString& value)
    {
        QueryNode node;
        node.key = key;
        node.value = value;
        return node;
    }

    // Only a reference is kept, so the text must outlive the parser. matches fulfils this by
    // parsing its own query argument within one expression.
    const QString& m_text;
    qsizetype m_pos = 0;
};

// The instant of a before:/after: date in ms: seconds since the epoch, or a
// day (y/m/d, y-m-d or m/d/y) from its midnight in `zone`.
std::optional<qint64> searchInstant(const QString& value, const QTimeZone& zone)
{
    static const QRegularExpression seconds(str("^\\d+$"));
    // The \2 demands the same separator twice: 2026/03/02 and 2026-03-02 are dates, 2026/03-02 is
    // not.
    static const QRegularExpression ymd(str("^(\\d{4})([/-])(\\d{1,2})\\2(\\d{1,2})$"));
    static const QRegularExpression mdy(str("^(\\d{1,2})/(\\d{1,2})/(\\d{4})$"));
    QDate date;
    if (const QRegularExpressionMatch m = ymd.match(value); m.hasMatch())
        date = QDate(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
    else if (const QRegularExpressionMatch m = mdy.match(value); m.hasMatch())
        date = QDate(m.captured(3).toInt(), m.captured(1).toInt(), m.captured(2).toInt());
    else if (seconds.match(value).hasMatch() && value.size() <= 12)
        return value.toLongLong() * 1000;
    // Catches text in no known form as well as impossible days such as 2026/02/30. The caller then
    // searches for the term as text.
    if (!date.isValid())
        return std::nullopt;
    return QDateTime(date, QTime(0, 0), zone).toMSecsSinceEpoch();
}

// The instant of older_than:/newer_than: ("3d", "2m", "1y") before `now`, in ms.
std::optional<qint64> searchAgo(const QString& value, const QDateTime& now)
{
    static const QRegularExpression period(str("^(\\d{1,5})([dmy])$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = period.match(value);
    if (!m.hasMatch())
        return std::nullopt;
    const int n = m.captured(1).toInt();
    const QChar unit = m.captured(2).at(0).toLower();
    // Months and years are calendar steps and not fixed numbers of days: one month before 31 March
    // is the last day of February.
    const QDateTime then = unit == u'd' ? now.addDays(-n) : unit == u'm' ? now.addMonths(-n) : now.addYears(-n);
    return then.toMSecsSinceEpoch();
}

// The size of larger:/smaller: ("10M", "500K", bytes) in bytes.
std::optional<qint64> searchSize(const QString& value)
{
    static const QRegularExpression size(str("^(\\d{1,9})([km]?)$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = size.match(value);
    if (!m.hasMatch())
        return std::nullopt;
    const QString unit = m.captured(2).toLower();
    // 10M is 10 * 1024 * 1024 = 10485760 bytes. Nine digits times a mebibyte stay well inside 64
    // bits.
    return m.captured(1).toLongLong() * (unit == u"m" ? 1024 * 1024 : unit == u"k" ? 1024 : 1);
}

// Several words lead to one label, such as draft and drafts. An unknown word gives an empty
// string, which sends the search on to the account's own labels.
QString systemLabelFor(const QString& word)
{
    static const std::map<QString, QString> names{
        {str("inbox"), str("INBOX")},   {str("sent"), str("SENT")},           {str("drafts"), str("DRAFT")},
        {str("draft"), str("DRAFT")},   {str("spam"), str("SPAM")},           {str("trash"), str("TRASH")},
        {str("starred"), str("STARRED")}, {str("important"), str("IMPORTANT")}, {str("unread"), str("UNREAD")},
        {str("chats"), str("CHAT")},    {str("chat"), str("CHAT")},
    };
    const auto it = names.find(word.toLower());
    return it == names.end() ? QString() : it->second;
}

}  // namespace

// ------------------------------------------------------------------ Mailbox

FakeGmail::Label* FakeGmail::Mailbox::label(const QString& id)
{
    for (Label& l : labels) {
        if (l.id == id)
            return &l;
    }
    return nullptr;
}

FakeGmail::Thread* FakeGmail::Mailbox::thread(const QString& id)
{
    const auto it = threads.find(id);
    return it == threads.end() ? nullptr : &it->second;
}

// Gives null for an unknown id, as label and thread do; the handlers turn that into a 404.
FakeGmail::Message* FakeGmail::Mailbox::message(const QString& id)
{
    const auto it = messages.find(id);
    return it == messages.end() ? nullptr : &it->second;
}

// A thread has no history id of its own: it is the highest among its messages, so touching one
// message also moves the thread. A thread without messages gives 0.
qint64 FakeGmail::Mailbox::threadHistoryId(const Thread& thread) const
{
    qint64 id = 0;
    for (const QString& m : thread.messageIds) {
        const auto it = messages.find(m);
        if (it != messages.end())
            id = std::max(id, it->second.historyId);
    }
    return id;
}

// The newest message sets the thread's date, by which findThreads sorts.
qint64 FakeGmail::Mailbox::threadDate(const Thread& thread) const
{
    qint64 date = 0;
    for (const QString& m : thread.messageIds) {
        const auto it = messages.find(m);
        if (it != messages.end())
            date = std::max(date, it->second.internalDate);
    }
    return date;
}

void FakeGmail::Mailbox::touch(Message& message)
{
    // The step runs from 1 to 7, so the id grows strictly: with 10 stored messages it is 1 + 10 %
    // 7 = 4. Code that expects consecutive ids would fail against this.
    historyId += 1 + qint64(messages.size() % 7);  // Gmail's ids grow in uneven steps
    message.historyId = historyId;
}

// ---------------------------------------------------------------- FakeGmail

FakeGmail::FakeGmail(FakeGoogleServer& server) : m_server(server)
{
    // The user is the first captured group of each pattern, so handlers find it in arg(1), a
    // label, thread or message id in arg(2) and an attachment id in arg(3). A group added earlier
    // in a pattern would shift them.
    const QString user = str("/gmail/v1/users/([^/]+)");
    server.addRoute(str("gmail.users.getProfile"), "GET", user + str("/profile"),
                    [this](FakeRequest& r) { return profile(r); });
    server.addRoute(str("gmail.users.labels.list"), "GET", user + str("/labels"),
                    [this](FakeRequest& r) { return listLabels(r); });
    server.addRoute(str("gmail.users.labels.get"), "GET", user + str("/labels/([^/]+)"),
                    [this](FakeRequest& r) { return getLabel(r); });
    server.addRoute(str("gmail.users.threads.list"), "GET", user + str("/threads"),
                    [this](FakeRequest& r) { return listThreads(r); });
    server.addRoute(str("gmail.users.threads.get"), "GET", user + str("/threads/([^/]+)"),
                    [this](FakeRequest& r) { return getThread(r); });
    server.addRoute(str("gmail.users.messages.list"), "GET", user + str("/messages"),
                    [this](FakeRequest& r) { return listMessages(r); });
    server.addRoute(str("gmail.users.messages.get"), "GET", user + str("/messages/([^/]+)"),
                    [this](FakeRequest& r) { return getMessage(r); });
    server.addRoute(str("gmail.users.messages.attachments.get"), "GET",
                    user + str("/messages/([^/]+)/attachments/([^/]+)"),
                    [this](FakeRequest& r) { return getAttachment(r); });
    server.addRoute(str("gmail.users.watch"), "POST", user + str("/watch"),
                    [this](FakeRequest& r) { return watch(r); });
}

QStringList FakeGmail::readScopes()
{
    return {str("https://mail.google.com/"), str("https://www.googleapis.com/auth/gmail.modify"),
            str("https://www.googleapis.com/auth/gmail.readonly"),
            str("https://www.googleapis.com/auth/gmail.metadata")};
}

QStringList FakeGmail::modifyScopes()
{
    return {str("https://mail.google.com/"), str("https://www.googleapis.com/auth/gmail.modify")};
}

FakeGmail::Mailbox& FakeGmail::mailbox(const QString& email)
{
    // The first access creates the account's mailbox, even when it comes from a mere read, and
    // fills in the system labels exactly once.
    const auto it = m_mailboxes.find(email);
    if (it != m_mailboxes.end())
        return it->second;
    Mailbox& box = m_mailboxes[email];
    // Gmail's system labels as labels.list gives them.
    struct System
    {
        const char* id;
        const char* messageList;
        const char* labelList;
    };
    // An empty text means that labelJson leaves the field out of the reply.
    static const System system[] = {
        {"CHAT", "hide", "labelHide"},
        {"SENT", "", ""},
        {"INBOX", "", ""},
        {"IMPORTANT", "hide", "labelShow"},
        {"TRASH", "hide", "labelHide"},
        {"DRAFT", "hide", "labelShow"},
        {"SPAM", "hide", "labelHide"},
        {"CATEGORY_FORUMS", "", ""},
        {"CATEGORY_UPDATES", "", ""},
        {"CATEGORY_PERSONAL", "", ""},
        {"CATEGORY_PROMOTIONS", "", ""},
        {"CATEGORY_SOCIAL", "", ""},
        {"STARRED", "hide", "labelShow"},
        {"UNREAD", "", ""},
    };
    for (const System& s : system) {
        Label l;
        l.id = str(s.id);
        l.name = l.id;
        l.type = str("system");
        l.messageListVisibility = str(s.messageList);
        l.labelListVisibility = str(s.labelList);
        box.labels.push_back(l);
    }
    return box;
}

QString FakeGmail::newId()
{
    ++m_nextId;
    // The ids are 16 hex digits and grow with the counter; a counter of 1 gives 018c3a5f000003b1.
    // With the fixed width, comparing them as text gives the order of creation, which the sorts
    // below use to break ties.
    return QString::asprintf("%016llx", static_cast<unsigned long long>(0x18c3a5f00000000ULL + m_nextId * 0x3b1ULL));
}

QString FakeGmail::newAttachmentId()
{
    // Draws on the same counter as newId, so no number is used twice across messages and
    // attachments.
    ++m_nextId;
    const QByteArray seed = QByteArray("attachment-") + QByteArray::number(m_nextId);
    return str("ANGjdJ") + QString::fromLatin1(seed.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

FakeGmail::Label& FakeGmail::addLabel(const QString& email, const QString& name)
{
    Mailbox& box = mailbox(email);
    int n = 1;
    // Takes the lowest free number: after Label_1 and Label_2 comes Label_3. The display name is
    // not checked, so two labels may share one.
    while (box.label(str("Label_") + QString::number(n)))
        ++n;
    Label l;
    l.id = str("Label_") + QString::number(n);
    l.name = name;
    l.type = str("user");
    l.messageListVisibility = str("show");
    l.labelListVisibility = str("labelShow");
    box.labels.push_back(l);
    return box.labels.back();
}

namespace {

// Builds the API's part tree of one MIME entity.
FakeGmail::Part readPart(FakeGmail& gmail, FakeGmail::Mailbox& box, const QByteArray& entity, const QString& partId,
                         const QString& defaultType, qsizetype inlineLimit)
{
    FakeGmail::Part part;
    part.partId = partId;
    qsizetype bodyStart = 0;
    // From here on, headers keeps the values as written and part.headers the decoded ones.
    // Structure is read from the former, because parameter does its own decoding.
    const QList<RawHeader> headers = readHeaders(entity, &bodyStart);
    // Gmail shows header values with their encoded words decoded.
    for (const RawHeader& h : headers)
        part.headers.append({h.name, decodeEncodedWords(h.value)});
    const QString contentType = headerValue(headers, str("Content-Type"));
    // The default depends on the container: text/plain as a rule, message/rfc822 inside a digest.
    part.mimeType = contentType.isEmpty() ? defaultType : mainValue(contentType);
    // A header with nothing before its first semicolon counts as having no type.
    if (part.mimeType.isEmpty())
        part.mimeType = defaultType;
    const QString disposition = headerValue(headers, str("Content-Disposition"));
    // The name in Content-Disposition wins over the one in Content-Type. A part with neither stays
    // unnamed and is treated as content, not as an attachment.
    part.filename = parameter(disposition, str("filename"));
    if (part.filename.isEmpty())
        part.filename = parameter(contentType, str("name"));
    const QByteArray body = entity.mid(bodyStart);

    // A container is cut into pieces and each is read as an entity of its own. It returns before
    // data is set, so its size is 0 and its raw body is not kept in the part.
    if (part.mimeType.startsWith(str("multipart/"))) {
        const QString boundary = parameter(contentType, str("boundary"));
        const QString childType = part.mimeType == QLatin1String("multipart/digest") ? str("message/rfc822")
                                                                                     : str("text/plain");
        const QList<QByteArray> pieces = splitMultipart(body, boundary.toUtf8());
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            // The root has an empty id and its children are "0" and "1"; the second child of part
            // "0" is "0.1".
            const QString childId = partId.isEmpty() ? QString::number(i) : partId + u'.' + QString::number(i);
            part.parts.push_back(readPart(gmail, box, pieces.at(i), childId, childType, inlineLimit));
        }
        return part;
    }
    part.data = decodeTransfer(body, headerValue(headers, str("Content-Transfer-Encoding")));
    // Named parts and those above the limit get an attachment id, and their bytes are stored a
    // second time for getAttachment. The part keeps its data, because the reported size, the
    // snippet and the text search need it.
    if (!part.filename.isEmpty() || part.data.size() > inlineLimit) {
        part.attachmentId = gmail.newAttachmentId();
        box.attachments[part.attachmentId] = part.data;
    }
    return part;
}

}  // namespace

QString FakeGmail::addMessage(const QString& email, const QByteArray& rfc822, const NewMessage& options)
{
    Mailbox& box = mailbox(email);
    Message message;
    message.id = newId();
    message.raw = rfc822;
    // A mail without a Content-Type is read as plain text.
    message.payload = readPart(*this, box, rfc822, QString(), str("text/plain"), options.inlineLimit);
    message.labelIds = options.labelIds;
    message.snippet = snippetOf(message.payload);
    // The date comes from the options if given, else from the Date header, else from the server's
    // clock when the header is missing or unreadable. Search and sort order depend on it.
    if (options.internalDate) {
        message.internalDate = *options.internalDate;
    } else {
        const QString date = headerOf(message.payload, str("Date"));
        QDateTime parsed = QDateTime::fromString(date, Qt::RFC2822Date);
        if (!parsed.isValid())
            parsed = m_server.now();
        message.internalDate = parsed.toMSecsSinceEpoch();
    }
    Thread* thread = options.threadId.isEmpty() ? nullptr : box.thread(options.threadId);
    // With onlyReplies set, asking for an existing thread is not enough: the mail must also answer
    // it. Otherwise it is filed in a new thread.
    const bool startsOwnThread = thread && options.onlyReplies && !answersThread(box, *thread, message.payload);
    if (startsOwnThread)
        thread = nullptr;
    if (!thread) {
        // A mail that starts a thread lends it its own id. If the caller named a thread that does
        // not exist yet, the new one gets that name, so tests can choose thread ids.
        const QString threadId = options.threadId.isEmpty() || startsOwnThread ? message.id : options.threadId;
        box.threads[threadId] = Thread{threadId, {}};
        thread = &box.threads[threadId];
    }
    message.threadId = thread->id;
    thread->messageIds.append(message.id);
    // Runs before the message is stored, so the step is worked out from the mails already there:
    // in an empty mailbox it is 1.
    box.touch(message);
    // Copied first, as the message is moved from on the next line and the id is still needed for
    // the return value.
    const QString id = message.id;
    box.messages[id] = std::move(message);
    return id;
}

QString FakeGmail::addMessage(const QString& email, const QByteArray& rfc822)
{
    return addMessage(email, rfc822, NewMessage());
}

// Builds the reply in layers: the common fields first, then an early return for minimal, raw and
// metadata. A format with any other name gets the full part tree.
QJsonObject FakeGmail::messageJson(const Mailbox& box, const Message& message, const QString& format,
                                   const QStringList& metadataHeaders) const
{
    Q_UNUSED(box);
    QJsonObject json{{str("id"), message.id}, {str("threadId"), message.threadId}};
    QJsonArray labels;
    for (const QString& l : message.labelIds)
        labels.append(l);
    // A message without labels has no labelIds key, so clients must cope with its absence.
    if (!message.labelIds.isEmpty())
        json.insert(str("labelIds"), labels);
    json.insert(str("snippet"), message.snippet);
    json.insert(str("sizeEstimate"), message.raw.size());
    // 64-bit values are sent as text, since a JSON number read as a double is exact only up to
    // 2^53.
    json.insert(str("historyId"), QString::number(message.historyId));
    json.insert(str("internalDate"), QString::number(message.internalDate));
    if (format == QLatin1String("minimal"))
        return json;
    if (format == QLatin1String("raw")) {
        json.insert(str("raw"), gmailBase64(message.raw));
        return json;
    }
    if (format == QLatin1String("metadata")) {
        // Gives the top-level headers only, cut down to the requested names. The body size is a
        // fixed 0 and no parts are listed.
        json.insert(str("payload"), QJsonObject{{str("partId"), message.payload.partId},
                                                {str("mimeType"), message.payload.mimeType},
                                                {str("filename"), message.payload.filename},
                                                {str("headers"), headersJson(message.payload.headers, metadataHeaders)},
                                                {str("body"), QJsonObject{{str("size"), 0}}}});
        return json;
    }
    json.insert(str("payload"), partJson(message.payload));
    return json;
}

QJsonObject FakeGmail::threadJson(const Mailbox& box, const Thread& thread, const QString& format,
                                  const QStringList& metadataHeaders) const
{
    QJsonArray messages;
    // Messages appear in the order they were filed, which need not be the order of their dates.
    for (const QString& id : thread.messageIds) {
        const auto it = box.messages.find(id);
        if (it != box.messages.end())
            messages.append(messageJson(box, it->second, format, metadataHeaders));
    }
    return QJsonObject{{str("id"), thread.id},
                       {str("historyId"), QString::number(box.threadHistoryId(thread))},
                       {str("messages"), messages}};
}

// Counting walks through the whole mailbox, so it is done only on request: getLabel asks for it,
// listLabels does not.
QJsonObject FakeGmail::labelJson(const Mailbox& box, const Label& label, bool withCounts)
{
    QJsonObject json{{str("id"), label.id}, {str("name"), label.name}};
    if (!label.messageListVisibility.isEmpty())
        json.insert(str("messageListVisibility"), label.messageListVisibility);
    if (!label.labelListVisibility.isEmpty())
        json.insert(str("labelListVisibility"), label.labelListVisibility);
    json.insert(str("type"), label.type);
    if (withCounts) {
        int messagesTotal = 0, messagesUnread = 0, threadsTotal = 0, threadsUnread = 0;
        for (const auto& [id, m] : box.messages) {
            if (m.labelIds.contains(label.id)) {
                ++messagesTotal;
                messagesUnread += m.labelIds.contains(str("UNREAD")) ? 1 : 0;
            }
        }
        for (const auto& [id, t] : box.threads) {
            // A thread counts as unread when one message is both unread and under this label. An
            // unread message elsewhere in the thread does not count: with a read mail in INBOX and
            // an unread one outside it, INBOX gets threadsTotal 1 and threadsUnread 0.
            bool in = false, unread = false;
            for (const QString& mid : t.messageIds) {
                const auto it = box.messages.find(mid);
                if (it != box.messages.end() && it->second.labelIds.contains(label.id)) {
                    in = true;
                    unread = unread || it->second.labelIds.contains(str("UNREAD"));
                }
            }
            threadsTotal += in ? 1 : 0;
            threadsUnread += unread ? 1 : 0;
        }
        json.insert(str("messagesTotal"), messagesTotal);
        json.insert(str("messagesUnread"), messagesUnread);
        json.insert(str("threadsTotal"), threadsTotal);
        json.insert(str("threadsUnread"), threadsUnread);
    }
    if (label.color)
        json.insert(str("color"), *label.color);
    return json;
}

bool FakeGmail::matches(const Mailbox& box, const Message& message, const QString& query, const QStringList& labelIds,
                        bool includeSpamTrash) const
{
    // The labels are joined by "and", and all must be on this same message.
    for (const QString& l : labelIds) {
        if (!message.labelIds.contains(l))
            return false;
    }
    // This runs before the query is looked at, so in:trash or in:anywhere finds such mail only
    // together with includeSpamTrash.
    if (!includeSpamTrash
        && (message.labelIds.contains(str("SPAM")) || message.labelIds.contains(str("TRASH"))))
        return false;
    // Both texts are kept for the length of one call, so a query with several words decodes the
    // mail once.
    QString text;  // filled on first need
    QString simplifiedText;
    auto hasLabelWord = [&](const QString& word) {
        if (word.compare(str("anywhere"), Qt::CaseInsensitive) == 0)
            return true;
        // System names come first, so an account's own label called "sent" cannot be reached by
        // that word.
        const QString system = systemLabelFor(word);
        if (!system.isEmpty())
            return message.labelIds.contains(system);
        static const QRegularExpression runs(str("[\\s/]+"));
        for (const Label& l : box.labels) {
            QString dashed = l.name;
            // Runs of blanks and slashes become one dash, so the label "Work/Big Client" is found
            // by work-big-client as well as by its exact name.
            dashed.replace(runs, str("-"));
            if ((l.name.compare(word, Qt::CaseInsensitive) == 0 || dashed.compare(word, Qt::CaseInsensitive) == 0)
                && message.labelIds.contains(l.id))
                return true;
        }
        return false;
    };
    auto header = [&](const char* name) { return headerOf(message.payload, str(name)); };
    auto inHeader = [](const QString& value, const QString& word) {
        // Blanks are reduced to single ones, as in quoted phrases, so subject:"dinner at six"
        // matches despite odd spacing in the header.
        return value.simplified().contains(word, Qt::CaseInsensitive);
    };
    auto textHit = [&](const QString& word) {
        if (text.isEmpty()) {
            for (const auto& [n, value] : message.payload.headers)
                text += value + u'\n';
            collectText(message.payload, text);
        }
        // A single word is looked up in the text as it is. A phrase needs the simplified copy,
        // since its words may be parted by a line break in the mail.
        if (!word.contains(u' '))
            return text.contains(word, Qt::CaseInsensitive);
        if (simplifiedText.isEmpty())
            simplifiedText = text.simplified();
        return simplifiedText.contains(word, Qt::CaseInsensitive);
    };
    // A day in before: or after: begins at midnight in this zone, so the same query can give other
    // results for another account.
    const QTimeZone zone(box.searchTimeZone);
    // Evaluates the tree recursively; a std::function is used because the lambda has to call
    // itself by name.
    std::function<bool(const QueryNode&)> holds = [&](const QueryNode& node) -> bool {
        if (node.kind != QueryNode::Kind::term) {
            const bool all = node.kind == QueryNode::Kind::all;
            for (const QueryNode& child : node.children) {
                // One test serves both kinds. In an "all" group the first child that fails settles
                // it as false, in an "any" group the first that holds settles it as true. The
                // child's negation is applied here, by its parent.
                if ((holds(child) != child.negated) != all)
                    return !all;
            }
            // When no child settled it, "all" holds and "any" does not. A group without children
            // holds in either case, so an empty query finds everything.
            return all || node.children.empty();
        }
        const QString& key = node.key;
        const QString& v = node.value;
        if (key == u"in" || key == u"label")
            return hasLabelWord(v);
        if (key == u"is") {
            // There is no label for read mail: it is the absence of UNREAD. The other words,
            // unread and starred among them, are labels.
            if (v.compare(str("read"), Qt::CaseInsensitive) == 0)
                return !message.labelIds.contains(str("UNREAD"));
            return hasLabelWord(v);
        }
        if (key == u"category") {
            // The primary tab is stored as CATEGORY_PERSONAL. Other names are only upper-cased, so
            // category:social becomes CATEGORY_SOCIAL.
            const QString name = v.compare(str("primary"), Qt::CaseInsensitive) == 0 ? str("PERSONAL") : v.toUpper();
            return message.labelIds.contains(str("CATEGORY_") + name);
        }
        if (key == u"from")
            return inHeader(header("From"), v);
        // Recipients in copy count as well; cc: looks at that header alone.
        if (key == u"to")
            return inHeader(header("To") + u' ' + header("Cc"), v);
        if (key == u"cc")
            return inHeader(header("Cc"), v);
        if (key == u"bcc")
            return inHeader(header("Bcc"), v);
        if (key == u"subject")
            return inHeader(header("Subject"), v);
        if (key == u"deliveredto")
            return inHeader(header("Delivered-To"), v);
        if (key == u"list")
            return inHeader(header("List-Id") + u' ' + header("List-Post"), v);
        if (key == u"rfc822msgid") {
            // The whole Message-ID, angle brackets optional on either side.
            const auto bare = [](QString id) {
                id = id.trimmed();
                if (id.startsWith(u'<') && id.endsWith(u'>'))
                    id = id.mid(1, id.size() - 2);
                return id;
            };
            const QString own = bare(header("Message-ID"));
            // The id must be equal as a whole and in case, not merely contained. A mail without a
            // Message-ID does not match, even for an empty value.
            return !own.isEmpty() && own == bare(v);
        }
        if (key == u"has" || key == u"filename") {
            QStringList names;
            collectFilenames(message.payload, names);
            if (key == u"filename")
                return std::any_of(names.cbegin(), names.cend(), [&](const QString& n) { return n.contains(v, Qt::CaseInsensitive); });
            // An attachment here is a part with a filename. A large unnamed part has an attachment
            // id but does not count.
            if (v.compare(str("attachment"), Qt::CaseInsensitive) == 0)
                return !names.isEmpty();
            const bool userLabel = std::any_of(message.labelIds.cbegin(), message.labelIds.cend(), [&](const QString& id) {
                // A label id says nothing about its kind, so the type is looked up in the mailbox;
                // an id without a label entry is not a user label.
                const auto it = std::find_if(box.labels.cbegin(), box.labels.cend(), [&](const Label& l) { return l.id == id; });
                return it != box.labels.cend() && it->type == u"user";
            });
            if (v.compare(str("userlabels"), Qt::CaseInsensitive) == 0)
                return userLabel;
            if (v.compare(str("nouserlabels"), Qt::CaseInsensitive) == 0)
                return !userLabel;
            // Other values of has: find nothing. They do not fall through to the text search as
            // unknown operators do.
            return false;
        }
        if (key == u"before" || key == u"older" || key == u"after" || key == u"newer") {
            // The lower bound is included and the upper is not: a mail of exactly midnight on
            // 2026/03/02 matches after:2026/03/02 but not before:2026/03/02. An unreadable date
            // leaves the chain and is searched as text.
            if (const std::optional<qint64> at = searchInstant(v, zone))
                return key == u"before" || key == u"older" ? message.internalDate < *at : message.internalDate >= *at;
        } else if (key == u"older_than" || key == u"newer_than") {
            // Counted back from the server's clock, the one that also dates mails without a
            // readable Date header.
            if (const std::optional<qint64> at = searchAgo(v, m_server.now()))
                return key == u"older_than" ? message.internalDate < *at : message.internalDate > *at;
        } else if (key == u"larger" || key == u"smaller") {
            // Compares the size of the raw mail, encoded attachments included. A mail of exactly
            // the given size is neither larger nor smaller.
            if (const std::optional<qint64> size = searchSize(v))
                return key == u"larger" ? message.raw.size() > *size : message.raw.size() < *size;
        }
        // Anything else (an unknown operator, a date Gmail cannot read) is text.
        return textHit(key.isEmpty() ? v : key + u':' + v);
    };
    return holds(QueryParser(query).parse());
}

QStringList FakeGmail::findThreads(const Mailbox& box, const QString& query, const QStringList& labelIds,
                                   bool includeSpamTrash) const
{
    std::vector<std::pair<qint64, QString>> hits;
    for (const auto& [id, thread] : box.threads) {
        bool any = false;
        for (const QString& mid : thread.messageIds) {
            const auto it = box.messages.find(mid);
            // One message has to meet the whole query, labels included. Two terms that hold in
            // different messages of a thread do not make it a hit.
            any = any || (it != box.messages.end() && matches(box, it->second, query, labelIds, includeSpamTrash));
        }
        // Uses the date of the whole thread, so it is placed by its newest message even if an
        // older one was the match.
        if (any)
            hits.emplace_back(box.threadDate(thread), id);
    }
    std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
        // Newest first, and for equal dates the greater id first. Since ids are unique, the order
        // is fully determined, and page offsets mean the same from one request to the next while
        // the mail is unchanged.
        return a.first != b.first ? a.first > b.first : a.second > b.second;
    });
    QStringList ids;
    for (const auto& hit : hits)
        ids.append(hit.second);
    return ids;
}

QStringList FakeGmail::findMessages(const Mailbox& box, const QString& query, const QStringList& labelIds,
                                    bool includeSpamTrash) const
{
    std::vector<std::pair<qint64, QString>> hits;
    for (const auto& [id, message] : box.messages) {
        if (matches(box, message, query, labelIds, includeSpamTrash))
            hits.emplace_back(message.internalDate, id);
    }
    std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
        // The same order as for threads, but by the message's own date.
        return a.first != b.first ? a.first > b.first : a.second > b.second;
    });
    QStringList ids;
    for (const auto& hit : hits)
        ids.append(hit.second);
    return ids;
}

FakeGoogleServer::Caller FakeGmail::caller(const FakeRequest& request, const QStringList& anyOfScopes)
{
    // A refused token leaves early with the error that authenticate prepared.
    FakeGoogleServer::Caller c = m_server.authenticate(request, anyOfScopes);
    if (!c)
        return c;
    const QString userId = request.arg(1);
    // The path may say "me" or the account's own address, spelled exactly alike. Another address
    // gets a 403 even if that account exists here, so one token cannot read a second mailbox.
    if (userId != QLatin1String("me") && userId != c.account->email) {
        const QString message = str("Delegation denied for ") + c.account->email;
        c.error = FakeResponse::googleError(403, message, str("PERMISSION_DENIED"), str("forbidden"));
        // The account is withdrawn along with setting the error, so the result no longer offers a
        // mailbox to read from.
        c.account = nullptr;
    }
    return c;
}

FakeResponse FakeGmail::notFound()
{
    return FakeResponse::googleError(404, str("Requested entity was not found."), str("NOT_FOUND"), str("notFound"));
}

FakeResponse FakeGmail::answer(const FakeRequest& request, const QJsonObject& object)
{
    // Without a mask the object goes out whole. Error replies are returned directly by the
    // handlers and are not cut down.
    const QString fields = queryValue(request, str("fields"));
    if (fields.isEmpty())
        return FakeResponse::json(object);
    FieldNode root;
    qsizetype pos = 0;
    parseFields(fields, pos, root);
    return FakeResponse::json(applyFields(object, root).toObject());
}

namespace {

// Page bounds from "maxResults" (default 100, at most 500) and "pageToken"
// (the offset as decimal text).
std::pair<qsizetype, qsizetype> pageOf(const FakeRequest& request, qsizetype total, bool* badToken)
{
    bool ok = true;
    qsizetype size = request.hasQueryItem(str("maxResults")) ? queryValue(request, str("maxResults")).toLongLong(&ok) : 100;
    // A size that is unreadable, 0 or negative falls back to the default and is no error, unlike a
    // bad page token.
    if (!ok || size <= 0)
        size = 100;
    size = std::min<qsizetype>(size, 500);
    qsizetype offset = 0;
    *badToken = false;
    if (request.hasQueryItem(str("pageToken"))) {
        offset = queryValue(request, str("pageToken")).toLongLong(&ok);
        *badToken = !ok || offset < 0;
    }
    // Returns a half-open range inside the hits. With 250 hits, offset 200 and size 100 it is 200
    // to 250; an offset of 300 gives 250 to 250, an empty page.
    return {std::min(offset, total), std::min(total, offset + size)};
}

FakeResponse invalidPageToken()
{
    return FakeResponse::googleError(400, str("Invalid pageToken"), str("INVALID_ARGUMENT"), str("invalidArgument"));
}

}  // namespace

FakeResponse FakeGmail::profile(FakeRequest& request)
{
    const FakeGoogleServer::Caller c = caller(request, readScopes());
    if (!c)
        return c.error;
    const Mailbox& box = mailbox(c.account->email);
    // Reports the mailbox's current history id, as text like the other 64-bit values.
    return answer(request, QJsonObject{{str("emailAddress"), c.account->email},
                                       {str("messagesTotal"), box.messagesTotal()},
                                       {str("threadsTotal"), box.threadsTotal()},
                                       {str("historyId"), QString::number(box.historyId)}});
}

QString FakeGmail::watchTopic(const QString& email) const
{
    const auto it = m_watchTopics.find(email);
    // An empty string says that no watch was set for the account.
    return it == m_watchTopics.end() ? QString() : it->second;
}

FakeResponse FakeGmail::watch(FakeRequest& request)
{
    const FakeGoogleServer::Caller c = caller(request, readScopes());
    if (!c)
        return c.error;
    // A missing body field or one that is not text reads as empty and is answered with 400.
    const QString topic = request.jsonBody().value(str("topicName")).toString();
    if (topic.isEmpty())
        return FakeResponse::json(
            QJsonObject{{str("error"), QJsonObject{{str("code"), 400}, {str("message"), str("Invalid topicName")},
                                                   {str("status"), str("INVALID_ARGUMENT")}}}},
            400);
    // There is one topic per account, and a later watch replaces the earlier one.
    m_watchTopics[c.account->email] = topic;
    const Mailbox& box = mailbox(c.account->email);
    // A watch lasts seven days.
    const qint64 expiration = m_server.now().toMSecsSinceEpoch() + 7LL * 24 * 60 * 60 * 1000;
    return FakeResponse::json(
        QJsonObject{{str("historyId"), QString::number(box.historyId)}, {str("expiration"), QString::number(expiration)}});
}

FakeResponse FakeGmail::listLabels(FakeRequest& request)
{
    const FakeGoogleServer::Caller c = caller(request, readScopes());
    if (!c)
        return c.error;
    const Mailbox& box = mailbox(c.account->email);
    QJsonArray labels;
    for (const Label& l : box.labels)
        labels.append(labelJson(box, l, false));
    return answer(request, QJsonObject{{str("labels"), labels}});
}

FakeResponse FakeGmail::getLabel(FakeRequest& request)
{
    const FakeGoogleServer::Caller c = caller(request, readScopes());
    if (!c)
        return c.error;
    Mailbox& box = mailbox(c.account->email);
    // The lookup is by id, such as Label_1, and not by the display name.
    const Label* label = box.label(request.arg(2));
    if (!label)
        return notFound();
    return answer(request, labelJson(box, *label, true));
}

FakeResponse FakeGmail::listThreads(FakeRequest& request)
{
    const FakeGoogleServer::Caller c = caller(request, readScopes());
    if (!c)
        return c.error;
    const Mailbox& box = mailbox(c.account->email);
    // A missing q is an empty query and matches everything. labelIds may be repeated, and only the
    // exact text "true" brings in spam and trash.
    const QStringList ids = findThreads(box, queryValue(request, str("q")), queryValues(request, str("labelIds")),
                                        queryValue(request, str("includeSpamTrash")) == QLatin1String("true"));
    bool badToken = false;
    const auto [from, to] = pageOf(request, ids.size(), &badToken);
    if (badToken)
        return invalidPageToken();
    QJsonArray threads;
    for (qsizetype i = from; i < to; ++i) {
        // The ids were just taken from this mailbox, so at() finds each of them.
        const Thread& t = box.threads.at(ids.at(i));
        QString snippet;
        if (!t.messageIds.isEmpty())
            snippet = box.messages.at(t.messageIds.last()).snippet;
        // The snippet is that of the message filed last, which is not necessarily the one that
        // matched the query.
        threads.append(QJsonObject{{str("id"), t.id},
                                   {str("snippet"), snippet},
                                   {str("historyId"), QString::number(box.threadHistoryId(t))}});
    }
    QJsonObject json;
    // An empty result has no "threads" key instead of an empty list.
    if (!threads.isEmpty())
        json.insert(str("threads"), threads);
    // The token is the end of this page. 250 hits in pages of 100 give the tokens "100" and "200",
    // and the third page has none.
    if (to < ids.size())
        json.insert(str("nextPageToken"), QString::number(to));
    json.insert(str("resultSizeEstimate"), sizeEstimate(ids.size()));
    return answer(request, json);
}

FakeResponse FakeGmail::getThread(FakeRequest& request)
{
    const FakeGoogleServer::Caller c = caller(request, readScopes());
    if (!c)
        return c.error;
    Mailbox& box = mailbox(c.account->email);
    const Thread* thread = box.thread(request.arg(2));
    if (!thread)
        return notFound();
    // A missing format means the full one; metadataHeaders has an effect only with the metadata
    // format.
    const QString format = request.hasQueryItem(str("format")) ? queryValue(request, str("format")) : str("full");
    return answer(request, threadJson(box, *thread, format, queryValues(request, str("metadataHeaders"))));
}

FakeResponse FakeGmail::listMessages(FakeRequest& request)
{
    const FakeGoogleServer::Caller c = caller(request, readScopes());
    if (!c)
        return c.error;
    const Mailbox& box = mailbox(c.account->email);
    const QStringList ids = findMessages(box, queryValue(request, str("q")), queryValues(request, str("labelIds")),
                                         queryValue(request, str("includeSpamTrash")) == QLatin1String("true"));
    bool badToken = false;
    const auto [from, to] = pageOf(request, ids.size(), &badToken);
    if (badToken)
        return invalidPageToken();
    QJsonArray messages;
    for (qsizetype i = from; i < to; ++i) {
        const Message& m = box.messages.at(ids.at(i));
        // Only the two ids are listed; the content takes a further request to getMessage.
        messages.append(QJsonObject{{str("id"), m.id}, {str("threadId"), m.threadId}});
    }
    QJsonObject json;
    if (!messages.isEmpty())
        json.insert(str("messages"), messages);
    // Works like the token of listThreads and is counted in messages.
    if (to < ids.size())
        json.insert(str("nextPageToken"), QString::number(to));
    json.insert(str("resultSizeEstimate"), sizeEstimate(ids.size()));
    return answer(request, json);
}

FakeResponse FakeGmail::getMessage(FakeRequest& request)
{
    const FakeGoogleServer::Caller c = caller(request, readScopes());
    if (!c)
        return c.error;
    Mailbox& box = mailbox(c.account->email);
    const Message* message = box.message(request.arg(2));
    if (!message)
        return notFound();
    const QString format = request.hasQueryItem(str("format")) ? queryValue(request, str("format")) : str("full");
    return answer(request, messageJson(box, *message, format, queryValues(request, str("metadataHeaders"))));
}

FakeResponse FakeGmail::getAttachment(FakeRequest& request)
{
    const FakeGoogleServer::Caller c = caller(request, readScopes());
    if (!c)
        return c.error;
    Mailbox& box = mailbox(c.account->email);
    // An unknown message is a 404, while an unknown attachment id below is a 400, so a client can
    // tell the two apart.
    if (!box.message(request.arg(2)))
        return notFound();
    const auto it = box.attachments.find(request.arg(3));
    if (it == box.attachments.end())
        return FakeResponse::googleError(400, str("Invalid attachment token"), str("INVALID_ARGUMENT"),
                                         str("invalidArgument"));
    // The size is that of the decoded bytes, not of the longer base64 text beside it.
    return answer(request, QJsonObject{{str("size"), it->second.size()}, {str("data"), gmailBase64(it->second)}});
}
