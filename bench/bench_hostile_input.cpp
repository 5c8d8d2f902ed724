// Hostile mail against a plain newsletter of the same size: the body cleaner
// (text and sanitised rich form, as the message parser runs both: "cleaner";
// each on its own: "text", "rich"; a plain-text body: "plain_text") and the
// thread parser on 1 MB inputs that can drive the HTML parser or an address
// pattern into quadratic time. Each hostile case should take at most three
// times the newsletter's time; the counter "x_newsletter" reports the ratio,
// taken from thread CPU time so that other load on the machine skews it less.
// Plain-text cases are held to a plain-text newsletter.
//
// One huge body ("huge_newsletter", 50 times the input size) is read by the
// thread parser only: "x_newsletter" is then its time over the newsletter's
// times 50, "peak_x_body" the most memory the parse held over the body's
// size in bytes (as UTF-8), and "first_text_x" its shown text's size over the
// newsletter's.
//
// Hostile cases run once each (Iterations(1)) so that a slow case still ends.
// MIRL_BENCH_INPUT_KB sets the input size (1024 by default) for a quicker look.
#include "content/email_body_cleaner.h"
#include "content/gmail_message_parser.h"
#include "platform/timestamp.h"

#include "malloc_accounting.h"

#include <benchmark/benchmark.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>

namespace {

qsizetype inputSize()
{
    static const qsizetype size = [] {
        bool ok = false;
        const int kb = qEnvironmentVariableIntValue("MIRL_BENCH_INPUT_KB", &ok);
        return qsizetype(ok && kb > 0 ? kb : 1024) * 1024;
    }();
    return size;
}

constexpr int kHugeTimes = 50;

// `unit` repeated (with its number filled in, when it has "%1") between
// `head` and `tail` until the text reaches `size` (the input size when 0).
QString repeated(const QString& head, const QString& unit, const QString& tail, qsizetype size = 0)
{
    if (size == 0)
        size = inputSize();
    QString out = head;
    out.reserve(size + unit.size() * 2);
    const bool numbered = unit.contains(QStringLiteral("%1"));
    for (int i = 0; out.size() + tail.size() < size; ++i)
        out += numbered ? unit.arg(i) : unit;
    out += tail;
    return out;
}

// A designed newsletter: layout tables, styled cells, pictures, links.
QString newsletter(qsizetype size = 0)
{
    return repeated(
        QStringLiteral("<!DOCTYPE html><html><head><style>body{margin:0}.card{padding:12px}</style></head>"
                       "<body><table width=\"100%\"><tr><td align=\"center\">"),
        QStringLiteral("<table class=\"card\" width=\"600\" style=\"background:#fff\"><tr>"
                       "<td style=\"padding:16px\" width=\"200\"><a href=\"https://shop.example/item/%1?utm=m\">"
                       "<img src=\"https://cdn.example/img/%1.jpg\" width=\"180\" alt=\"Item %1\"></a></td>"
                       "<td style=\"padding:16px;color:#333\"><h2>Offer number %1 &ndash; this week only</h2>"
                       "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
                       "incididunt ut labore et dolore magna aliqua. <b>Ut enim</b> ad minim veniam.</p>"
                       "<a href=\"https://shop.example/buy/%1\">Buy now</a></td></tr></table>"),
        QStringLiteral("</td></tr></table><p><a href=\"https://shop.example/unsubscribe\">Unsubscribe</a></p>"
                       "</body></html>"),
        size);
}

// The same newsletter as plain text: paragraphs of prose and links.
QString plainNewsletter()
{
    return repeated(QStringLiteral("This week at the shop\n\n"),
                    QStringLiteral("Offer number %1 - this week only\n"
                                   "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor\n"
                                   "incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam.\n"
                                   "Buy now: https://shop.example/buy/%1\n\n"),
                    QStringLiteral("Unsubscribe: https://shop.example/unsubscribe\n"));
}

struct Case
{
    const char* name;
    std::function<QString()> html;  // the body: HTML, or plain text when `plain` is set
    std::function<QString()> from;  // the From header, when the case is there
    bool plain = false;
    bool huge = false;  // read by the thread parser only, held to kHugeTimes newsletters
};

const QString kPlainFrom = QStringLiteral("News <news@shop.example>");

const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        {"newsletter", [] { return newsletter(); }, nullptr},
        // A trailing slash opens a div all the same.
        {"self_closed_divs", [] { return repeated({}, QStringLiteral("<div/>"), {}); }, nullptr},
        // An end tag that closes nothing must not lower the depth.
        {"unmatched_end_tags", [] { return repeated({}, QStringLiteral("<div></x>"), {}); }, nullptr},
        {"attributes_in_one_tag",
         [] { return repeated(QStringLiteral("<div "), QStringLiteral("a%1=\"\" "), QStringLiteral(">x</div>")); },
         nullptr},
        {"deep_nesting", [] { return repeated({}, QStringLiteral("<div>"), {}); }, nullptr},
        {"deep_inline_nesting", [] { return repeated({}, QStringLiteral("<b><i><span>"), {}); }, nullptr},
        // Ruby annotations and list items outside their proper parents nest.
        {"ruby_text_outside_ruby",
         [] { return repeated(QStringLiteral("<table></table>"), QStringLiteral("<rt>"), {}); }, nullptr},
        {"list_item_in_definition", [] { return repeated({}, QStringLiteral("<li><dd>x"), {}); }, nullptr},
        {"formatting_then_paragraphs",
         [] { return repeated({}, QStringLiteral("<b><i><u><s><p>x</p>"), {}); }, nullptr},
        // The parser reopens the formatting elements that a paragraph's end closed
        // in every later paragraph; when they all differ, all of them each time.
        {"formatting_reopened", [] { return repeated({}, QStringLiteral("<p><b><i><u><s>x</p>"), {}); }, nullptr},
        {"distinct_formatting_reopened",
         [] { return repeated({}, QStringLiteral("<div><b id=%1></div>"), {}); }, nullptr},
        // End tags that close nothing: the parser searches the whole stack for each.
        {"unmatched_end_tags_deep",
         [] { return repeated(QStringLiteral("<span>").repeated(511), QStringLiteral("</x>"), {}); }, nullptr},
        {"end_tags_in_deep_math", [] { return repeated({}, QStringLiteral("</em><math></h1></b>"), {}); }, nullptr},
        // Not hostile: the cost of dense markup itself, for the ratios above.
        {"dense_paragraphs", [] { return repeated({}, QStringLiteral("<p>x</p>"), {}); }, nullptr},
        {"svg_style_vectors",
         [] {
             return repeated({},
                             QStringLiteral("<svg><style><!--</style><img src=x onerror=alert(1)>--></style></svg>"
                                            "<math><style><!--</style><img src=x onerror=alert(2)>--></style></math>"),
                             {});
         },
         nullptr},
        // A formatting element that closes and reopens itself at each start tag.
        {"nobr_after_table",
         [] { return repeated(QStringLiteral("<table><tr><td>x</td></tr></table>"), QStringLiteral("<nobr>x"), {}); },
         nullptr},
        // Scroll boxes with wider content, each a candidate of the page's fit step.
        {"overflow_rows",
         [] {
             return repeated(QStringLiteral("<table><tr><td>x</td></tr></table>"),
                             QStringLiteral("<div style=\"overflow:auto\"><div style=\"width:2000px\">row %1</div></div>"),
                             {});
         },
         nullptr},
        // Plain text: the newsletter's prose, and nothing but line breaks.
        {"plain_newsletter", plainNewsletter, nullptr, true},
        {"blank_lines", [] { return repeated({}, QStringLiteral("\n"), {}); }, nullptr, true},
        {"blank_lines_crlf", [] { return repeated({}, QStringLiteral(" \r\n"), {}); }, nullptr, true},
        {"huge_newsletter", [] { return newsletter(inputSize() * kHugeTimes); }, nullptr, false, true},
        // The sender address: a ">" after the run of "<" keeps a backtracking
        // pattern from giving up early. A short body.
        {"from_of_angle_brackets", [] { return QStringLiteral("<p>Hello</p>"); },
         [] { return repeated({}, QStringLiteral("<"), QStringLiteral(">x")); }},
    };
    return all;
}

QString b64url(const QString& text)
{
    return QString::fromLatin1(
        text.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QJsonObject threadOf(const Case& c, const QString& html)
{
    const QJsonArray headers{
        QJsonObject{{"name", "From"}, {"value", c.from ? c.from() : kPlainFrom}},
        QJsonObject{{"name", "To"}, {"value", "ada@example.com"}},
        QJsonObject{{"name", "Subject"}, {"value", "This week"}},
        QJsonObject{{"name", "Content-Type"}, {"value", c.plain ? "text/plain; charset=utf-8" : "text/html; charset=utf-8"}},
    };
    const QJsonObject payload{{"mimeType", c.plain ? "text/plain" : "text/html"},
                              {"filename", ""},
                              {"headers", headers},
                              {"body", QJsonObject{{"size", html.toUtf8().size()}, {"data", b64url(html)}}}};
    const QJsonObject message{{"id", "m1"},
                              {"threadId", "t1"},
                              {"labelIds", QJsonArray{"INBOX"}},
                              {"internalDate", "1772438400000"},
                              {"snippet", "Offer"},
                              {"payload", payload}};
    return QJsonObject{{"id", "t1"}, {"historyId", "100"}, {"messages", QJsonArray{message}}};
}

MailThreadPtr parse(const QJsonObject& thread)
{
    const GmailMessageParser::TagColors colors{0xffb4a0e6, 0xfff5c8a0, 0xffa0c8f5};
    return GmailMessageParser::parseThread(QStringLiteral("t1"), QStringLiteral("ada@example.com"), thread, colors,
                                           Timestamp::local(2026, 3, 2, 9));
}

// One kind of work on a body (or, for the thread parser, on its thread).
void work(const std::string& kind, const QString& body, const QJsonObject& thread)
{
    if (kind == "cleaner" || kind == "text")
        benchmark::DoNotOptimize(EmailBodyCleaner::html(body));
    if (kind == "cleaner" || kind == "rich")
        benchmark::DoNotOptimize(EmailBodyCleaner::richHtml(body, false));
    if (kind == "plain_text")
        benchmark::DoNotOptimize(EmailBodyCleaner::plainText(body, false));
    if (kind == "thread_parser")
        benchmark::DoNotOptimize(parse(thread));
}

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double seconds(const std::function<void()>& work)
{
    const double start = threadCpuSeconds();
    work();
    return threadCpuSeconds() - start;
}

const Case& caseNamed(std::string_view name)
{
    for (const Case& c : cases()) {
        if (name == c.name)
            return c;
    }
    std::abort();
}

// The newsletter's time for one kind of work: the best of three runs. A
// plain-text body is held to the plain-text newsletter.
double newsletterSeconds(const std::string& kind, bool plainText)
{
    static std::map<std::pair<std::string, bool>, double> memo;
    if (auto it = memo.find({kind, plainText}); it != memo.end())
        return it->second;
    const Case& plain = caseNamed(plainText ? "plain_newsletter" : "newsletter");
    const QString body = plain.html();
    const QJsonObject thread = threadOf(plain, body);
    double best = 1e9;
    for (int i = 0; i < 3; ++i)
        best = std::min(best, seconds([&] { work(kind, body, thread); }));
    memo[{kind, plainText}] = best;
    return best;
}

qsizetype shownSize(const MailThreadPtr& thread)
{
    const MailMessagePtr& m = thread->messages.first();
    return m->body().size() + (m->htmlBody() ? m->htmlBody()->size() : 0);
}

void runCase(benchmark::State& state, const Case& c, const std::string& kind)
{
    const QString body = c.html();
    const QJsonObject thread = kind == "thread_parser" ? threadOf(c, body) : QJsonObject();
    const qsizetype bodyBytes = body.toUtf8().size();
    double total = 0;
    long long peak = 0;
    qsizetype shown = 0;
    for (auto _ : state) {
        const long long before = malloc_accounting::liveBytes.load();
        malloc_accounting::peakBytes.store(before);
        if (c.huge) {
            total += seconds([&] { shown = shownSize(parse(thread)); });
        } else {
            total += seconds([&] { work(kind, body, thread); });
        }
        peak = std::max(peak, malloc_accounting::peakBytes.load() - before);
    }
    const double perRun = total / double(state.iterations());
    if (c.huge) {
        state.counters["x_newsletter"] = perRun / (newsletterSeconds(kind, false) * kHugeTimes);
        state.counters["peak_x_body"] = double(peak) / double(bodyBytes);
        const Case& plain = caseNamed("newsletter");
        state.counters["first_text_x"] = double(shown) / double(shownSize(parse(threadOf(plain, plain.html()))));
    } else if (std::string_view(c.name) != "newsletter" && std::string_view(c.name) != "plain_newsletter") {
        state.counters["x_newsletter"] = perRun / newsletterSeconds(kind, c.plain);
    }
    state.counters["peak_mb"] = double(peak) / (1024.0 * 1024.0);
    state.SetBytesProcessed(int64_t(state.iterations()) * (c.from ? c.from().size() : body.size()));
}

const bool registered = [] {
    for (const Case& c : cases()) {
        for (const std::string kind : {"cleaner", "text", "rich", "plain_text", "thread_parser"}) {
            // The header case and the huge body are only reached through the
            // thread parser; a plain body is cleaned as plain text only.
            if ((c.from || c.huge) && kind != "thread_parser")
                continue;
            if (c.plain != (kind == "plain_text") && kind != "thread_parser")
                continue;
            auto* b = benchmark::RegisterBenchmark((kind + "/" + c.name).c_str(),
                                                   [&c, kind](benchmark::State& s) { runCase(s, c, kind); });
            b->Unit(benchmark::kMillisecond);
            if (std::string_view(c.name) != "newsletter" && std::string_view(c.name) != "plain_newsletter")
                b->Iterations(1);
        }
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
