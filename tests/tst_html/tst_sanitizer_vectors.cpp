#include "platform/html/html_document.h"
#include "content/email_body_cleaner.h"
#include "tst_html/reparse_check.h"
#include "tst_html/sanitizer_vectors.h"

#include <QDirIterator>
#include <QtTest>

// Each injection vector goes through the sanitiser; the output is read back
// the way the reader's page reads it, and nothing that can run script may be left.
namespace {


bool isScriptElement(const HtmlNode& e)
{
    static const QStringList names = {
        "script", "iframe", "frame", "frameset", "object", "embed", "base", "form", "noscript", "template",
        "animate", "set", "animatemotion", "animatetransform", "animatecolor", "discard", "handler", "listener",
    };
    if (names.contains(e.tagName()))
        return true;
    return e.is(u"meta") && e.hasAttribute(u"http-equiv");
}

QString scheme(const QString& value)
{
    QString out;
    for (QChar c : value) {
        if (c.unicode() > 0x20 && c.unicode() != 0x7F)
            out += c.toLower();
    }
    return out;
}

// The first thing in the tree that could run script, or an empty text.
QString firstScriptCapable(const HtmlNode* root)
{
    static const QStringList urlAttributes = {"href",   "src",  "xlink:href", "action",   "formaction", "data",
                                              "poster", "cite", "longdesc",   "background", "srcset"};
    for (const HtmlNode* n = root->next(root); n; n = n->next(root)) {
        if (!n->isElement())
            continue;
        if (isScriptElement(*n))
            return "element " + n->tagName();
        for (const HtmlNode::Attribute& a : n->attributes()) {
            if (a.name.startsWith(u"on") || a.name == u"srcdoc")
                return "attribute " + a.name;
            const QString s = scheme(a.value);
            if (urlAttributes.contains(a.name)
                && (s.contains(u"javascript:") || s.contains(u"vbscript:") || s.startsWith(u"data:text/html")))
                return "link " + a.name + "=" + a.value;
        }
    }
    return QString();
}

}  // namespace

class TstSanitizerVectors : public QObject
{
    Q_OBJECT

private slots:
    void leavesNothingThatRuns_data()
    {
        QTest::addColumn<QString>("vector");
        for (const auto& v : kVectors)
            QTest::newRow(v[0]) << QString::fromUtf8(v[1]);
        for (const auto& [name, html] : generatedVectors())
            QTest::newRow(qPrintable(name)) << html;
    }

    void leavesNothingThatRuns()
    {
        QFETCH(QString, vector);
        // A table makes the mail count as designed.
        for (const QString& html : {"<table></table>" + vector, "<table><tr><td>" + vector}) {
            const std::optional<QString> rich = EmailBodyCleaner::richHtml(html, false);
            if (!rich)
                continue;
            // The reader puts the fragment into a standards-mode page; a
            // quirks-mode page and a second round must be as clean.
            const HtmlDocument page = HtmlDocument::parseFragment(*rich);
            QVERIFY2(firstScriptCapable(page.root()).isEmpty(),
                     qPrintable(firstScriptCapable(page.root()) + " in " + *rich));
            const HtmlDocument quirks = HtmlDocument::parse(*rich);
            QVERIFY2(firstScriptCapable(quirks.root()).isEmpty(), qPrintable(*rich));
            // What we write reads back as the same tree: nothing mutates.
            QCOMPARE(page.root()->innerHtml(), *rich);
            const QString mismatch = reparseMismatch(html);
            QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        }
    }

    void fixturesReadBackUnchanged()
    {
        // The HTML parts of the project's message fixtures.
        int checked = 0;
        QDirIterator it(QStringLiteral(MIRL_FIXTURES_DIR), {"*.eml"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QStringList parts = QString::fromUtf8(file.readAll()).split("Content-Type: text/html");
            for (qsizetype i = 1; i < parts.size(); ++i) {
                const QString part = parts[i];
                const qsizetype start = part.indexOf("\r\n\r\n");
                qsizetype end = part.indexOf("\r\n--", start);
                if (end < 0)
                    end = part.size();
                QVERIFY(start > 0);
                const QString html = part.mid(start + 4, end - start - 4);
                const QString mismatch = reparseMismatch(html);
                QVERIFY2(mismatch.isEmpty(), qPrintable(it.filePath() + "\n" + mismatch));
                ++checked;
            }
        }
        QVERIFY(checked > 0);
    }
};

int runSanitizerVectorTests(int argc, char** argv)
{
    TstSanitizerVectors t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_sanitizer_vectors.moc"
