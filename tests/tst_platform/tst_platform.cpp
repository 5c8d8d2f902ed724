/*
 * Exercises the platform layer from timestamps, JSON and regular expressions to secure storage,
 * HTTP, coroutines and the single-instance lock, comparing each result with a fixed expectation.
 * Most decision functions are driven by tables of rows, while asynchronous code runs through
 * `waitTask`, which drives a coroutine to its end and hands back its value or exception.
 * Time-dependent cases share a `ManualClock` with the object under test, so nothing happens until
 * the test advances it. The socket cases use real local connections and therefore need a running
 * event loop. The local-time expectations hold only where local time is UTC+1 in winter and UTC+2
 * in summer, with the Berlin switch dates.
 */
#include "platform/async.h"
#include "platform/debug_log.h"
#include "platform/ecma_regex.h"
#include "platform/file_ops.h"
#include "platform/form_factor.h"
#include "platform/graphics_backend.h"
#include "platform/json_writer.h"
#include "platform/number_conversions.h"
#include "platform/secure_store.h"
#include "platform/shared_loads.h"
#include "platform/shared_result.h"
#include "platform/single_instance.h"
#include "platform/timestamp.h"
#include "platform/web_sandbox.h"
#include "platform/workers.h"

#include "debug_lines.h"
#include "manual_clock.h"
#include "memory_secure_store.h"
#include "scripted_http_transport.h"
#include "test_async.h"

#include "platform/http_transport.h"

#include <QJsonDocument>
#include <QLocalSocket>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <qt6keychain/keychain.h>

using namespace std::chrono_literals;

// QtTest finds its cases through the meta-object, so each one must be a private slot. A slot whose
// name ends in `_data` is not a case itself: it fills the table for the slot of the same name,
// which then runs once per row. Because the class is declared in a .cpp file, the moc output has
// to be included at the end of it.
class TstPlatform : public QObject
{
    Q_OBJECT

private slots:
    void timestampWrite_data();
    void timestampWrite();
    void timestampParse_data();
    void timestampParse();
    void timestampLocalAcrossDst();
    void timestampFollowsZoneChange();
    void timestampRange();
    void formFactor_data();
    void formFactor();
    void graphicsBackendChoice_data();
    void graphicsBackendChoice();
    void platformQtWillUse_data();
    void platformQtWillUse();
    void webSandboxChoice_data();
    void webSandboxChoice();
    void engineNoticesAreDevelopersOnly();
    void numbersFromJson();
    void jsonWriterOrderAndNumbers();
    void jsonWriterEscaping();
    void regexSemantics_data();
    void regexSemantics();
    void ecmaTrim();
    void fileOpsErrorCodes();
    void memorySecureStore();
    void keychainFailures_data();
    void keychainFailures();
    void scriptedTransportRecords();
    void networkTransportTellsHeadBeforeBody();
    void manualClockTimersAndDelay();
    void sharedResultSharesOneRun();
    void sharedResultRethrows();
    void awaitAllEndsEveryResultFirst();
    void sharedLoadsJoinAndForget();
    void workersCarryResultsAndErrors();
    void fireAndForgetSwallows();
    void instanceRequests_data();
    void instanceRequests();
    void instanceLockIsHeldOnce();
    void instanceAnswersLaterStarts_data();
    void instanceAnswersLaterStarts();
    void instanceDropsSilentAndOversizedCallers();
    void instanceSocketFolderIsPrivate();
};

// Each row is used in both directions, so the text must be exactly what the writer produces and
// not merely an equivalent spelling.
void TstPlatform::timestampWrite_data()
{
    QTest::addColumn<Timestamp>("time");
    QTest::addColumn<QString>("iso");
    QTest::newRow("utc millis") << Timestamp::utc(2024, 3, 1, 9, 5, 7, 42) << "2024-03-01T09:05:07.042Z";
    // The fraction has three digits when the microsecond part is zero and six otherwise: 42 ms
    // alone gives `.042`, while 42 ms and 7 µs give `.042007`.
    QTest::newRow("utc micros") << Timestamp::utc(2024, 3, 1, 9, 5, 7, 42, 7) << "2024-03-01T09:05:07.042007Z";
    // Local times are written without any suffix. The missing `Z` is what makes the parser return
    // a local timestamp again.
    QTest::newRow("local no zone") << Timestamp::local(2024, 12, 31, 23, 59, 59) << "2024-12-31T23:59:59.000";
    QTest::newRow("local of utc instant") << Timestamp::utc(2024, 7, 1, 12).toLocal() << "2024-07-01T14:00:00.000";
    // Negative counts have to round down rather than towards zero. -1 µs belongs to the second
    // before the epoch with a fraction of 999999, not to second zero.
    QTest::newRow("before epoch") << Timestamp::fromMicros(-1, true) << "1969-12-31T23:59:59.999999Z";
}

void TstPlatform::timestampWrite()
{
    QFETCH(Timestamp, time);
    QFETCH(QString, iso);
    QCOMPARE(time.toIso8601(), iso);
    const auto back = Timestamp::parseIso8601(iso);
    QVERIFY(back.has_value());
    QCOMPARE(*back, time);  // same instant and same zone flag
}

// Accepted spellings are measured against one instant, 05:00 UTC on 1 March 2026. Rejected rows
// carry `false` and 0 as fillers, since `timestampParse` returns before it reads them.
void TstPlatform::timestampParse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("utc");
    QTest::addColumn<qint64>("micros");
    const qint64 base = Timestamp::utc(2026, 3, 1, 5).microsSinceEpoch();
    QTest::newRow("Z") << "2026-03-01T05:00:00.000Z" << true << true << base;
    // The offset is subtracted to reach UTC: 06:30 minus 1:30 is 05:00. In the next row, 00:00
    // minus -5:00 gives the same instant. A text with an offset yields a timestamp flagged as UTC.
    QTest::newRow("offset") << "2026-03-01T06:30:00+01:30" << true << true << base;
    QTest::newRow("compact offset") << "2026-03-01T00:00:00-0500" << true << true << base;
    QTest::newRow("six fraction digits") << "2026-03-01T05:00:00.123456Z" << true << true << base + 123456;
    // Digits after the sixth are cut, not rounded.
    QTest::newRow("long fraction truncated") << "2026-03-01T05:00:00.1234567Z" << true << true << base + 123456;
    QTest::newRow("blank separator") << "2026-03-01 05:00:00Z" << true << true << base;
    QTest::newRow("date only is local midnight") << "2026-03-01" << true << false
                                                 << Timestamp::local(2026, 3, 1).microsSinceEpoch();
    // 06:00 without a zone is read as local time, which is UTC+1 on this winter date, hence the
    // same instant as `base`. Only the zone flag differs.
    QTest::newRow("local") << "2026-03-01T06:00:00" << true << false << base;
    QTest::newRow("basic format") << "20260301T050000Z" << true << true << base;
    QTest::newRow("rfc 5322 is not iso") << "Sun, 1 Mar 2026 05:00:00 +0000" << false << false << qint64(0);
    QTest::newRow("bad month") << "2026-13-01T00:00:00Z" << false << false << qint64(0);
    // 30 February is refused rather than rolled over into March.
    QTest::newRow("bad day") << "2026-02-30" << false << false << qint64(0);
    QTest::newRow("trailing junk") << "2026-03-01T05:00:00Zjunk" << false << false << qint64(0);
    QTest::newRow("empty") << "" << false << false << qint64(0);
    // The limit in microseconds still fits a qint64: 8.64e15 ms times 1000 is 8.64e18, below the
    // maximum of about 9.22e18.
    const qint64 maxMicros = Timestamp::maxMillis * 1000;
    QTest::newRow("last instant in range") << "+275760-09-13T00:00:00Z" << true << true << maxMicros;
    QTest::newRow("one millisecond beyond") << "+275760-09-13T00:00:00.001Z" << false << false << qint64(0);
    // The range is checked after the offset is applied. The written date lies inside the range,
    // but 23:30 plus one hour is 00:30 on 13 September, half an hour past the last instant.
    QTest::newRow("offset pushes beyond") << "+275760-09-12T23:30:00-01:00" << false << false << qint64(0);
    QTest::newRow("six-digit year") << "+999999-12-31T23:59:59Z" << false << false << qint64(0);
    QTest::newRow("six-digit year, local") << "+999999-12-31" << false << false << qint64(0);
    QTest::newRow("negative six-digit year") << "-999999-01-01T00:00:00Z" << false << false << qint64(0);
}

void TstPlatform::timestampParse()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(bool, utc);
    QFETCH(qint64, micros);
    const auto t = Timestamp::parseIso8601(text);
    QCOMPARE(t.has_value(), valid);
    // An empty optional must not be dereferenced, so rejected rows end here.
    if (!valid)
        return;
    QCOMPARE(t->isUtc(), utc);
    QCOMPARE(t->microsSinceEpoch(), micros);
}

void TstPlatform::timestampLocalAcrossDst()
{
    // Europe/Berlin springs forward on 2026-03-29 at 02:00.
    const Timestamp before = Timestamp::local(2026, 3, 28, 12);
    // `addDays` moves the calendar day and keeps the wall-clock hour. Noon on the 28th is 11:00
    // UTC and noon on the 29th is 10:00 UTC, so only 23 hours pass between them. Adding a fixed 24
    // hours would land on 13:00.
    const Timestamp after = before.addDays(1);
    QCOMPARE(after.hour(), 12);
    QCOMPARE(before.millisTo(after), qint64(23) * 3600 * 1000);
    // 03:00 is the first local hour after the gap and already counts as UTC+2, which makes it
    // 01:00 UTC.
    QCOMPARE(Timestamp::local(2026, 3, 29, 3).toUtc().toIso8601(), QStringLiteral("2026-03-29T01:00:00.000Z"));
    // Weekdays count from Monday as 1, so this Sunday is 7.
    QCOMPARE(Timestamp::local(2026, 3, 29, 3).weekday(), 7);
}

void TstPlatform::timestampFollowsZoneChange()
{
    // The local zone is kept between conversions, but a new TZ is seen at once.
    const Timestamp noon = Timestamp::utc(2026, 7, 1, 12);
    QCOMPARE(noon.toLocal().hour(), 14);
    // The variable belongs to the whole process, so the old value is kept and put back below. Left
    // changed, it would shift the local times in every later case.
    const QByteArray was = qgetenv("TZ");
    qputenv("TZ", "America/New_York");
    QCOMPARE(noon.toLocal().hour(), 8);
    // The conversion from local to UTC has to notice the new zone as well: 08:00 in New York in
    // July is UTC-4, so 12:00 UTC.
    QCOMPARE(Timestamp::local(2026, 7, 1, 8).toUtc().hour(), 12);
    qputenv("TZ", was);
    QCOMPARE(noon.toLocal().hour(), 14);
}

// The rows fix two independent reasons for the phone layout, an exact `--phone` argument or a
// narrow screen, and the cases that come close to either.
void TstPlatform::formFactor_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<double>("width");  // 0: no screen
    QTest::addColumn<bool>("phone");
    const QString program = QStringLiteral("mirl_mail");
    QTest::newRow("desktop screen") << QStringList{program} << 1280.0 << false;
    QTest::newRow("asked for") << QStringList{program, QStringLiteral("--phone")} << 1280.0 << true;
    QTest::newRow("narrow screen") << QStringList{program} << 390.0 << true;
    // The width limit is exclusive: 600 already counts as a desktop, and only smaller widths count
    // as a phone.
    QTest::newRow("just wide enough") << QStringList{program} << 600.0 << false;
    QTest::newRow("no screen") << QStringList{program} << 0.0 << false;
    // The first argument is the program's own name and is not searched for options.
    QTest::newRow("program named so") << QStringList{QStringLiteral("--phone")} << 1280.0 << false;
    QTest::newRow("other argument") << QStringList{program, QStringLiteral("--phoney")} << 1280.0 << false;
}

void TstPlatform::formFactor()
{
    QFETCH(QStringList, arguments);
    QFETCH(double, width);
    QFETCH(bool, phone);
    // A missing screen is passed as an empty optional, not as width 0, because 0 would otherwise
    // count as narrower than any limit.
    const std::optional<double> screen = width > 0 ? std::optional<double>(width) : std::nullopt;
    QCOMPARE(detectFormFactor(arguments, screen) == FormFactor::phone, phone);
}

// Two families of constructors treat the ends of the range differently. The ones returning an
// optional refuse a value outside ±`maxMillis`, whereas the plain ones clamp it to the nearest
// end.
void TstPlatform::timestampRange()
{
    const qint64 max = Timestamp::maxMillis;
    QCOMPARE(Timestamp::fromMillisChecked(max, true)->toIso8601(), QStringLiteral("+275760-09-13T00:00:00.000Z"));
    QVERIFY(Timestamp::fromMillisChecked(-max));
    QVERIFY(!Timestamp::fromMillisChecked(max + 1));
    QVERIFY(!Timestamp::fromMillisChecked(std::numeric_limits<qint64>::max()));
    QVERIFY(!Timestamp::fromMillisChecked(std::numeric_limits<qint64>::min()));
    // Fractions of a millisecond are dropped, so .9 does not round up to the next one.
    QCOMPARE(Timestamp::fromMillisNumber(1700000000000.9)->millisSinceEpoch(), qint64(1700000000000));
    // These doubles have no qint64 counterpart, and converting one directly is undefined behaviour
    // in C++. They must be refused before any cast.
    QVERIFY(!Timestamp::fromMillisNumber(1e300));
    QVERIFY(!Timestamp::fromMillisNumber(std::numeric_limits<double>::quiet_NaN()));
    QVERIFY(!Timestamp::fromMillisNumber(-std::numeric_limits<double>::infinity()));
    // The constructors that cannot fail stop at the edge.
    QCOMPARE(Timestamp::fromMillis(std::numeric_limits<qint64>::max()).millisSinceEpoch(), max);
    QCOMPARE(Timestamp::fromMillis(std::numeric_limits<qint64>::min()).millisSinceEpoch(), -max);
    QCOMPARE(Timestamp::utc(999999).millisSinceEpoch(), max);
    QCOMPARE(Timestamp::utc(-999999).millisSinceEpoch(), -max);
    // Arithmetic clamps too: one day past the last instant stays at the last instant instead of
    // overflowing.
    QCOMPARE(Timestamp::fromMillis(max, true).addDays(1).millisSinceEpoch(), max);
    // At the lower end the microsecond part is cleared along with the clamp. The result then
    // equals the plain millisecond minimum instead of lying slightly beside it.
    const Timestamp lowest = Timestamp::fromMicros(std::numeric_limits<qint64>::min(), true);
    QCOMPARE(lowest.microsSinceEpoch(), -max * 1000);
    QCOMPARE(lowest.microsecond(), 0);
    QCOMPARE(lowest, Timestamp::fromMillis(-max, true));
    // At the upper end the microsecond part may still reach 999 within the last millisecond. The
    // largest value is therefore `max * 1000 + 999`, while the millisecond count stays at `max`.
    QCOMPARE(Timestamp::fromMicros(std::numeric_limits<qint64>::max(), true).microsSinceEpoch(), max * 1000 + 999);
    QCOMPARE(Timestamp::fromMicros(max * 1000 + 999, true).microsecond(), 999);
}

// An empty `platform` means none was named and is treated like `xcb`. Software drawing is expected
// when an X server is reachable without direct rendering, when software GL is forced, or when the
// scene graph is set to `software`.
void TstPlatform::graphicsBackendChoice_data()
{
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<QByteArray>("quickBackend");
    QTest::addColumn<bool>("forcedSoftwareGl");
    QTest::addColumn<bool>("x11Reachable");
    QTest::addColumn<bool>("directRendering");
    QTest::addColumn<bool>("software");
    QTest::newRow("X server with direct rendering") << QByteArray() << QByteArray() << false << true << true << false;
    QTest::newRow("X server without it (Xvfb, remote)") << QByteArray() << QByteArray() << false << true << false
                                                        << true;
    QTest::newRow("xcb named, without it") << QByteArray("xcb") << QByteArray() << false << true << false << true;
    QTest::newRow("Mesa told to use software") << QByteArray() << QByteArray() << true << true << true << true;
    QTest::newRow("scene graph chosen: software") << QByteArray() << QByteArray("software") << false << true << true
                                                  << true;
    // An explicit scene graph choice wins over the facts about the display: `rhi` keeps GL
    // although direct rendering is missing, the very case that gives software when nothing is
    // chosen.
    QTest::newRow("scene graph chosen: GL") << QByteArray() << QByteArray("rhi") << false << true << false << false;
    QTest::newRow("another platform") << QByteArray("offscreen") << QByteArray() << false << false << false << false;
    // Without a reachable X server, the missing direct rendering says nothing about the hardware,
    // so it does not lead to software drawing.
    QTest::newRow("no display reached") << QByteArray() << QByteArray() << false << false << false << false;
}

void TstPlatform::graphicsBackendChoice()
{
    QFETCH(QByteArray, platform);
    QFETCH(QByteArray, quickBackend);
    QFETCH(bool, forcedSoftwareGl);
    QFETCH(bool, x11Reachable);
    QFETCH(bool, directRendering);
    QFETCH(bool, software);
    GraphicsFacts facts;
    facts.platform = platform;
    facts.quickBackend = quickBackend;
    facts.forcedSoftwareGl = forcedSoftwareGl;
    facts.x11Reachable = x11Reachable;
    facts.directRendering = directRendering;
    QCOMPARE(chooseGraphicsBackend(facts) == GraphicsBackend::software, software);
}

// An empty expected platform means that nothing definite was found. The graphics choice then
// treats the session as X11.
void TstPlatform::platformQtWillUse_data()
{
    QTest::addColumn<QByteArray>("qpa");
    QTest::addColumn<QByteArray>("session");
    QTest::addColumn<bool>("waylandDisplay");
    QTest::addColumn<QByteArray>("platform");
    QTest::newRow("X11 session") << QByteArray() << QByteArray("x11") << false << QByteArray();
    QTest::newRow("Wayland session (Xwayland beside it)") << QByteArray() << QByteArray("wayland") << true
                                                          << QByteArray("wayland");
    // The session type alone is not enough. A Wayland display must be present as well, or the
    // answer stays empty.
    QTest::newRow("Wayland session type, no compositor") << QByteArray() << QByteArray("wayland") << false
                                                         << QByteArray();
    // A name set by hand outranks the session, and it is trimmed and lowercased first, so ` XCB `
    // becomes `xcb` even inside a Wayland session.
    QTest::newRow("named by hand") << QByteArray(" XCB ") << QByteArray("wayland") << true << QByteArray("xcb");
    // Only the first entry of the list counts, and its options after the colon are cut off:
    // `wayland:foo;xcb` gives `wayland`.
    QTest::newRow("a list with options") << QByteArray("wayland:foo;xcb") << QByteArray() << false
                                         << QByteArray("wayland");
}

void TstPlatform::platformQtWillUse()
{
    QFETCH(QByteArray, qpa);
    QFETCH(QByteArray, session);
    QFETCH(bool, waylandDisplay);
    QFETCH(QByteArray, platform);
    // The leading `::` is needed because this slot has the same name as the free function. Without
    // it the call would resolve to the slot, which takes no arguments.
    QCOMPARE(::platformQtWillUse(qpa, session, waylandDisplay), platform);
    // A Wayland compositor keeps its own way of drawing, whatever Xwayland offers.
    GraphicsFacts facts;
    // The answer feeds the next decision. With X11 reachable but not directly rendered, software
    // is right exactly for an empty or `xcb` platform, so one set of facts serves every row.
    facts.platform = platform;
    facts.x11Reachable = true;
    facts.directRendering = false;
    QCOMPARE(chooseGraphicsBackend(facts) == GraphicsBackend::software, platform.isEmpty() || platform == "xcb");
}

// Running as root is the deciding case. With outside mail the program refuses to start unless the
// user switched the sandbox off; with its own sample mail it starts unsandboxed and says so.
void TstPlatform::webSandboxChoice_data()
{
    QTest::addColumn<bool>("outsideMail");
    QTest::addColumn<bool>("root");
    QTest::addColumn<bool>("disabledByUser");
    QTest::addColumn<bool>("start");
    QTest::addColumn<bool>("unsandboxed");
    QTest::addColumn<QString>("says");
    QTest::newRow("user, program") << true << false << false << true << false << "";
    QTest::newRow("user, demo") << false << false << false << true << false << "";
    QTest::newRow("root, demo") << false << true << false << true << true << "without Chromium's sandbox";
    QTest::newRow("root, program") << true << true << false << false << false << "as your normal user";
    // A choice made by hand is followed without a message, even as root with outside mail.
    // `message` speaks only where the program decided something itself.
    QTest::newRow("root, program, switched off by hand") << true << true << true << true << true << "";
    QTest::newRow("user, switched off by hand") << true << false << true << true << true << "";
}

void TstPlatform::webSandboxChoice()
{
    QFETCH(bool, outsideMail);
    QFETCH(bool, root);
    QFETCH(bool, disabledByUser);
    QFETCH(bool, start);
    QFETCH(bool, unsandboxed);
    QFETCH(QString, says);
    const WebSandboxChoice choice = chooseWebSandbox(
        outsideMail ? WebContentOrigin::outsideMail : WebContentOrigin::ownSampleMail, root, disabledByUser);
    QCOMPARE(choice.start, start);
    QCOMPARE(choice.runUnsandboxed, unsandboxed);
    // Every string contains the empty string, so the `contains` check below proves nothing for
    // rows that expect silence. This comparison covers them.
    QCOMPARE(choice.message.isEmpty(), says.isEmpty());
    QVERIFY(choice.message.contains(says));
}

void TstPlatform::engineNoticesAreDevelopersOnly()
{
    QVERIFY(isEngineNotice(QStringLiteral(
        "QXcbIntegration: Cannot create platform OpenGL context, neither GLX nor EGL are enabled")));
    QVERIFY(isEngineNotice(QStringLiteral("No suitable graphics backend found")));
    QVERIFY(!isEngineNotice(QStringLiteral("Mirl Mail demo: Google stand-in at http://127.0.0.1:1")));
    QVERIFY(!isEngineNotice(QStringLiteral("The data folder cannot be written")));
}

// Truncation goes towards zero, and a value with no place in the target type gives an empty
// optional instead of a wrapped number.
void TstPlatform::numbersFromJson()
{
    QCOMPARE(truncatedInteger(59.9), std::optional<qint64>(59));
    QCOMPARE(truncatedInteger(-59.9), std::optional<qint64>(-59));
    // -2^63 is exactly representable as a double and is the smallest qint64. +2^63 is one more
    // than the largest, so the limits are not symmetric: the lower one is inclusive, the upper one
    // exclusive.
    QCOMPARE(truncatedInteger(-9223372036854775808.0), std::optional<qint64>(std::numeric_limits<qint64>::min()));
    QCOMPARE(truncatedInteger(9223372036854775808.0), std::nullopt);
    QCOMPARE(truncatedInteger(1e300), std::nullopt);
    QCOMPARE(truncatedInteger(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
    // The range applies to the truncated value. 2147483647.5 becomes the largest int and passes,
    // while 2147483648.0 is already one too many. In the same way -2147483648.9 becomes the
    // smallest int.
    QCOMPARE(truncatedInteger<int>(2147483647.5), std::optional<int>(2147483647));
    QCOMPARE(truncatedInteger<int>(2147483648.0), std::nullopt);
    QCOMPARE(truncatedInteger<int>(-2147483648.9), std::optional<int>(std::numeric_limits<int>::min()));
}

void TstPlatform::jsonWriterOrderAndNumbers()
{
    // Fields come out in the order they are written, not sorted. 9007199254740993 is 2^53 + 1,
    // which a double cannot hold, so integers must not pass through one. A double with a whole
    // value keeps its `.0`, and `raw` inserts finished JSON unchanged while still taking part in
    // the comma placement.
    JsonWriter w;
    w.beginObject()
        .field(u"zeta", 1)
        .field(u"alpha", QStringLiteral("a"))
        .field(u"big", qint64(9007199254740993))
        .field(u"ratio", 0.5)
        .field(u"whole", 2.0)
        .field(u"flag", false)
        .nullField(u"none")
        .key(u"list")
        .beginArray()
        .value(3)
        .raw("{\"pre\":true}")
        .endArray()
        .endObject();
    QCOMPARE(w.bytes(),
             QByteArray(R"({"zeta":1,"alpha":"a","big":9007199254740993,"ratio":0.5,"whole":2.0,"flag":false,)"
                        R"("none":null,"list":[3,{"pre":true}]})"));
    // Parsed values keep whole numbers as integers.
    const QJsonDocument doc = QJsonDocument::fromJson(R"({"n":12,"d":1.25,"s":[true,null]})");
    // `QJsonObject` keeps its keys sorted, so `d` comes before `n` here although the text had them
    // the other way round. The order of the source is already lost before the writer sees it.
    QCOMPARE(JsonWriter::encode(doc.object()), QByteArray(R"({"d":1.25,"n":12,"s":[true,null]})"));
}

void TstPlatform::jsonWriterEscaping()
{
    JsonWriter w;
    w.value(QStringLiteral("q\"b\\s/\n\t\x01 é 😀 <\u2028>"));
    QCOMPARE(w.bytes(), QByteArray("\"q\\\"b\\\\s/\\n\\t\\u0001 \xc3\xa9 \xf0\x9f\x98\x80 <\xe2\x80\xa8>\""));
    // The value is wrapped in brackets because a `QJsonDocument` holds an array or an object at
    // its top level, not a bare string.
    const QJsonDocument back = QJsonDocument::fromJson("[" + w.bytes() + "]");
    QCOMPARE(back.array().first().toString(), QStringLiteral("q\"b\\s/\n\t\x01 é 😀 <\u2028>"));
}

// `QRegularExpression` uses PCRE, whose rules differ from ECMAScript in small ways. The rows pin
// the places where `ecma::regex` has to give the ECMAScript answer: what counts as white space, a
// word character or a line end, and how empty classes behave.
void TstPlatform::regexSemantics_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<bool>("matches");
    QTest::newRow("\\s no-break space") << "a\\sb" << 0 << QStringLiteral("a\u00a0b") << true;
    QTest::newRow("\\s ideographic space") << "a\\s+b" << 0 << QStringLiteral("a\u3000\u2009b") << true;
    QTest::newRow("\\s line separator") << "^\\s$" << 0 << QStringLiteral("\u2028") << true;
    QTest::newRow("\\S excludes nbsp") << "\\S" << 0 << QStringLiteral("\u00a0") << false;
    QTest::newRow("\\s inside class") << "[\\s,]+" << 0 << QStringLiteral("\u00a0") << true;
    QTest::newRow("\\b ascii word") << "\\bcat\\b" << 0 << "a cat!" << true;
    QTest::newRow("\\b not after ascii letter") << "\\bcat" << 0 << "bobcat" << false;
    // Letters outside ASCII do not count as word characters, so there is a boundary between `é`
    // and `c` and again between `t` and `é`.
    QTest::newRow("\\b accented letters are not word chars") << "\\bcat\\b" << 0 << QStringLiteral("écaté") << true;
    QTest::newRow("\\w is ascii") << "^\\w$" << 0 << QStringLiteral("é") << false;
    QTest::newRow("dot stops at CR") << "a.b" << 0 << "a\rb" << false;
    QTest::newRow("dotall") << "a.b" << int(ecma::DotAll) << "a\nb" << true;
    // Plain PCRE lets `$` match before a final line feed as well. ECMAScript does not unless the
    // multiline flag is set.
    QTest::newRow("dollar only at end") << "a$" << 0 << "a\n" << false;
    QTest::newRow("multiline dollar") << "a$" << int(ecma::Multiline) << "a\nb" << true;
    QTest::newRow("multiline caret") << "^b" << int(ecma::Multiline) << "a\rb" << true;
    QTest::newRow("ignore case") << "^hello$" << int(ecma::IgnoreCase) << "HeLLo" << true;
    QTest::newRow("\\u escape") << "\\u00e9" << 0 << QStringLiteral("é") << true;
    // The lazy group first takes one `a`, but then `$` fails after two characters. It grows to
    // `aa`, the backreference takes the other two, and the end is reached.
    QTest::newRow("lazy and backreference") << "(a+?)\\1$" << 0 << "aaaa" << true;
    // In PCRE a `]` right after `[` is an ordinary member of the class. In ECMAScript `[]` is
    // complete and matches nothing, and `[^]` matches any character, line feeds included.
    QTest::newRow("empty class matches nothing") << "a[]" << 0 << "a]" << false;
    QTest::newRow("negated empty class matches anything") << "a[^]b" << 0 << "a\nb" << true;
}

void TstPlatform::regexSemantics()
{
    QFETCH(QString, pattern);
    QFETCH(int, flags);
    QFETCH(QString, subject);
    QFETCH(bool, matches);
    const QRegularExpression re = ecma::regex(pattern, flags);
    // An invalid pattern never matches, so without this check the rows that expect no match would
    // pass even if the pattern failed to compile.
    QVERIFY2(re.isValid(), qPrintable(re.errorString()));
    QCOMPARE(re.match(subject).hasMatch(), matches);
}

void TstPlatform::ecmaTrim()
{
    // The byte order mark U+FEFF counts as white space here, as do the no-break space and the em
    // space. Blanks inside the text are kept.
    QCOMPARE(ecma::trim(QStringLiteral("\u00a0\u2003 x y\n\ufeff")), QStringLiteral("x y"));
    QCOMPARE(ecma::trim(QStringLiteral("\u200b")), QStringLiteral("\u200b"));  // zero-width space is not white space
}

void TstPlatform::fileOpsErrorCodes()
{
    QTemporaryDir dir;
    FileOps& ops = FileOps::system();
    // `rename` reports failure through its return value, with `Ok` for success. Nothing is thrown.
    QCOMPARE(ops.rename(dir.filePath("missing"), dir.filePath("x")), int(FileOps::FileNotFound));
    QFile f(dir.filePath("a"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("1");
    f.close();
    QCOMPARE(ops.rename(dir.filePath("a"), dir.filePath("b")), int(FileOps::Ok));
    QVERIFY(QFile::exists(dir.filePath("b")));
    QCOMPARE(FileOps::codeForErrno(EACCES), int(FileOps::AccessDenied));
    QCOMPARE(FileOps::codeForErrno(EBUSY), int(FileOps::SharingViolation));
    // An errno without a code of its own is passed on as 1000 plus its value, which keeps it
    // recognisable: EXDEV is 18 on Linux, so 1018.
    QCOMPARE(FileOps::codeForErrno(EXDEV), 1000 + EXDEV);
}

// The in-memory store stands in for the keyring elsewhere, so its own behaviour is pinned here: a
// missing key reads as an empty optional, and each call is logged as operation and key.
void TstPlatform::memorySecureStore()
{
    MemorySecureStore store;
    QCOMPARE(waitTask(store.read("k")), std::optional<QString>());
    waitTask(store.write("k", "v"));
    QCOMPARE(waitTask(store.read("k")), std::optional<QString>("v"));
    waitTask(store.remove("k"));
    waitTask(store.remove("k"));  // deleting a missing key succeeds
    // This is a count, not a switch. The next write fails and uses it up, and the one after that
    // succeeds again.
    store.failWrites = 1;
    QVERIFY_THROWS_EXCEPTION(SecureStoreException, waitTask(store.write("k", "v")));
    waitTask(store.write("k", "w"));
    QCOMPARE(store.values.value("k"), QStringLiteral("w"));
    QCOMPARE(store.calls.first(), QStringLiteral("read:k"));
}

// The rows sort raw keychain errors into three kinds. Missing services and refused access get
// fixed messages, and the rest keep the original text behind a prefix.
void TstPlatform::keychainFailures_data()
{
    using Kind = SecureStoreException::Kind;
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("message");
    const QString none = SecureStoreException::noService().message();
    const QString denied = SecureStoreException::accessDenied().message();
    // What QtKeychain says on Linux when nothing answers for the keyring.
    QTest::newRow("no backend") << int(QKeychain::NoBackendAvailable) << "No keychain service available"
                                << Kind::noService << none;
    // `OtherError` covers many causes, so for this code the text decides. `Unknown error` and the
    // D-Bus phrases in the rows below count as a missing service, while `Disk full` stays an
    // ordinary failure.
    QTest::newRow("keyring library unusable") << int(QKeychain::OtherError) << "Unknown error" << Kind::noService
                                              << none;
    QTest::newRow("wallet daemon not running")
        << int(QKeychain::OtherError)
        << "Could not open wallet: org.freedesktop.DBus.Error.ServiceUnknown; The name org.kde.kwalletd5 was not "
           "provided by any .service files"
        << Kind::noService << none;
    QTest::newRow("no session bus") << int(QKeychain::OtherError)
                                    << "Could not open wallet: org.freedesktop.DBus.Error.NoServer; D-Bus is not running"
                                    << Kind::noService << none;
    QTest::newRow("no Secret Service provider")
        << int(QKeychain::OtherError) << "The name org.freedesktop.secrets was not provided by any .service files"
        << Kind::noService << none;
    QTest::newRow("bus cannot start") << int(QKeychain::OtherError)
                                      << "Cannot autolaunch D-Bus without X11 $DISPLAY" << Kind::noService << none;
    QTest::newRow("locked") << int(QKeychain::AccessDenied) << "Cannot create an item in a locked collection"
                            << Kind::accessDenied << denied;
    QTest::newRow("refused by the user") << int(QKeychain::AccessDeniedByUser) << "Access to keychain denied"
                                         << Kind::accessDenied << denied;
    QTest::newRow("other failure") << int(QKeychain::OtherError) << "Disk full" << Kind::other
                                   << "The system keyring failed: Disk full";
    // The text is consulted only for `OtherError`. The same words under a different code do not
    // turn the failure into a missing keyring.
    QTest::newRow("other code, service words") << int(QKeychain::NotImplemented) << "Unknown error" << Kind::other
                                               << "The system keyring failed: Unknown error";
    // Without any text the sentence ends with a full stop instead of a dangling colon.
    QTest::newRow("no text") << int(QKeychain::OtherError) << "" << Kind::other << "The system keyring failed.";
}

void TstPlatform::keychainFailures()
{
    QFETCH(int, error);
    QFETCH(QString, text);
    QFETCH(SecureStoreException::Kind, kind);
    QFETCH(QString, message);
    const SecureStoreException failure = KeychainSecureStore::failure(error, text);
    QCOMPARE(failure.kind(), kind);
    QCOMPARE(failure.message(), message);
    // `isMissingKeyring` works on an exception pointer, the form in which failed coroutines hand
    // over their errors. It must agree with `kind` for every row, not just recognise the missing
    // service.
    QCOMPARE(isMissingKeyring(std::make_exception_ptr(failure)), kind == SecureStoreException::Kind::noService);
    // The missing keyring is told in words the user can act on.
    if (kind == SecureStoreException::Kind::noService) {
        for (const char* words : {"Secret Service", "GNOME Keyring", "KWallet", "running"})
            QVERIFY2(message.contains(QLatin1String(words)), words);
    }
}

void TstPlatform::scriptedTransportRecords()
{
    ManualClock clock;
    ScriptedHttpTransport transport(&clock);
    // The route names only the start of the URL, yet it answers `/api/items` with a query. The
    // reply becomes due two seconds later on the shared manual clock.
    transport.on("POST", "https://example.test/api", ScriptedReply::json(201, R"({"ok":true})").after(2s));
    // The queued failure is not used up by the POST, which has a route. It waits for the first
    // request that no route answers.
    transport.enqueue(ScriptedReply::fail(ScriptedReply::Failure::ConnectionReset));

    HttpRequest post;
    post.method = "POST";
    post.url = QUrl("https://example.test/api/items?b=2&a=1");
    post.setHeader("Authorization", "Bearer t");
    post.body = "{}";
    auto pending = transport.send(post);
    // The reply depends on the manual clock, so it cannot be ready before `advance`, however slow
    // the machine is.
    QVERIFY(!pending.isReady());
    clock.advance(2s);
    const HttpResponse response = waitTask(std::move(pending));
    QCOMPARE(response.status, 201);
    QCOMPARE(response.header("content-type"), QByteArray("application/json; charset=UTF-8"));

    HttpRequest get;
    get.url = QUrl("https://example.test/other");
    // The first GET takes the queued connection reset. The second finds neither a route nor a
    // queued reply, so it throws as well but is also noted in `unexpected`. That is why three
    // requests are recorded and only one is unexpected.
    QVERIFY_THROWS_EXCEPTION(HttpTransportException, waitTask(transport.send(get)));
    QVERIFY_THROWS_EXCEPTION(HttpTransportException, waitTask(transport.send(get)));

    QCOMPARE(transport.requests.size(), 3);
    QCOMPARE(transport.requests[0].method, QByteArray("POST"));
    QCOMPARE(transport.requests[0].url.query(), QStringLiteral("b=2&a=1"));
    // Header names are looked up without regard to case, for recorded requests and for responses
    // alike.
    QCOMPARE(transport.requests[0].header("authorization"), QByteArray("Bearer t"));
    QCOMPARE(transport.requests[0].body, QByteArray("{}"));
    QCOMPARE(transport.unexpected.size(), 1);
}

void TstPlatform::networkTransportTellsHeadBeforeBody()
{
    // A real server on a free local port is used because the split between head and body has to be
    // controlled by hand.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QPointer<QTcpSocket> peer;
    QByteArray received;
    connect(&server, &QTcpServer::newConnection, &server, [&] {
        peer = server.nextPendingConnection();
        connect(peer, &QTcpSocket::readyRead, peer, [&] {
            // TCP may deliver the request in several pieces, so they are collected until the blank
            // line that ends its head. Only then is the response head sent, and the five promised
            // bytes are held back.
            received += peer->readAll();
            if (received.contains("\r\n\r\n"))
                peer->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n");
        });
    });
    NetworkHttpTransport transport;
    HttpRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/slow").arg(server.serverPort()));
    request.timeout = std::chrono::seconds(10);
    int heads = 0;
    request.onHead = [&heads] { ++heads; };
    auto sending = transport.send(request);
    // Told while the body is still to come.
    QTRY_COMPARE(heads, 1);
    QVERIFY(peer);
    // Exactly the five bytes announced in `Content-Length`. They complete the response without
    // closing the connection.
    peer->write("hello");
    const HttpResponse response = waitTask(std::move(sending));
    QCOMPARE(response.status, 200);
    QCOMPARE(response.body, QByteArray("hello"));
    // The body must not trigger the callback a second time.
    QCOMPARE(heads, 1);
}

void TstPlatform::manualClockTimersAndDelay()
{
    ManualClock clock(Timestamp::local(2026, 1, 1, 10));
    QStringList fired;
    // The returned handle owns the timer, so `a` and `b` must be kept for as long as the timers
    // should run. The final `true` makes `b` repeat.
    auto a = clock.startTimer(300ms, [&] { fired << "a"; });
    auto b = clock.startTimer(100ms, [&] { fired << "b"; }, true);
    auto c = clock.startTimer(200ms, [&] { fired << "c"; });
    c.reset();  // destroying a timer stops it
    bool resumed = false;
    // The lambda captures nothing and receives pointers as parameters. Parameters are copied into
    // the coroutine frame, whereas captures live in the closure, a temporary that is gone by the
    // time the coroutine resumes.
    auto delayed = [](Clock* clk, bool* flag) -> QCoro::Task<> {
        co_await clk->delay(250ms);
        *flag = true;
    }(&clock, &resumed);
    clock.advance(99ms);
    QVERIFY(fired.isEmpty());
    // This step reaches 300 ms in total. `b` fires at 100 and 200, the delay ends at 250, and at
    // 300 both `a` and `b` are due; `a` goes first because it was started first. A single advance
    // thus replays every due moment in order.
    clock.advance(201ms);
    QCOMPARE(fired, QStringList({"b", "b", "a", "b"}));  // ties fire in start order
    QVERIFY(resumed);
    QCOMPARE(clock.now(), Timestamp::local(2026, 1, 1, 10, 0, 0, 300));
    // A one-shot timer is inactive once it has fired, while the repeating one stays active.
    QVERIFY(!a->isActive());
    QVERIFY(b->isActive());
}

void TstPlatform::sharedResultSharesOneRun()
{
    ManualClock clock;
    int runs = 0;
    auto work = [](Clock* clk, int* counter) -> QCoro::Task<int> {
        ++*counter;
        co_await clk->delay(1s);
        co_return 42;
    };
    // The work starts at once and runs up to its first suspension, so `runs` is counted here and
    // not when somebody awaits the result.
    auto shared = SharedResult<int>::start(work(&clock, &runs));
    // The waiter takes the `SharedResult` by value. The copies refer to the same run, which is how
    // several callers can await work that happens once.
    auto waiter = [](SharedResult<int> r) -> QCoro::Task<int> { co_return co_await r; };
    auto first = waiter(shared);
    auto second = waiter(shared);
    QVERIFY(!shared.isFinished());
    clock.advance(1s);
    QCOMPARE(waitTask(std::move(first)), 42);
    QCOMPARE(waitTask(std::move(second)), 42);
    QCOMPARE(waitTask(waiter(shared)), 42);  // finished results answer at once
    QCOMPARE(runs, 1);
}

void TstPlatform::sharedResultRethrows()
{
    auto failing = []() -> QCoro::Task<> {
        throw AppException("boom");
        // Never reached, but without it the lambda would be no coroutine: the exception would
        // leave the call itself instead of being stored in the task.
        co_return;
    };
    auto shared = SharedResult<>::start(failing());
    // The coroutine fails before it suspends anywhere, so the result is already failed when
    // `start` returns.
    QVERIFY(shared.hasFailed());
    auto waiter = [](SharedResult<> r) -> QCoro::Task<> { co_await r; };
    QVERIFY_THROWS_EXCEPTION(AppException, waitTask(waiter(shared)));
    // `settled` suits callers that only need to know the run has ended. It must not throw here
    // although awaiting the result does.
    waitTask(shared.settled());  // settling ignores the failure
}

// One result fails at once and the other a second later. `awaitAll` has to outlast both, so that
// no work is still running when its caller sees the error.
void TstPlatform::awaitAllEndsEveryResultFirst()
{
    ManualClock clock;
    auto failing = []() -> QCoro::Task<> {
        throw AppException("first");
        co_return;
    };
    bool slowEnded = false;
    auto slow = [](Clock* clk, bool* ended) -> QCoro::Task<> {
        co_await clk->delay(1s);
        *ended = true;
        // The later failure exists to be passed over. It must neither replace the first one nor go
        // missing in a way that ends the wait early.
        throw FormatException("second");
    };
    std::vector<SharedResult<>> results;
    results.push_back(SharedResult<>::start(failing()));
    results.push_back(SharedResult<>::start(slow(&clock, &slowEnded)));
    auto all = SharedResult<>::start(awaitAll(std::move(results)));
    QVERIFY(!all.isFinished());  // the failure waits for the slow one
    clock.advance(1s);
    QVERIFY(slowEnded);
    QVERIFY(all.hasFailed());
    auto waiter = [](SharedResult<> r) -> QCoro::Task<> { co_await r; };
    // Stays empty if nothing is thrown, so the final comparison also catches a failure that got
    // lost.
    QString thrown;
    try {
        waitTask(waiter(all));
    } catch (const AppException& e) {
        thrown = QString::fromUtf8(e.what());
    }
    QCOMPARE(thrown, QStringLiteral("first"));  // the first failure, not the last
}

void TstPlatform::sharedLoadsJoinAndForget()
{
    ManualClock clock;
    SharedLoads<QString> loads;
    int runs = 0;
    // Stands for a cache's fetch: it finishes its key itself before it ends.
    auto fetch = [](SharedLoads<QString>* l, Clock* clk, int* counter, QString key, bool ok) -> QCoro::Task<bool> {
        ++*counter;
        co_await clk->delay(1s);
        // The key is released before the possible throw. A failed load would otherwise leave it
        // marked as running, and later callers would join a load that is already over.
        l->finish(key);
        if (!ok)
            throw AppException("failed");
        co_return true;
    };
    QObject owner;
    auto start = [&] { return fetch(&loads, &clock, &runs, QStringLiteral("a"), true); };
    auto first = loads.join(&owner, QStringLiteral("a"), start);
    // The key is still loading, so `start` is not called again and this caller shares the first
    // load's result.
    auto second = loads.join(&owner, QStringLiteral("a"), start);
    QVERIFY(loads.isRunning(QStringLiteral("a")));
    clock.advance(1s);
    QVERIFY(waitTask(std::move(first)));
    QVERIFY(waitTask(std::move(second)));
    QCOMPARE(runs, 1);
    QVERIFY(!loads.isRunning(QStringLiteral("a")));

    // A finished key starts afresh; a failure answers false instead of throwing.
    auto failing = [&] { return fetch(&loads, &clock, &runs, QStringLiteral("a"), false); };
    auto third = loads.join(&owner, QStringLiteral("a"), failing);
    clock.advance(1s);
    QVERIFY(!waitTask(std::move(third)));
    QCOMPARE(runs, 2);

    // An owner that goes while the load runs gets false.
    auto gone = std::make_unique<QObject>();
    auto startB = [&] { return fetch(&loads, &clock, &runs, QStringLiteral("b"), true); };
    auto fourth = loads.join(gone.get(), QStringLiteral("b"), startB);
    // Losing the owner does not cancel the load. It still runs to its end and releases its key, as
    // the last two checks show; only the answer to the departed caller becomes false.
    gone.reset();
    clock.advance(1s);
    QVERIFY(!waitTask(std::move(fourth)));
    QCOMPARE(runs, 3);
    QVERIFY(!loads.isRunning(QStringLiteral("b")));
}

void TstPlatform::workersCarryResultsAndErrors()
{
    Workers pool;
    QCOMPARE(waitTask(pool.run([] { return QStringLiteral("done"); })), QStringLiteral("done"));
    // The lambda only throws, so its return type has to be written out. It would otherwise be
    // deduced as void and the case would not cover a job with a result. The exception crosses from
    // the worker and is rethrown to whoever awaits it.
    QVERIFY_THROWS_EXCEPTION(FormatException, waitTask(pool.run([]() -> int { throw FormatException("bad"); })));
    // With `true` the job runs inside `run` itself, on the calling thread, which gives tests a
    // fixed order.
    Workers inlineWorkers(true);
    int value = 0;
    auto task = inlineWorkers.run([&value] { value = 7; });
    QCOMPARE(value, 7);  // ran before anything was awaited
    waitTask(std::move(task));
}

namespace {

// Takes the exception as a pointer so that one coroutine can fail with any type. The `co_return`
// is what makes it a coroutine, so the exception ends up in the task and not in the caller.
QCoro::Task<> failWith(std::exception_ptr failure)
{
    std::rethrow_exception(failure);
    co_return;
}

}  // namespace

void TstPlatform::fireAndForgetSwallows()
{
    // Off unless asked for: a normal run writes none of these.
    QVERIFY(!mirlDebug().isDebugEnabled());
    // With debug output off, the failure has to vanish without a throw and without a line.
    fireAndForget(failWith(std::make_exception_ptr(AppException("unseen"))), QStringLiteral("quiet"));

    // From here on the debug lines are collected. The earlier `quiet` failure must not show up
    // among them.
    DebugLines debug;
    fireAndForget(failWith(std::make_exception_ptr(AppException("background failure"))), QStringLiteral("refresh"));
    // A missing keyring is said once by the secure store, not by every user of it.
    fireAndForget(failWith(std::make_exception_ptr(SecureStoreException::noService())), QStringLiteral("reminders"));
    // Only the missing service is kept quiet. Denied access comes from the same exception class
    // but is still written, so the filter has to look at the kind and not the type.
    fireAndForget(failWith(std::make_exception_ptr(SecureStoreException::accessDenied())), QStringLiteral("locked"));
    QCOMPARE(debug.lines, (QStringList{QStringLiteral("refresh: background failure"),
                                       QStringLiteral("locked: ") + SecureStoreException::accessDenied().message()}));
}

// Builds a `main` around a `QCoreApplication`. Sockets and timers get their event loop, and no
// display is needed.
QTEST_GUILESS_MAIN(TstPlatform)
namespace {

// What the running copy answers to `bytes`, written by a later start's socket.
QByteArray answerTo(const SingleInstance& instance, const QByteArray& bytes)
{
    // Connecting can finish before the instance has accepted the caller, because the operating
    // system queues it. The wait for the answer then has to run the event loop, since both ends
    // live in this thread; a blocking read would leave the instance no chance to reply. A
    // connection closed without an answer gives an empty array.
    QLocalSocket socket;
    socket.connectToServer(instance.socketPath());
    if (!socket.waitForConnected(5000))
        return "not connected";
    socket.write(bytes);
    QTest::qWaitFor([&] { return socket.canReadLine() || socket.state() == QLocalSocket::UnconnectedState; }, 5000);
    return socket.readLine();
}

}  // namespace

void TstPlatform::instanceRequests_data()
{
    // `line` is the raw text as received, with its line end. The accepted request is the same text
    // without it.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("request");  // null: refused
    QTest::newRow("show") << QByteArray("show\n") << SingleInstance::kShow;
    QTest::newRow("mailto") << QByteArray("mailto:ann@example.com?subject=Hi%20there\n")
                            << QStringLiteral("mailto:ann@example.com?subject=Hi%20there");
    QTest::newRow("mailto in capitals") << QByteArray("MAILTO:ann@example.com\n")
                                        << QStringLiteral("MAILTO:ann@example.com");
    QTest::newRow("utf-8 text") << QByteArray("mailto:ann@example.com?subject=Gr\xc3\xbc\xc3\x9f\n")
                                << QStringLiteral("mailto:ann@example.com?subject=Gr\u00fc\u00df");
    // A request counts only when its line is complete. A missing line end means that the text may
    // have been cut off.
    QTest::newRow("no line end") << QByteArray("show") << QString();
    QTest::newRow("empty line") << QByteArray("\n") << QString();
    QTest::newRow("another scheme") << QByteArray("https://example.com/\n") << QString();
    // Only `show` and mailto addresses are accepted. File paths, options and other schemes are
    // refused whatever they contain.
    QTest::newRow("a file") << QByteArray("/etc/passwd\n") << QString();
    QTest::newRow("an option") << QByteArray("--phone\n") << QString();
    QTest::newRow("two lines") << QByteArray("show\nmailto:a@b\n") << QString();
    QTest::newRow("carriage return") << QByteArray("mailto:a@b\r\n") << QString();
    // The length is given explicitly because the array would otherwise end at the NUL. Ten
    // characters of address, the NUL, `x` and the line end make 13.
    QTest::newRow("nul byte") << QByteArray("mailto:a@b\0x\n", 13) << QString();
    QTest::newRow("delete character") << QByteArray("mailto:a@b\x7f\n") << QString();
    // 0xC3 opens a two-byte sequence, but the line end follows instead of the second byte. Such
    // text is refused rather than patched with a replacement character.
    QTest::newRow("broken utf-8") << QByteArray("mailto:a@b?subject=\xc3\n") << QString();
    // `mailto:a@b?body=` is 16 characters, so the padding brings the request to exactly
    // `kMaxRequestBytes`. The line end is not counted. The next row is 16 bytes over the limit.
    QTest::newRow("longest") << QByteArray("mailto:a@b?body=" + QByteArray(SingleInstance::kMaxRequestBytes - 16, 'x') + "\n")
                             << QString::fromLatin1("mailto:a@b?body=" +
                                                    QByteArray(SingleInstance::kMaxRequestBytes - 16, 'x'));
    QTest::newRow("too long") << QByteArray("mailto:a@b?body=" + QByteArray(SingleInstance::kMaxRequestBytes, 'x') + "\n")
                              << QString();
}

void TstPlatform::instanceRequests()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, request);
    const std::optional<QString> checked = SingleInstance::checkedRequest(line);
    // Null and empty strings differ here: null marks a row to be refused, so an accepted request
    // must never be expected as null.
    QCOMPARE(checked.has_value(), !request.isNull());
    if (checked)
        QCOMPARE(*checked, request);
}

void TstPlatform::instanceLockIsHeldOnce()
{
    QTemporaryDir dir;
    ManualClock clock;
    const QString data = dir.filePath(QStringLiteral("data"));
    const QString other = dir.filePath(QStringLiteral("other"));
    QDir().mkpath(data);
    QDir().mkpath(other);
    // This folder is not created here. `first` can listen only because claiming creates it, unlike
    // the data folder, which has to exist already.
    const QString sockets = dir.filePath(QStringLiteral("run"));
    // Kept on the heap so that it can be destroyed in the middle of the test, as if the first copy
    // had ended.
    auto first = std::make_unique<SingleInstance>(data, sockets, clock);
    QCOMPARE(first->claim(), SingleInstance::Claim::primary);
    QVERIFY(first->listening());
    // Qt's permission flags are hexadecimal digits, so 0x0077 covers all rights of group and
    // others. None of them may be set on the lock file.
    QCOMPARE(QFile::permissions(first->lockPath()) & 0x0077, QFileDevice::Permissions());
    SingleInstance second(data, sockets, clock);
    QCOMPARE(second.claim(), SingleInstance::Claim::taken);
    QVERIFY(!second.listening());
    // Another data folder (the demo's) runs beside it.
    SingleInstance beside(other, sockets, clock);
    QCOMPARE(beside.claim(), SingleInstance::Claim::primary);
    // Both use one socket folder, so the socket's name has to depend on the data folder. Otherwise
    // the two would answer for each other.
    QVERIFY(beside.socketPath() != first->socketPath());
    // The lock goes with its holder; the file it was on stays.
    first.reset();
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("data/instance.lock"))));
    // The leftover file does not block a new claim. What counts is whether somebody holds the
    // lock, not whether the file exists, so a copy that ended without tidying up cannot lock the
    // user out.
    SingleInstance third(data, sockets, clock);
    QCOMPARE(third.claim(), SingleInstance::Claim::primary);
    QVERIFY(third.listening());
    // No folder to lock in.
    SingleInstance nowhere(dir.filePath(QStringLiteral("missing")), sockets, clock);
    QCOMPARE(nowhere.claim(), SingleInstance::Claim::unavailable);
}

void TstPlatform::instanceAnswersLaterStarts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("request");  // null: none reaches the program
    QTest::newRow("show") << QByteArray("show\n") << QByteArray("ok\n") << SingleInstance::kShow;
    QTest::newRow("mailto") << QByteArray("mailto:bob@example.com?subject=Hi\n") << QByteArray("ok\n")
                            << QStringLiteral("mailto:bob@example.com?subject=Hi");
    // The test recognises this row by its name and sends its two pieces itself. Under another
    // name, the bare `mail` would go through `answerTo` and never complete a line.
    QTest::newRow("in pieces") << QByteArray("mail") << QByteArray("ok\n") << QStringLiteral("mailto:x@y");
    QTest::newRow("junk") << QByteArray("rm -rf ~\n") << QByteArray("refused\n") << QString();
}

void TstPlatform::instanceAnswersLaterStarts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, answer);
    QFETCH(QString, request);
    QTemporaryDir dir;
    ManualClock clock;
    SingleInstance instance(dir.path(), dir.filePath(QStringLiteral("run")), clock);
    QCOMPARE(instance.claim(), SingleInstance::Claim::primary);
    // The spy must exist before any bytes are sent, or a request that arrives early would be
    // missed.
    QSignalSpy requested(&instance, &SingleInstance::requested);
    if (QTest::currentDataTag() == QByteArray("in pieces")) {
        QLocalSocket socket;
        socket.connectToServer(instance.socketPath());
        QVERIFY(socket.waitForConnected(5000));
        socket.write("mail");
        // Pushes the first four bytes out before the rest is written. The instance has to collect
        // input until the line ends and must not judge `mail` by itself.
        socket.flush();
        socket.write("to:x@y\n");
        QTRY_VERIFY(socket.canReadLine());
        QCOMPARE(socket.readLine(), answer);
    } else {
        QCOMPARE(answerTo(instance, bytes), answer);
    }
    if (request.isNull()) {
        // The `refused` answer has already been read here, so the decision has been made and no
        // further wait is needed.
        QCOMPARE(requested.count(), 0);
        return;
    }
    // The `ok` may reach the caller before the signal is seen, so this check waits.
    QTRY_COMPARE(requested.count(), 1);
    QCOMPARE(requested.at(0).at(0).toString(), request);
}

void TstPlatform::instanceDropsSilentAndOversizedCallers()
{
    QTemporaryDir dir;
    ManualClock clock;
    SingleInstance instance(dir.path(), dir.filePath(QStringLiteral("run")), clock);
    QCOMPARE(instance.claim(), SingleInstance::Claim::primary);
    QSignalSpy requested(&instance, &SingleInstance::requested);

    QLocalSocket silent;
    silent.connectToServer(instance.socketPath());
    QVERIFY(silent.waitForConnected(5000));
    // The connection may be established before the instance has noticed it. Advancing the clock
    // earlier would pass the limit before the idle timer exists, and the caller would never be
    // dropped.
    QTRY_VERIFY(clock.pendingTimers() > 0);
    clock.advance(SingleInstance::kIdleLimit);
    QTRY_COMPARE(silent.state(), QLocalSocket::UnconnectedState);

    QLocalSocket flood;
    flood.connectToServer(instance.socketPath());
    QVERIFY(flood.waitForConnected(5000));
    // The text has no line end and is 80 bytes over the limit. The clock stands still from here
    // on, so the caller is dropped for its size and not for its silence, and the instance does not
    // go on collecting input.
    flood.write("mailto:a@b?body=" + QByteArray(SingleInstance::kMaxRequestBytes + 64, 'x'));
    QTRY_COMPARE(flood.state(), QLocalSocket::UnconnectedState);
    // An oversized caller is cut off without an answer, unlike one with a complete but
    // unacceptable line, which is told `refused`.
    QVERIFY(!flood.canReadLine());
    QCOMPARE(requested.count(), 0);
    // The copy still answers the next caller.
    QCOMPARE(answerTo(instance, "show\n"), QByteArray("ok\n"));
}

void TstPlatform::instanceSocketFolderIsPrivate()
{
    QTemporaryDir dir;
    ManualClock clock;
    const QString sockets = dir.filePath(QStringLiteral("run"));
    QDir().mkpath(sockets);
    // The folder starts out readable by everybody. Claiming has to tighten an existing folder too,
    // not only set the rights on one it creates.
    QFile::setPermissions(sockets, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                       QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    {
        // The block ends this instance and frees its lock. Otherwise the next one on the same data
        // folder would get `taken`.
        SingleInstance instance(dir.path(), sockets, clock);
        QCOMPARE(instance.claim(), SingleInstance::Claim::primary);
        QVERIFY(instance.listening());
        QCOMPARE(QFile::permissions(sockets) & 0x0077, QFileDevice::Permissions());
    }
    // A link in the folder's place is not followed: the copy runs unreachable.
    const QString link = dir.filePath(QStringLiteral("linked"));
    QVERIFY(QFile::link(sockets, link));
    SingleInstance instance(dir.path(), link, clock);
    // The claim depends on the lock alone, so the copy is still the primary one although it has no
    // socket. Callers of `claim` therefore cannot assume that later starts will reach it.
    QCOMPARE(instance.claim(), SingleInstance::Claim::primary);
    QVERIFY(!instance.listening());
}

#include "tst_platform.moc"
