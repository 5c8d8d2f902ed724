// The thread parser on hostile headers of 1 MB each (a From, To or
// List-Unsubscribe of only "<", an endless comment, a Subject of broken
// encoded words), next to a plain 1 MB newsletter. Address and header
// reading are single passes, so each hostile case should stay within a small
// factor of the newsletter (the aim: at most three times its time).
#include "content/gmail_message_parser.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

namespace {

constexpr qsizetype kSize = 1024 * 1024;
const QString kAccount = QStringLiteral("ada@example.com");

// Builds the JSON of a thread with a single HTML message, in the shape the Gmail API gives:
// headers as name and value pairs, and the body in URL-safe Base64 without padding.
QJsonObject thread(const QList<QPair<QString, QString>>& headers, const QByteArray& html)
{
    QJsonArray list;
    for (const auto& [name, value] : headers)
        list.append(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("value"), value}});
    const QString data = QString::fromLatin1(
        html.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    const QJsonObject payload{{QStringLiteral("mimeType"), QStringLiteral("text/html")},
                              {QStringLiteral("headers"), list},
                              {QStringLiteral("body"), QJsonObject{{QStringLiteral("data"), data}}}};
    const QJsonObject message{{QStringLiteral("id"), QStringLiteral("m1")},
                              {QStringLiteral("internalDate"), QStringLiteral("1700000000000")},
                              {QStringLiteral("payload"), payload}};
    return QJsonObject{{QStringLiteral("messages"), QJsonArray{message}}};
}

QByteArray newsletter(qsizetype size)
{
    QByteArray out = "<html><body>";
    // Adds whole paragraphs until the size is reached, so the result runs slightly over it and no
    // tag is cut in half.
    while (out.size() < size)
        out += "<p>Our spring sale has started: <a href=\"https://shop.example/s\">see the offers</a>.</p>\n";
    return out + "</body></html>";
}

// Callers build the JSON as an argument, before the loop, so only parsing and freeing the thread
// are timed. The fixed `now` gives each iteration the same input.
void run(benchmark::State& state, const QJsonObject& json)
{
    const GmailMessageParser::TagColors colors;
    const Timestamp now = Timestamp::local(2026, 3, 2, 9, 0);
    for (auto _ : state) {
        MailThreadPtr t = GmailMessageParser::parseThread(QStringLiteral("t1"), kAccount, json, colors, now);
        benchmark::DoNotOptimize(t);
    }
}

// A tiny body, so the time of a hostile case comes almost wholly from its header.
const QByteArray kShortBody = "<p>Hello</p>";
// This list copies kAccount while the file's constants are initialised, so kAccount must stay
// defined above it.
const QList<QPair<QString, QString>> kPlain{{QStringLiteral("From"), QStringLiteral("Shop <news@shop.example>")},
                                            {QStringLiteral("To"), kAccount},
                                            {QStringLiteral("Subject"), QStringLiteral("Spring sale")}};

// Leaves out the plain header of the same name and puts the new one last, so the name occurs once.
// List-Unsubscribe is not among the plain headers and simply becomes a fourth. Names are compared
// with case.
QList<QPair<QString, QString>> with(const QString& name, const QString& value)
{
    QList<QPair<QString, QString>> out;
    for (const auto& h : kPlain) {
        if (h.first != name)
            out.append(h);
    }
    out.append({name, value});
    return out;
}

void BM_Newsletter(benchmark::State& state) { run(state, thread(kPlain, newsletter(kSize))); }

void BM_FromOfOpeningBrackets(benchmark::State& state)
{
    run(state, thread(with(QStringLiteral("From"), QString(kSize, u'<')), kShortBody));
}

void BM_FromOfBracketsAndClose(benchmark::State& state)
{
    // The only closing bracket comes after 1,048,576 opening ones, so a parser that looked for the
    // close anew from each bracket would take quadratic time.
    run(state, thread(with(QStringLiteral("From"), QString(kSize, u'<') + u'>'), kShortBody));
}

void BM_ToOfOpeningBrackets(benchmark::State& state)
{
    run(state, thread(with(QStringLiteral("To"), QString(kSize, u'<')), kShortBody));
}

void BM_FromOfOpenComments(benchmark::State& state)
{
    // Five characters a piece, so 209,715 pieces, each opening a comment that is never closed.
    run(state, thread(with(QStringLiteral("From"), QStringLiteral("a@x (").repeated(kSize / 5)), kShortBody));
}

void BM_SubjectOfBrokenEncodedWords(benchmark::State& state)
{
    // Each piece is just the ten-character start of an encoded word, giving 104,857 starts with no
    // text of their own.
    run(state, thread(with(QStringLiteral("Subject"), QStringLiteral("=?utf-8?B?").repeated(kSize / 10)), kShortBody));
}

void BM_ToOfEncodedWords(benchmark::State& state)
{
    // These words are well formed, so the load here is many recipients, 52,428 of them. A piece
    // has 21 characters, which makes the header about 5% longer than kSize.
    run(state, thread(with(QStringLiteral("To"), QStringLiteral("=?utf-8?q?a?= <b@x>, ").repeated(kSize / 20)),
                      kShortBody));
}

void BM_ListUnsubscribeOfOpeningBrackets(benchmark::State& state)
{
    run(state, thread(with(QStringLiteral("List-Unsubscribe"), QString(kSize, u'<')), kShortBody));
}

}  // namespace

// Runs first as the yardstick. No ratio is worked out here; the times below are compared with it
// by reading the report.
BENCHMARK(BM_Newsletter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromOfOpeningBrackets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromOfBracketsAndClose)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToOfOpeningBrackets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromOfOpenComments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubjectOfBrokenEncodedWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToOfEncodedWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListUnsubscribeOfOpeningBrackets)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // No window is made, so the core application is enough and no display is needed.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
