// Cleaning and sanitising a large designed newsletter, against gumbo's parse
// of the same bytes alone. The message parser runs both cleaners on every
// HTML body, so their sum is what a message costs.
#include "platform/html/html_document.h"
#include "content/email_body_cleaner.h"

#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <QString>

namespace {

// A newsletter of about 200 KB: head styles, nested layout tables, styled
// cells, pictures, tracking pixels, links, a script and a footer.
QString newsletter()
{
    // The outer table, row and cell opened here stay open until the footer text closes them, so
    // every block appended between lands inside one centred cell.
    QString html = QStringLiteral(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Weekly</title><style>"
        "body{margin:0;font-family:Arial}.card{padding:12px;border:1px solid #eee}.btn{color:#fff}"
        "@media (max-width:600px){.col{display:block!important;width:100%!important}}</style>"
        "<script>var tracking = 1;</script></head><body style=\"margin:0\" onload=\"init()\">"
        "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" role=\"presentation\"><tr><td align=\"center\">");
    int i = 0;
    // The size is checked before each append and counts UTF-16 units, so the text passes 204800 by
    // at most one block, and the footer comes on top.
    while (html.size() < 200 * 1024) {
        // One arg() call fills every %1 in the block with the same number: the first block gets
        // item/0, img/0.jpg and buy/0, the next one 1. Links and pictures therefore differ from
        // block to block.
        html += QStringLiteral(
                    "<table class=\"card\" width=\"600\" style=\"background:#ffffff;border-radius:8px\"><tr>"
                    "<td class=\"col\" style=\"padding:16px;vertical-align:top\" width=\"200\">"
                    "<a href=\"https://shop.example/item/%1?utm_source=mail&amp;utm_campaign=w\" onclick=\"t(%1)\">"
                    "<img src=\"https://cdn.example/img/%1.jpg\" width=\"180\" height=\"120\" alt=\"Item %1\" "
                    "style=\"display:block;border:0\"></a></td>"
                    "<td class=\"col\" style=\"padding:16px;font-size:14px;line-height:20px;color:#333\">"
                    "<h2 style=\"margin:0 0 8px\">Offer number %1 &ndash; this week only</h2>"
                    "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
                    "incididunt ut labore et dolore magna aliqua. <b>Ut enim</b> ad minim veniam.<br>"
                    "Quis nostrud exercitation &amp; ullamco laboris.</p>"
                    "<a class=\"btn\" href=\"https://shop.example/buy/%1\" style=\"background:#0a7;padding:8px 14px;"
                    "border-radius:4px;text-decoration:none\">Buy now</a>"
                    "<img src=\"https://t.example/o/%1.gif\" width=\"1\" height=\"1\" alt=\"\"></td></tr></table>")
                    .arg(i++);
    }
    html += QStringLiteral(
        "</td></tr></table><footer><p>You receive this mail because you subscribed. "
        "<a href=\"https://shop.example/unsubscribe\">Unsubscribe</a></p></footer></body></html>");
    return html;
}

const QString& input()
{
    // Built on the first call and then shared, so all the benchmarks here read identical text.
    static const QString html = newsletter();
    return html;
}

void gumboParseOnly(benchmark::State& state)
{
    // Converted before the loop, so the encoding is not timed. The buffer must outlive each parse,
    // because gumbo's nodes point into it.
    const QByteArray utf8 = input().toUtf8();
    for (auto _ : state) {
        GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size()));
        benchmark::DoNotOptimize(out);
        // Freeing the tree is part of the timed work. It takes the same options as the parse,
        // since they carry the allocator.
        gumbo_destroy_output(&kGumboDefaultOptions, out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * utf8.size());
}
BENCHMARK(gumboParseOnly)->Unit(benchmark::kMillisecond);

// Starts from the QString, and the document is destroyed at the end of each pass, so its teardown
// is timed too.
void parseIntoDom(benchmark::State& state)
{
    for (auto _ : state) {
        HtmlDocument doc = HtmlDocument::parse(input());
        benchmark::DoNotOptimize(doc.root());
    }
}
BENCHMARK(parseIntoDom)->Unit(benchmark::kMillisecond);

void cleanText(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(EmailBodyCleaner::html(input()));
}
BENCHMARK(cleanText)->Unit(benchmark::kMillisecond);

void sanitiseRich(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(EmailBodyCleaner::richHtml(input(), false));
}
BENCHMARK(sanitiseRich)->Unit(benchmark::kMillisecond);

// What one HTML body costs the message parser: both forms.
void cleanAndSanitise(benchmark::State& state)
{
    // Both calls start from the raw input, not from each other's result, so one pass costs the two
    // in sequence.
    for (auto _ : state) {
        benchmark::DoNotOptimize(EmailBodyCleaner::html(input()));
        benchmark::DoNotOptimize(EmailBodyCleaner::richHtml(input(), false));
    }
    // The body counts once per pass although two cleaners read it. This conversion runs after the
    // loop and is not timed.
    state.SetBytesProcessed(int64_t(state.iterations()) * input().toUtf8().size());
}
BENCHMARK(cleanAndSanitise)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main(), which runs what the BENCHMARK lines registered during static initialisation; no
// Qt application object is created.
BENCHMARK_MAIN();
