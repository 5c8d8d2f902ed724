/*
 * Tests ReadReceipts against scripted HTTP, a hand-moved clock and shared records held in memory,
 * with a closing test over a local fake server. Most cases build a Rig, change the service, wait
 * for its file write or a refresh, and then compare the file, the records put, the requests sent
 * and the opens kept. Replies are scripted with on() before the refresh that uses them and are
 * consumed in that order. Saving and sharing a switch finish after setEnabled returns, so tests
 * wait on saved() or drain events before looking at the results.
 */
#include "drive_links_support.h"
#include "linked_file.h"
#include "manual_clock.h"
#include "scripted_http_transport.h"
#include "test_async.h"

#include "fake_drive.h"
#include "fake_google_server.h"
#include "fake_maker_api.h"
#include "fake_oauth.h"

#include "platform/google_endpoints.h"
#include "google/drive_app_data_records.h"
#include "models/gmail_service_exception.h"
#include "google/maker_api_base_url.h"
#include "google/read_receipts.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <tuple>

using namespace std::chrono_literals;

namespace {

const QString kBase = QStringLiteral("https://api.example.com/base/");
const QString kReceipts = kBase + QStringLiteral("v1/receipts");

// Shared records held in memory, per account.
class MemoryRecords final : public DriveAppDataRecords
{
public:
    // Looked up by the exact spelling passed to list(), with no case folding, so a test must load
    // an account under the same spelling it gave setSetting.
    QHash<QString, QList<SharedRecord>> byAccount;
    QStringList failing;
    // Puts are logged here and not copied into byAccount, so a later list() does not show them.
    QList<std::tuple<QString, QString, QByteArray>> puts;

    QCoro::Task<QList<SharedRecord>> list(QString accountId, QString prefix) override
    {
        // Inside a coroutine the exception is kept in the task and comes out where the caller
        // awaits it, not at the call.
        if (failing.contains(accountId))
            throw GmailServiceException(QStringLiteral("Could not list shared records (500): "), 500);
        QList<SharedRecord> out;
        for (const SharedRecord& r : byAccount.value(accountId)) {
            if (r.id.startsWith(prefix))
                out.append(r);
        }
        co_return out;
    }

    QCoro::Task<> put(QString accountId, QString name, QByteArray json) override
    {
        puts.append({accountId, name, json});
        co_return;
    }

    QCoro::Task<bool> claim(QString, QString) override { co_return false; }

    // Replaces the account's whole list with one record. A record saying false is not the same as
    // no record: the first turns the account off on load, the second leaves it as it was.
    void setSetting(const QString& account, bool on)
    {
        byAccount[account] = {SharedRecord{ReadReceipts::kRecordName,
                                           QJsonObject{{QStringLiteral("enabled"), on}}}};
    }
};

// Stands in for the random source: 16 bytes of 0xa5 become the 32 hex digits "a5a5...", so an id
// can be compared exactly.
QByteArray fixedBytes(int count) { return QByteArray(count, '\xa5'); }

// Members are initialized in the order declared and destroyed in reverse. The service is built
// from the ones above it, so it has to stay last; the folder goes away after everything that
// writes into it.
struct Rig
{
    QTemporaryDir dir;
    ManualClock clock;
    std::shared_ptr<ScriptedHttpTransport> http = std::make_shared<ScriptedHttpTransport>(&clock);
    MemoryRecords records;
    ReadReceipts receipts{QUrl(kBase), records, http, AppPaths::under(dir.path()), clock, fixedBytes};

    QByteArray file()
    {
        // The service writes in the background, so reading before saved() completes could show the
        // previous content.
        waitTask(receipts.saved());
        QFile f(realFilePath());
        // The marker keeps a file that can't be opened apart from an empty one in a failed
        // comparison.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    void writeFile(const QByteArray& content)
    {
        // QFile creates the file but not its folders, and in a fresh rig the service may not have
        // written anything yet.
        QDir().mkpath(QFileInfo(realFilePath()).path());
        QFile f(realFilePath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The content is flushed when f is closed at the end of this scope, so it is on disk
        // before the caller's load() reads it.
        f.write(content);
    }

    QString realFilePath() const
    {
        // Built from the same root the service was given; it has to name the file the service
        // writes, or file() returns the marker.
        return AppPaths::under(dir.path()).applicationSupport + QStringLiteral("/mirl_mail/read_receipts.json");
    }
};

QByteArray idsBody(const QStringList& ids)
{
    // Written by hand to pin the exact bytes of the request: "a" and "b" give {"ids":["a","b"]}.
    // Ids go in unescaped, so they must not hold quotes or backslashes.
    QByteArray out = "{\"ids\":[";
    for (qsizetype i = 0; i < ids.size(); ++i)
        out += (i ? ",\"" : "\"") + ids[i].toUtf8() + "\"";
    return out + "]}";
}

QStringList bodyIds(const HttpRequest& request)
{
    QStringList ids;
    // Keeps the order in which the ids were sent. A body that does not parse gives an empty list,
    // since each step falls back to an empty value.
    for (const QJsonValue& v : QJsonDocument::fromJson(request.body).object().value("ids").toArray())
        ids << v.toString();
    return ids;
}

// A time on one fixed day, so two results differ by just the hour, minute and second given.
Timestamp utc(int h, int m, int s) { return Timestamp::utc(2026, 3, 2, h, m, s); }

using Opens = std::optional<QList<Timestamp>>;

}  // namespace

// QTest runs the private slots in the order declared and calls a slot ending in _data first to
// fill the table for its namesake. The class has no fields, so nothing carries over through it.
class TstReadReceipts : public QObject
{
    Q_OBJECT

private slots:
    void baseUrlRule_data();
    void baseUrlRule();
    void fromEnvironmentFollowsTheRule();
    void idsAndPixelsOnlyForEnabledAccounts();
    void defaultIdsAreRandomHex();
    void switchingWritesFileAndSharedRecord();
    void linkedFileIsReplaced();
    void mergeOpens();
    void refreshFetchesInBatchesAndMerges();
    void serverFailureKeepsOpensAndRetries();
    void idsInFlightAreNotFetchedTwice();
    void loadReadsFileThenSharedRecords();
    void damagedFileLeavesTheSwitch();
    void disposedServiceIsSilent();

    void integrationAcrossDevicesAndServer();
};

void TstReadReceipts::baseUrlRule_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("expected");  // empty: switched off
    QTest::newRow("empty") << "" << "";
    QTest::newRow("blank") << "   " << "";
    // Surrounding blanks are trimmed and a final slash is added; the row with a slash already
    // there shows that it is not doubled.
    QTest::newRow("https") << " https://api.example.com " << "https://api.example.com/";
    QTest::newRow("https with folder") << "https://example.com/api" << "https://example.com/api/";
    QTest::newRow("folder with slash") << "https://example.com/api/" << "https://example.com/api/";
    // Plain http is refused here and accepted two rows of thought later for localhost, where a
    // development server can run without a certificate.
    QTest::newRow("http elsewhere") << "http://api.example.com" << "";
    QTest::newRow("http on localhost") << "http://localhost:8080/x" << "http://localhost:8080/x/";
    QTest::newRow("no scheme") << "api.example.com" << "";
    // This parses as a scheme and a path with no host, so checking the scheme alone would let it
    // through.
    QTest::newRow("no authority") << "https:/api" << "";
}

void TstReadReceipts::baseUrlRule()
{
    QFETCH(QString, setting);
    QFETCH(QString, expected);
    const std::optional<QUrl> base = makerApiBaseUrl(setting);
    // A refused setting gives no URL, which becomes a null string; QString treats null and empty
    // as equal, so it matches the empty column.
    QCOMPARE(base ? base->toString() : QString(), expected);
}

void TstReadReceipts::fromEnvironmentFollowsTheRule()
{
    MemoryRecords records;
    QTemporaryDir dir;
    BuildSettings settings;
    settings.apiBaseUrl = QStringLiteral("http://api.example.com");
    // A refused address yields no service at all, so callers have to check the result. The null
    // transport is enough because nothing is sent in this test.
    QVERIFY(!ReadReceipts::fromEnvironment(records, settings, nullptr, AppPaths::under(dir.path())));
    settings.apiBaseUrl = QStringLiteral("https://api.example.com/v");
    const auto receipts = ReadReceipts::fromEnvironment(records, settings, nullptr, AppPaths::under(dir.path()));
    QVERIFY(receipts);
    // The folder in the setting survives: base /v/ plus r/ab.gif.
    QCOMPARE(receipts->pixelUrl(QStringLiteral("ab")).toString(), QStringLiteral("https://api.example.com/v/r/ab.gif"));
}

void TstReadReceipts::idsAndPixelsOnlyForEnabledAccounts()
{
    Rig rig;
    QVERIFY(!rig.receipts.newReceiptId(QStringLiteral("ada@example.com")));
    rig.receipts.setEnabled(QStringLiteral("ada@example.com"), true);
    const std::optional<QString> id = rig.receipts.newReceiptId(QStringLiteral("Ada@Example.COM"));
    // Sixteen bytes of 0xa5, two hex digits each.
    QCOMPARE(id.value_or(QString()), QStringLiteral("a5").repeated(16));
    QCOMPARE(rig.receipts.pixelUrl(*id).toString(), kBase + QStringLiteral("r/") + *id + QStringLiteral(".gif"));
    QVERIFY(!rig.receipts.newReceiptId(QStringLiteral("bob@example.com")));
}

void TstReadReceipts::defaultIdsAreRandomHex()
{
    MemoryRecords records;
    QTemporaryDir dir;
    // No clock or byte source is passed, so this covers the default one: the ids must have the
    // right shape and differ from each other.
    ReadReceipts receipts(QUrl(kBase), records, std::make_shared<ScriptedHttpTransport>(), AppPaths::under(dir.path()));
    receipts.setEnabled(QStringLiteral("ada@example.com"), true);
    const QString a = receipts.newReceiptId(QStringLiteral("ada@example.com")).value();
    const QString b = receipts.newReceiptId(QStringLiteral("ada@example.com")).value();
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(a).hasMatch());
    QVERIFY(a != b);
    // Lets the write started by setEnabled finish while the temporary folder still exists.
    waitTask(receipts.saved());
}

void TstReadReceipts::switchingWritesFileAndSharedRecord()
{
    Rig rig;
    QSignalSpy changed(&rig.receipts, &ReadReceipts::changed);
    rig.receipts.setEnabled(QStringLiteral("Ada@Example.com"), true);
    rig.receipts.setEnabled(QStringLiteral("bob@example.com"), true);
    rig.receipts.setEnabled(QStringLiteral("ada@example.com"), true);  // no change
    // The third call names an account that is already on, so it causes no signal and, as checked
    // below, no third put.
    QCOMPARE(changed.size(), 2);
    QCOMPARE(rig.file(), QByteArray(R"({"enabled":["ada@example.com","bob@example.com"]})"));
    // saved() covers the file; the puts are checked after pending events have run.
    drainEvents();
    QCOMPARE(rig.records.puts.size(), 2);
    // The shared record is put under the account as the caller spelled it, while the file lists
    // the lowercase form.
    QCOMPARE(rig.records.puts[0],
             std::make_tuple(QStringLiteral("Ada@Example.com"), QStringLiteral("setting-read-receipts"),
                             QByteArray(R"({"enabled":true})")));

    rig.receipts.setEnabled(QStringLiteral("ADA@example.com"), false);
    QCOMPARE(rig.file(), QByteArray(R"({"enabled":["bob@example.com"]})"));
    drainEvents();
    // Switching off puts a record saying false instead of leaving the old one, which is how other
    // devices learn of it.
    QCOMPARE(std::get<2>(rig.records.puts.last()), QByteArray(R"({"enabled":false})"));
    QVERIFY(!rig.receipts.enabledFor(QStringLiteral("ada@example.com")));
}

// A link in the file's place is replaced by the new file; its target keeps
// its content.
void TstReadReceipts::linkedFileIsReplaced()
{
    Rig rig;
    // The link has to be in place before the first write; planted() confirms that, as otherwise
    // the test would pass without covering a link.
    const LinkedFile linked(rig.realFilePath());
    QVERIFY(linked.planted());
    rig.receipts.setEnabled(QStringLiteral("ada@example.com"), true);
    QCOMPARE(rig.file(), QByteArray(R"({"enabled":["ada@example.com"]})"));
    // An empty text means no fault was found; comparing the text prints the reason when there is
    // one.
    QCOMPARE(linked.replaceFault(), QString());
    drainEvents();
}

void TstReadReceipts::mergeOpens()
{
    // In order these are 10:00:00, 10:00:30, 10:01:10 and 10:02:00. The second is 30 s after the
    // first and is dropped, the third is 70 s after it and stays, the fourth is 50 s after the
    // third and is dropped. The gap runs from the last open kept: measured from the dropped
    // 10:00:30, the third would be just 40 s away and go too.
    const QList<Timestamp> merged =
        ReadReceipts::mergeOpens({utc(10, 2, 0), utc(10, 0, 30), utc(10, 0, 0), utc(10, 1, 10)});
    QCOMPARE(merged, (QList<Timestamp>{utc(10, 0, 0), utc(10, 1, 10)}));
    QCOMPARE(ReadReceipts::mergeOpens({}), QList<Timestamp>{});
    // Exactly a minute later is a new open.
    QCOMPARE(ReadReceipts::mergeOpens({utc(9, 0, 0), utc(9, 1, 0)}).size(), 2);
}

void TstReadReceipts::refreshFetchesInBatchesAndMerges()
{
    Rig rig;
    QStringList ids;
    for (int i = 0; i < 150; ++i)
        ids << QStringLiteral("id%1").arg(i, 3, 10, QChar(u'0'));
    QStringList withDuplicates = ids;
    // A repeated id near the front: if it were not removed, the first batch of 100 would end at
    // id098 instead of id099.
    withDuplicates.insert(1, ids[0]);

    const qint64 t0 = utc(10, 0, 0).millisSinceEpoch();
    // The same four offsets as in mergeOpens, out of order, plus a text entry that has to be
    // skipped without spoiling the rest.
    rig.http->on("POST", kReceipts,
                 ScriptedReply::json(200, QStringLiteral(R"({"opens":{"id000":[%1,%2,%3,%4,"x"]}})")
                                              .arg(t0 + 120000).arg(t0).arg(t0 + 30000).arg(t0 + 70000)
                                              .toUtf8()));
    QSignalSpy changed(&rig.receipts, &ReadReceipts::changed);
    waitTask(rig.receipts.refresh(withDuplicates));
    // One call sends one batch of at most 100 ids; the other 50 wait for a later call.
    QCOMPARE(rig.http->requests.size(), 1);
    const HttpRequest& first = rig.http->requests[0];
    QCOMPARE(first.method, QByteArray("POST"));
    QCOMPARE(first.url.toString(), kReceipts);
    QCOMPARE(first.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(first.body, idsBody(ids.mid(0, 100)));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(rig.receipts.opensFor(QStringLiteral("id000")), Opens((QList<Timestamp>{utc(10, 0, 0), utc(10, 1, 10)})));
    QCOMPARE(rig.receipts.opensFor(QStringLiteral("id001")), Opens(QList<Timestamp>{}));  // fetched, none recorded
    QCOMPARE(rig.receipts.opensFor(QStringLiteral("id100")), Opens());        // not fetched yet

    // Within 30 s only the rest goes out.
    rig.clock.advance(10s);
    rig.http->on("POST", kReceipts, ScriptedReply::json(200, R"({"opens":{}})"));
    waitTask(rig.receipts.refresh(ids));
    // The first hundred are 10 s old and still fresh, so id100 to id149 go out.
    QCOMPARE(bodyIds(rig.http->requests[1]), ids.mid(100));
    rig.clock.advance(20s);  // 30 s after the first fetch: still fresh
    waitTask(rig.receipts.refresh(ids));
    QCOMPARE(rig.http->requests.size(), 2);

    // Now the first hundred are 30.001 s old and stale, while the other fifty are 20.001 s old and
    // stay fresh.
    rig.clock.advance(1ms);
    // An answer without "opens" still counts as a success that found none, so id000 loses its
    // earlier opens.
    rig.http->on("POST", kReceipts, ScriptedReply::json(200, R"({})"));
    waitTask(rig.receipts.refresh(ids));
    QCOMPARE(bodyIds(rig.http->requests[2]), ids.mid(0, 100));
    QCOMPARE(rig.receipts.opensFor(QStringLiteral("id000")), Opens(QList<Timestamp>{}));  // replaced by the new answer
    QVERIFY(rig.http->unexpected.isEmpty());
}

void TstReadReceipts::serverFailureKeepsOpensAndRetries()
{
    Rig rig;
    const qint64 t0 = utc(8, 0, 0).millisSinceEpoch();
    rig.http->on("POST", kReceipts, ScriptedReply::json(200, QStringLiteral(R"({"opens":{"a":[%1]}})").arg(t0).toUtf8()));
    waitTask(rig.receipts.refresh({QStringLiteral("a")}));
    // Moves "a" past the 30 s of freshness, so that the next refresh asks for it again.
    rig.clock.advance(31s);

    rig.http->on("POST", kReceipts, ScriptedReply::json(500, "{}"));
    waitTask(rig.receipts.refresh({QStringLiteral("a"), QStringLiteral("b")}));
    QCOMPARE(rig.receipts.opensFor(QStringLiteral("a")), Opens(QList<Timestamp>{utc(8, 0, 0)}));
    // No value means not fetched yet, unlike an empty list, which means fetched with no opens.
    QCOMPARE(rig.receipts.opensFor(QStringLiteral("b")), Opens());

    rig.http->on("POST", kReceipts, ScriptedReply::fail(ScriptedReply::Failure::ConnectionReset));
    // The clock stands still from the 500 onwards, so each further request shows that a failure
    // leaves the ids due at once. A lost connection and a 200 with an unreadable body count as
    // failures like the 500.
    waitTask(rig.receipts.refresh({QStringLiteral("a"), QStringLiteral("b")}));
    rig.http->on("POST", kReceipts, ScriptedReply::json(200, "not json"));
    waitTask(rig.receipts.refresh({QStringLiteral("a"), QStringLiteral("b")}));

    rig.http->on("POST", kReceipts, ScriptedReply::json(200, R"({"opens":{"b":[]}})"));
    waitTask(rig.receipts.refresh({QStringLiteral("a"), QStringLiteral("b")}));
    // The first success, three failures and the final success.
    QCOMPARE(rig.http->requests.size(), 5);
    QCOMPARE(bodyIds(rig.http->requests[4]), (QStringList{"a", "b"}));
    // "a" was asked for and is absent from a good answer, so its old open is cleared.
    QCOMPARE(rig.receipts.opensFor(QStringLiteral("a")), Opens(QList<Timestamp>{}));
}

void TstReadReceipts::idsInFlightAreNotFetchedTwice()
{
    Rig rig;
    // Held back for 5 s of the manual clock, so this request is still open while the second
    // refresh runs.
    rig.http->on("POST", kReceipts, ScriptedReply::json(200, R"({"opens":{}})").after(5s));
    rig.http->on("POST", kReceipts, ScriptedReply::json(200, R"({"opens":{}})"));
    // A QCoro task starts running when called, so the request for "a" and "b" is out before the
    // next line. The task is kept to be awaited later.
    QCoro::Task<> slow = rig.receipts.refresh({QStringLiteral("a"), QStringLiteral("b")});
    waitTask(rig.receipts.refresh({QStringLiteral("b"), QStringLiteral("c")}));
    QCOMPARE(rig.http->requests.size(), 2);
    // "b" is already on its way with the first request, so just "c" is sent.
    QCOMPARE(bodyIds(rig.http->requests[1]), QStringList{"c"});
    // Releases the held reply; without this step the wait below would not end.
    rig.clock.advance(5s);
    waitTask(std::move(slow));
    QCOMPARE(rig.receipts.opensFor(QStringLiteral("b")), Opens(QList<Timestamp>{}));
}

void TstReadReceipts::loadReadsFileThenSharedRecords()
{
    Rig rig;
    // Mixed case and a number in the list: the name is lowercased and the 7 skipped.
    rig.writeFile(R"({"enabled":["A@example.com","b@example.com",7]})");
    rig.records.setSetting(QStringLiteral("b@example.com"), false);  // turned off on another device
    rig.records.setSetting(QStringLiteral("C@example.com"), true);
    // Loaded first, so its failed listing shows that the accounts after it are still read.
    rig.records.failing << QStringLiteral("d@example.com");
    QSignalSpy changed(&rig.receipts, &ReadReceipts::changed);

    waitTask(rig.receipts.load({QStringLiteral("d@example.com"), QStringLiteral("b@example.com"),
                                QStringLiteral("C@example.com"), QStringLiteral("e@example.com")}));

    // "a" stays on from the file though it is not among the loaded accounts, "b" is turned off and
    // "c" turned on by their records, and "e" has no record and stays off.
    QCOMPARE(rig.receipts.enabledAccounts(), (QStringList{"a@example.com", "c@example.com"}));
    QCOMPARE(changed.size(), 2);  // the file, then the shared records
    QCOMPARE(rig.file(), QByteArray(R"({"enabled":["a@example.com","c@example.com"]})"));
    // What came from the shared records is saved locally but not put back.
    QVERIFY(rig.records.puts.isEmpty());
}

void TstReadReceipts::damagedFileLeavesTheSwitch()
{
    Rig rig;
    rig.receipts.setEnabled(QStringLiteral("ada@example.com"), true);
    // A write still under way could otherwise land on top of the damaged content.
    waitTask(rig.receipts.saved());
    // JSON cut short, an array in place of the object, and a list that is a string: each is
    // ignored as a whole, and ada stays on from memory.
    for (const QByteArray& damaged : {QByteArray("{\"enabled\":"), QByteArray("[]"), QByteArray(R"({"enabled":"x"})")}) {
        rig.writeFile(damaged);
        waitTask(rig.receipts.load({}));
        QCOMPARE(rig.receipts.enabledAccounts(), QStringList{"ada@example.com"});
    }
    // Without a list the file names no account.
    rig.writeFile("{}");
    waitTask(rig.receipts.load({}));
    QVERIFY(rig.receipts.enabledAccounts().isEmpty());
}

void TstReadReceipts::disposedServiceIsSilent()
{
    Rig rig;
    QSignalSpy changed(&rig.receipts, &ReadReceipts::changed);
    // After dispose() the switch and the opens still change; what stops is the changed signal.
    rig.receipts.dispose();
    rig.receipts.setEnabled(QStringLiteral("ada@example.com"), true);
    rig.http->on("POST", kReceipts, ScriptedReply::json(200, R"({"opens":{}})"));
    waitTask(rig.receipts.refresh({QStringLiteral("a")}));
    QCOMPARE(changed.size(), 0);
    QVERIFY(rig.receipts.enabledFor(QStringLiteral("ada@example.com")));
    QCOMPARE(rig.receipts.opensFor(QStringLiteral("a")), Opens(QList<Timestamp>{}));
    waitTask(rig.receipts.saved());
}

void TstReadReceipts::integrationAcrossDevicesAndServer()
{
    const QString account = QStringLiteral("ada@example.com");
    FakeGoogleServer server;
    QVERIFY(server.listen());
    server.addAccount(account);
    // The endpoints are shared by the whole process, so the earlier ones are kept and put back at
    // the end for later tests.
    const GoogleEndpoints previous = GoogleEndpoints::current();
    GoogleEndpoints::setCurrent(GoogleEndpoints::local(server.baseUrl()));
    StoredSessions sessions;
    sessions.add(account, server.oauth().grant(account).accessToken);
    FakeMakerApi& maker = FakeMakerApi::of(server);
    // Serves the API below a folder, so addresses must be built on the whole base URL and not just
    // its host.
    maker.setBasePath(QStringLiteral("/api/"));
    auto network = std::make_shared<NetworkHttpTransport>();

    // Separate folders and record clients, so the phone can learn of the laptop's switch through
    // the server alone.
    QTemporaryDir laptopDir;
    QTemporaryDir phoneDir;
    DriveAppDataRecords laptopRecords(sessions, std::make_unique<GmailRateLimitedClient>(network));
    DriveAppDataRecords phoneRecords(sessions, std::make_unique<GmailRateLimitedClient>(network));
    ReadReceipts laptop(maker.baseUrl(), laptopRecords, network, AppPaths::under(laptopDir.path()));
    ReadReceipts phone(maker.baseUrl(), phoneRecords, network, AppPaths::under(phoneDir.path()));

    laptop.setEnabled(account, true);
    // The put runs in the background; this keeps the event loop going until the record appears or
    // the time runs out.
    QTRY_COMPARE(FakeDrive::of(server).contentsNamed(account, ReadReceipts::kRecordName),
                 QList<QByteArray>{R"({"enabled":true})"});
    waitTask(phone.load({account}));
    QVERIFY(phone.enabledFor(account));

    // The recipient's mail program fetches the pixel twice.
    const QString id = phone.newReceiptId(account).value();
    for (int i = 0; i < 2; ++i) {
        HttpRequest fetch;
        fetch.url = phone.pixelUrl(id);
        QCOMPARE(waitTask(network->send(fetch)).status, 200);
    }
    // The server stores both fetches; the laptop merges them into one open because they are less
    // than a minute apart.
    QCOMPARE(maker.opens(id).size(), 2);
    waitTask(laptop.refresh({id}));
    QCOMPARE(laptop.opensFor(id).value().size(), 1);

    GoogleEndpoints::setCurrent(previous);
    // Both services have file writes to finish before their temporary folders are removed.
    waitTask(laptop.saved());
    waitTask(phone.saved());
    QVERIFY(server.unmatchedRequests().isEmpty());
}

int runReadReceiptsTests(int argc, char** argv)
{
    // Returns the result of qExec, the number of failed tests, so 0 means success.
    TstReadReceipts t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_read_receipts.moc"
