/*
 * Reads a message with GMime and copies what it finds into plain Qt values that outlive the GMime
 * objects. readWithGMime() parses the bytes and takes headers and address lists from the message,
 * then walk() goes down the body and appends one GMimeNode per entity. The view methods at the top
 * search or print those nodes and need no GMime. A build without the library gets stubs, and
 * gmimeAvailable() tells a caller which of the two it has.
 */
#ifdef MIRL_HAVE_GMIME
// glib before any Qt header: Qt's keyword macros clash with glib's field names.
#include <gmime/gmime.h>
#endif

#include "gmime_reader.h"

#include <mutex>

// Empty values are left out, and each level adds two blanks of indent, so a part at depth 1 may
// read "  text/plain charset=UTF-8 encoding=8bit". The tests compare these lines whole, so the
// order of the keys matters.
QString GMimeNode::shape() const
{
    QString line = QString(depth * 2, u' ') + type;
    auto add = [&line](const char* key, const QString& value) {
        if (!value.isEmpty())
            line += u' ' + QLatin1String(key) + u'=' + value;
    };
    add("charset", charset);
    add("encoding", encoding);
    add("disposition", disposition);
    add("filename", filename);
    add("name", name);
    add("cid", contentId);
    return line;
}

QStringList GMimeMessageView::shapes() const
{
    QStringList out;
    for (const GMimeNode& node : parts)
        out.append(node.shape());
    return out;
}

QStringList GMimeMessageView::allHeaderNames() const
{
    QStringList out;
    for (const auto& header : headers)
        out.append(header.first);
    for (const GMimeNode& node : parts)
        out += node.headerNames;
    return out;
}

// index counts matches of the type and not positions: it goes down just when the type fits, thanks
// to the short-circuit. The pointer leads into parts and is good as long as the view lives
// unchanged.
const GMimeNode* GMimeMessageView::leaf(const QString& type, int index) const
{
    for (const GMimeNode& node : parts) {
        if (node.type == type && index-- == 0)
            return &node;
    }
    return nullptr;
}

// The first match wins. An absent header gives a null string, which isNull() tells from a present
// but empty one.
QString GMimeMessageView::header(const QString& name) const
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QString();
}

#ifdef MIRL_HAVE_GMIME

namespace {

QString text(const char* s)
{
    return s ? QString::fromUtf8(s) : QString();
}

QList<QPair<QString, QString>> headersOf(GMimeObject* object)
{
    QList<QPair<QString, QString>> out;
    GMimeHeaderList* list = g_mime_object_get_header_list(object);
    const int count = g_mime_header_list_get_count(list);
    for (int i = 0; i < count; ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
        out.append({text(g_mime_header_get_name(header)), text(g_mime_header_get_value(header))});
    }
    return out;
}

void walk(GMimeObject* object, int depth, QList<GMimeNode>& out)
{
    GMimeNode node;
    node.depth = depth;
    GMimeContentType* type = g_mime_object_get_content_type(object);
    // This string is the caller's to free; the others read here stay with GMime and are copied by
    // text().
    char* mimeType = g_mime_content_type_get_mime_type(type);
    node.type = text(mimeType);
    g_free(mimeType);
    node.charset = text(g_mime_content_type_get_parameter(type, "charset"));
    node.name = text(g_mime_content_type_get_parameter(type, "name"));
    node.disposition = text(g_mime_object_get_disposition(object));
    if (GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object))
        node.filename = text(g_mime_content_disposition_get_parameter(disposition, "filename"));
    node.contentId = text(g_mime_object_get_content_id(object));
    for (const auto& header : headersOf(object))
        node.headerNames.append(header.first);

    if (GMIME_IS_MULTIPART(object)) {
        // Appended before its children, so the list is in pre-order; the return keeps it from
        // being added again below.
        out.append(node);
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i)
            walk(g_mime_multipart_get_part(multipart, i), depth + 1, out);
        return;
    }
    if (GMIME_IS_PART(object)) {
        GMimePart* part = GMIME_PART(object);
        node.encoding = text(g_mime_content_encoding_to_string(g_mime_part_get_content_encoding(part)));
        if (GMimeDataWrapper* wrapper = g_mime_part_get_content(part)) {
            GMimeStream* sink = g_mime_stream_mem_new();
            // Writes the content with its transfer encoding undone. The byte array belongs to the
            // sink, so it is copied before the unref.
            g_mime_data_wrapper_write_to_stream(wrapper, sink);
            GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink));
            node.content = QByteArray(reinterpret_cast<const char*>(bytes->data), int(bytes->len));
            g_object_unref(sink);
        }
    }
    out.append(node);
}

QStringList mailboxes(InternetAddressList* list)
{
    QStringList out;
    const int count = list ? internet_address_list_length(list) : 0;
    for (int i = 0; i < count; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(address))
            out.append(text(internet_address_get_name(address)) + u'|'
                       + text(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))));
        else
            out.append(text(internet_address_get_name(address)) + QStringLiteral("|(group)"));
    }
    return out;
}

}  // namespace

bool gmimeAvailable()
{
    return true;
}

GMimeMessageView readWithGMime(const QByteArray& message)
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });

    // GMime keeps the CR of the line break before a close delimiter that ends
    // the input; an empty epilogue (one more CRLF) sidesteps that quirk.
    QByteArray input = message;
    if (input.endsWith("--"))
        input += "\r\n";

    GMimeMessageView view;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(input.constData(), size_t(input.size()));
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* parsed = g_mime_parser_construct_message(parser, nullptr);
    // The parsed message holds its own references, so parser and stream can go at once.
    g_object_unref(parser);
    g_object_unref(stream);
    if (!parsed)
        return view;
    view.parsed = true;
    view.headers = headersOf(GMIME_OBJECT(parsed));
    view.subject = text(g_mime_message_get_subject(parsed));
    view.to = mailboxes(g_mime_message_get_addresses(parsed, GMIME_ADDRESS_TYPE_TO));
    view.cc = mailboxes(g_mime_message_get_addresses(parsed, GMIME_ADDRESS_TYPE_CC));
    if (GMimeObject* body = g_mime_message_get_mime_part(parsed))
        walk(body, 0, view.parts);
    g_object_unref(parsed);
    return view;
}

#else

bool gmimeAvailable()
{
    return false;
}

GMimeMessageView readWithGMime(const QByteArray&)
{
    return {};
}

#endif
