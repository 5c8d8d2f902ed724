// The body editor must keep up with typing: each keystroke into a 10,000
// character formatted body, with the field painted as the next frame would,
// takes at most 16 ms ("max_ms", with "mean_ms"). Building the HTML of a
// 200 KB body takes under 30 ms.
#include "compose/editor/rich_body_controller.h"
#include "compose/editor/rich_body_field.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>

#include <algorithm>

namespace {

// About `length` characters of lines, list items and styled words.
void fillFormatted(RichBodyController& c, int length)
{
    QString text;
    int line = 0;
    while (text.size() < length) {
        if (line % 7 == 3)
            text += QStringLiteral("• a list item with a few words in it\n");
        else if (line % 7 == 4)
            text += QStringLiteral("%1. a numbered item of the plan\n").arg(line);
        else
            text += QStringLiteral("Line %1 of the body, with bold, italic & linked words to <mark> up.\n").arg(line);
        ++line;
    }
    // The loop stops only after passing the target, so the cut gives exactly `length` characters;
    // the typing benchmark counts from that number.
    text.truncate(length);
    c.setValue(RichBodyValue::caret(text, 0));
    // Each step styles three ranges that do not overlap. At 53 they are bold 53 to 59, italic 63
    // to 71 and a link 77 to 83. The bound of 40 keeps the furthest end, at + 30, inside the text.
    for (int at = 0; at + 40 < text.size(); at += 53) {
        c.setValue({text, at, at + 6});
        c.toggle(InlineStyle::bold);
        c.setValue({text, at + 10, at + 18});
        c.toggle(InlineStyle::italic);
        c.setValue({text, at + 24, at + 30});
        c.setLink(QStringLiteral("https://example.org/page?x=%1").arg(at));
    }
}

void typingIntoFormattedBody(benchmark::State& state)
{
    RichBodyController controller;
    fillFormatted(controller, 10000);
    RichBodyField field(&controller);
    field.resize(720, 600);
    field.show();
    QImage frame(720, 600, QImage::Format_ARGB32_Premultiplied);
    // The caret goes to the middle, so each key lands with about 5,000 characters on both sides.
    controller.setValue(RichBodyValue::caret(controller.text(), 5000));
    // Showing the field queues events; handling them here keeps them out of the first key's time.
    QApplication::processEvents();
    const QString keys = QStringLiteral("the quick brown fox jumps over the lazy dog ");
    double worst = 0;
    double total = 0;
    qint64 count = 0;
    QElapsedTimer timer;
    for (auto _ : state) {
        const QChar ch = keys[count % keys.size()];
        timer.start();
        QKeyEvent press(QEvent::KeyPress, ch == u' ' ? Qt::Key_Space : Qt::Key_A, Qt::NoModifier, QString(ch));
        // sendEvent returns after the key is handled, so the render below paints the changed body
        // within the same timing.
        QApplication::sendEvent(&field, &press);
        field.viewport()->render(&frame);
        const double ms = timer.nsecsElapsed() / 1e6;
        worst = std::max(worst, ms);
        total += ms;
        ++count;
    }
    // Each key must add one character, so 400 keys give 10,400. Without this check, keys that were
    // ignored would pass as very fast typing.
    if (controller.text().size() != 10000 + count)
        state.SkipWithError("typing did not reach the controller");
    state.counters["max_ms"] = worst;
    state.counters["mean_ms"] = count ? total / count : 0;
}
// The fixed count keeps the body near 10,000 characters, as every iteration makes it longer.
BENCHMARK(typingIntoFormattedBody)->Unit(benchmark::kMillisecond)->Iterations(400);

void htmlOf200KBody(benchmark::State& state)
{
    RichBodyController controller;
    fillFormatted(controller, 200 * 1024);
    double worst = 0;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        const std::optional<QString> html = controller.toHtml();
        benchmark::DoNotOptimize(html);
        // The time is read before `html` goes out of scope, so freeing the string is not counted.
        worst = std::max(worst, timer.nsecsElapsed() / 1e6);
    }
    state.counters["max_ms"] = worst;
}
BENCHMARK(htmlOf200KBody)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // QApplication must exist before the first widget. It also takes Qt's own options out of argv
    // before the benchmark library reads the rest.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
