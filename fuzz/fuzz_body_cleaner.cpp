// The body cleaner: plain-text cleaning, HTML to text, and the sanitised rich
// form of designed mail. The first byte's low bit says whether the mail was
// forwarded; the rest is the body.
//
// The rich form is parsed again as the reader's web page will parse it, and
// must hold nothing that runs script: no script element, no event handler
// attribute, no javascript: or vbscript: address in a URL-bearing attribute.
// The same holds after the reader's fonts step, which rewrites style text
// only and must write HTML that reads back to itself. No box leaves the flow
// and no length follows the view's height (its style text is as the flow
// rewrite leaves it), and no link, xmp or http-equiv meta element is left.
#include "fuzz_support.h"

#include "content/email_body_cleaner.h"
#include "content/email_fonts.h"
#include "content/in_flow_css.h"
#include "platform/html/html_document.h"
#include "platform/html/html_node.h"

#include <QSet>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

namespace {

// The address as a browser reads its scheme: leading blanks and control
// characters dropped, tabs and line breaks inside ignored, case ignored.
bool runsScript(const QString& url)
{
    QString s;
    for (const QChar c : url) {
        if (c.unicode() <= 0x20 && (s.isEmpty() || c == u'\t' || c == u'\n' || c == u'\r'))
            continue;
        s.append(c.toLower());
        if (s.size() > 16)
            break;
    }
    return s.startsWith(u"javascript:") || s.startsWith(u"vbscript:");
}

void checkRich(const QString& rich)
{
    static const QSet<QString> urlAttributes = {
        QStringLiteral("href"),   QStringLiteral("src"),        QStringLiteral("background"),
        QStringLiteral("poster"), QStringLiteral("action"),     QStringLiteral("formaction"),
        QStringLiteral("cite"),   QStringLiteral("longdesc"),   QStringLiteral("data"),
        QStringLiteral("xlink:href"),
    };
    const HtmlDocument doc = HtmlDocument::parse(rich);
    for (HtmlNode* node = doc.root()->next(doc.root()); node; node = node->next(doc.root())) {
        if (!node->isElement())
            continue;
        if (node->is(u"script"))
            qFatal("check failed: script element in the sanitised HTML:\n%s", qPrintable(rich));
        if (node->is(u"xmp") || (node->is(u"meta") && node->hasAttribute(u"http-equiv"))
            || (node->is(u"link") && !EmailFonts::serviceUrl(node->attribute(u"href").value_or(QString()))))
            qFatal("check failed: <%s> in the sanitised HTML:\n%s", qPrintable(node->tagName()), qPrintable(rich));
        if (node->is(u"style")) {
            const QString sheet = styleSheetText(*node);
            if (inFlowCss(sheet) != sheet)
                qFatal("check failed: a sheet that takes boxes out of the flow:\n%s", qPrintable(rich));
        }
        for (const HtmlNode::Attribute& a : node->attributes()) {
            const QString name = a.name.toLower();
            bool unsafe = name.startsWith(u"on") || (urlAttributes.contains(name) && runsScript(a.value));
            if (name == u"srcset") {
                for (const QString& item : a.value.split(u','))
                    unsafe = unsafe || runsScript(item);
            }
            if (name == u"style" && inFlowCss(a.value) != a.value)
                qFatal("check failed: a style that takes a box out of the flow: %s", qPrintable(a.value));
            if (unsafe)
                qFatal("check failed: script-running attribute %s=\"%s\" on <%s> in the sanitised HTML:\n%s", qPrintable(a.name),
                       qPrintable(a.value), qPrintable(node->tagName()), qPrintable(rich));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool forwarded = data[0] & 1;
    const QString body = fuzz::text(data + 1, size - 1);
    (void)EmailBodyCleaner::plainText(body, forwarded);
    (void)EmailBodyCleaner::html(body, forwarded);
    if (const auto rich = EmailBodyCleaner::richHtml(body, forwarded)) {
        checkRich(*rich);
        static EmailFonts* const fonts = new EmailFonts(QString());
        const QString embedded = fonts->embed(*rich);
        if (embedded != *rich) {
            checkRich(embedded);
            if (HtmlDocument::parseFragment(embedded).root()->innerHtml() != embedded)
                qFatal("check failed: the fonts step wrote HTML that reads back otherwise:\n%s", qPrintable(embedded));
        }
    }
    return 0;
}
