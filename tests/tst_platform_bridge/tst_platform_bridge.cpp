/*
 * Drives the bridge between a mobile host and the mail app with a fake host at the far end of the
 * platform channel. The first tests build only an IosPlatformService and check how it checks
 * arguments, answers the host and passes results to its callbacks. The later ones start a whole
 * shell on fake servers and follow a tap, link, alert list or push token to what the user or the
 * relay ends up with. There PlatformIntents parks what arrives too early and drains it once the
 * inbox is ready. The channel and any fake data must be in place before the rig starts.
 */
#include "debug_lines.h"
#include "fake_platform_host.h"
#include "tst_shell/shell_rig.h"

#include "fake_calendar.h"
#include "fake_maker_api.h"

#include "calendar/calendar_controller.h"
#include "calendar/event_details.h"
#include "compose/compose_sheet.h"
#include "compose/editor/rich_body_field.h"
#include "content/links.h"
#include "shell/google_sign_in_button.h"
#include "platform/form_factor.h"
#include "reader/thread_screen.h"
#include "shell/ios_platform_service.h"
#include "shell/platform_intents.h"
#include "widgets/navigator.h"

#include "storage/notification_settings.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <chrono>

using namespace std::chrono_literals;

// Lets a MethodCallResult travel inside a QVariant, which is how QTest::addColumn and QFETCH carry
// it from a data row to the test.
Q_DECLARE_METATYPE(MethodCallResult)

namespace {

const QString kAnn = QStringLiteral("ann@example.com");

// What the service handed to each callback, as one line per call.
struct Received
{
    // Kept in call order and compared as a whole list, so a missing, extra or swapped call fails
    // the test.
    QStringList lines;

    // The lambdas hold a pointer to this object, so it must outlive the service that gets them.
    // The tests declare it before the service, which is therefore destroyed first.
    IosPlatformService::Callbacks callbacks()
    {
        IosPlatformService::Callbacks c;
        // The bar marks where the subject starts, so a link without one still shows: "mailto ann|"
        // against "mailto ann, bob|Hi there".
        c.mailto = [this](ComposeDraft d) { return note(QStringLiteral("mailto ") + d.to + u'|' + d.subject); };
        c.notificationTap = [this](RemoteMailNotification n) {
            return note(QStringLiteral("mail ") + n.accountEmail + u'/' + n.threadId);
        };
        c.meetingTap = [this](MeetingNotificationTap t) {
            return note(QStringLiteral("meeting ") + t.accountEmail + u'/' + t.eventId);
        };
        c.remoteNotification = [this] { return note(QStringLiteral("remote")); };
        c.pushToken = [this](IosPushRegistration r) {
            // The flag goes in first by itself because the arg() overload that fills several
            // places takes only strings. Filling the other three in one call also keeps a percent
            // sign in a token from being read as a place marker. An absent optional prints as "-",
            // which tells it apart from an empty text.
            return note(QStringLiteral("push %1 %2 %3 %4")
                            .arg(r.authorized)
                            .arg(r.token.value_or(QStringLiteral("-")), r.environment.value_or(QStringLiteral("-")),
                                 r.bundleId.value_or(QStringLiteral("-"))));
        };
        return c;
    }

    // A QCoro task starts running when it is called, so the line is stored before the service gets
    // the task back, whether or not it awaits it. The text is taken by value because a coroutine
    // must own what it uses.
    QCoro::Task<> note(QString line)
    {
        lines.append(line);
        co_return;
    }
};

// The arguments are variants so that a row can pass a value of the wrong type. A null token still
// leaves its key in the map, while the error key is there only when an error is given.
QVariantMap pushToken(const QVariant& authorized, const QVariant& token, const QVariant& error = {})
{
    QVariantMap map{{QStringLiteral("authorized"), authorized},
                    {QStringLiteral("token"), token},
                    {QStringLiteral("environment"), QStringLiteral("production")},
                    {QStringLiteral("bundleId"), QStringLiteral("app.mirlmail.mail")}};
    if (error.isValid())
        map.insert(QStringLiteral("error"), error);
    return map;
}

// Writes the time at one hour ahead of UTC, so 09:00 UTC becomes 10:00:00+01:00 and a reader that
// dropped the offset would be an hour out. This format has no milliseconds, so comparing starts to
// the millisecond needs a rig clock that stands on a whole second.
QString iso(const Timestamp& at)
{
    return at.toQDateTime().toOffsetFromUtc(3600).toString(Qt::ISODate);
}

// A meeting of Ann's on the fake calendar, `minutes` from the rig's now.
QString addMeeting(ShellRig& rig, const QString& title, qint64 minutes)
{
    // A negative count puts the start in the past, which the window test uses: -1380 minutes is 23
    // hours ago. The end is always 1800 seconds after the start.
    const Timestamp start = rig.clock.now().addSecs(minutes * 60);
    // Returns the id of the new event, which the tests put into a meeting tap or look for in an
    // alert.
    return FakeCalendar::of(*rig.server).addEvent(
        kAnn, QJsonObject{{"summary", title},
                          {"start", QJsonObject{{"dateTime", iso(start)}}},
                          {"end", QJsonObject{{"dateTime", iso(start.addSecs(1800))}}},
                          {"hangoutLink", "https://meet.google.com/abc-defg-hij"},
                          {"attendees", QJsonArray{QJsonObject{{"email", kAnn}, {"self", true}},
                                                   QJsonObject{{"email", "zoe@example.org"}}}}});
}

}  // namespace

// Each test makes its own host, and makes it before the service or rig that uses its channel, so
// the host is destroyed after them.
class TstPlatformBridge : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this after each test and each data row, also when a check failed halfway. Form
    // factor and build settings are global to the process, so without the reset a phone test or
    // the relay address would leak into the next test.
    void cleanup()
    {
        setFormFactor(FormFactor::desktop);
        BuildSettings::setCurrent(BuildSettings{});
    }

    // A row with fails false and nothing received is a call that is accepted but ignored. That
    // differs from a rejected one, which must be answered with an error.
    void hostCalls_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("argument");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QStringList>("received");

        const QStringList none;
        // Covers two conversions at once: the comma list "ann,bob" comes out as "ann, bob", and
        // the plus sign in the subject becomes a space.
        QTest::newRow("mailto") << "onMailto" << QVariant(QStringLiteral("mailto:ann,bob?subject=Hi+there")) << false
                                << QStringList{"mailto ann, bob|Hi there"};
        QTest::newRow("mailto in capitals") << "onMailto" << QVariant(QStringLiteral("MAILTO:ann")) << false
                                            << QStringList{"mailto ann|"};
        // An empty or absent link counts as nothing to open and is answered with success. Text of
        // another scheme, or a value that is not text, is an error.
        QTest::newRow("mailto empty") << "onMailto" << QVariant(QString()) << false << none;
        QTest::newRow("mailto absent") << "onMailto" << QVariant() << false << none;
        QTest::newRow("mailto of another scheme") << "onMailto" << QVariant(QStringLiteral("https://example.com"))
                                                  << true << none;
        QTest::newRow("mailto not a text") << "onMailto" << QVariant(5) << true << none;
        QTest::newRow("mail tap") << "onNotificationTap" << QVariant(FakePlatformHost::mailTap(kAnn, "t1")) << false
                                  << QStringList{"mail ann@example.com/t1"};
        QTest::newRow("mail tap without thread")
            << "onNotificationTap" << QVariant(FakePlatformHost::mailTap(kAnn, QString())) << false << none;
        QVariantMap badMessage = FakePlatformHost::mailTap(kAnn, "t1");
        // One field of the wrong type spoils the whole tap, even a field that the recorded line
        // does not show.
        badMessage.insert(QStringLiteral("messageId"), 7);
        QTest::newRow("mail tap, message id not a text") << "onNotificationTap" << QVariant(badMessage) << true << none;
        QVariantMap badAccount = FakePlatformHost::mailTap(kAnn, "t1");
        badAccount.insert(QStringLiteral("accountEmail"), QVariantList{kAnn});
        QTest::newRow("mail tap, account not a text") << "onNotificationTap" << QVariant(badAccount) << true << none;
        QTest::newRow("meeting tap") << "onNotificationTap" << QVariant(FakePlatformHost::meetingTap(kAnn, "e1"))
                                     << false << QStringList{"meeting ann@example.com/e1"};
        // A missing field is handled more mildly than a wrong one: without its event id the tap is
        // dropped and still answered with success.
        QVariantMap noEvent = FakePlatformHost::meetingTap(kAnn, "e1");
        noEvent.remove(QStringLiteral("eventId"));
        QTest::newRow("meeting tap without event") << "onNotificationTap" << QVariant(noEvent) << false << none;
        QVariantMap badKind = FakePlatformHost::meetingTap(kAnn, "e1");
        badKind.insert(QStringLiteral("kind"), true);
        QTest::newRow("tap kind not a text") << "onNotificationTap" << QVariant(badKind) << true << none;
        QTest::newRow("tap not a map") << "onNotificationTap" << QVariant(QStringLiteral("t1")) << true << none;
        QTest::newRow("remote notification") << "onRemoteNotification" << QVariant(42) << false
                                             << QStringList{"remote"};
        QTest::newRow("push token") << "onPushToken" << QVariant(pushToken(true, "tok")) << false
                                    << QStringList{"push 1 tok production app.mirlmail.mail"};
        // The text "true" is not converted to a flag. It counts as not authorized, hence "push 0",
        // but does not fail the call as a token of the wrong type does.
        QTest::newRow("push token, authorized as text")
            << "onPushToken" << QVariant(pushToken(QStringLiteral("true"), "tok")) << false
            << QStringList{"push 0 tok production app.mirlmail.mail"};
        // An error text does not hold the registration back: it still arrives, with the absent
        // token shown as "-". Only an error that is not text makes the call fail.
        QTest::newRow("push token with an error text")
            << "onPushToken" << QVariant(pushToken(false, QVariant(), QStringLiteral("denied"))) << false
            << QStringList{"push 0 - production app.mirlmail.mail"};
        QTest::newRow("push token, error not a text")
            << "onPushToken" << QVariant(pushToken(false, QVariant(), 3)) << true << none;
        QTest::newRow("push token, token not a text") << "onPushToken" << QVariant(pushToken(true, 12)) << true << none;
        QTest::newRow("push token not a map") << "onPushToken" << QVariant(QStringLiteral("tok")) << true << none;
        // A method the service does not know is answered with plain success, not with "not
        // implemented", and reaches no callback.
        QTest::newRow("another method") << "onSomethingElse" << QVariant(1) << false << none;
    }

    void hostCalls()
    {
        QFETCH(QString, method);
        QFETCH(QVariant, argument);
        QFETCH(bool, fails);
        QFETCH(QStringList, received);

        FakePlatformHost host;
        Received got;
        IosPlatformService service(host.appEnd(), got.callbacks());
        // The launch questions are asked and answered first. The list must still be empty
        // afterwards, so that whatever it holds later comes from the call under test.
        waitTask(service.initialize());
        QCOMPARE(got.lines, QStringList());

        const MethodCallResult answer = host.send(method, argument);
        QCOMPARE(answer.kind, fails ? MethodCallResult::Kind::Error : MethodCallResult::Kind::Success);
        // Neither a success nor an error carries a value back to the host; an error carries only
        // its message.
        QVERIFY(!answer.value.isValid());
        if (fails)
            QVERIFY(!answer.errorMessage.isEmpty());
        // Polled, because the answer to the host may come back before the callback has run.
        QTRY_COMPARE(got.lines, received);
    }

    // The asked column pins the order of the two launch questions and where they stop. The link is
    // asked for first, and the tap only if that first answer was usable.
    void launchAnswers_data()
    {
        QTest::addColumn<bool>("answering");
        QTest::addColumn<MethodCallResult>("mailto");
        QTest::addColumn<MethodCallResult>("notification");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QStringList>("received");
        QTest::addColumn<QStringList>("asked");

        using R = MethodCallResult;
        const R nothing = R::success();
        // A host with no link to hand over answers with an empty text, which is a success and not
        // a failure.
        const R noLink = R::success(QString());
        const QStringList both{"consumeInitialMailto", "consumeInitialNotification"};
        const QStringList first{"consumeInitialMailto"};
        QTest::newRow("no handler") << false << noLink << nothing << false << QStringList() << QStringList();
        // A host that does not know the first method is not asked the second one, yet this is no
        // failure. When only the second is unknown, as in "tap not implemented", both were asked
        // and the result is simply no tap.
        QTest::newRow("method not implemented") << true << R::notImplemented() << nothing << false << QStringList()
                                                << first;
        QTest::newRow("nothing to open") << true << noLink << nothing << false << QStringList() << both;
        // A failed first question ends the start-up at once: the tap is never asked for, so asked
        // holds one name.
        QTest::newRow("mailto error") << true << R::error("busy", "later") << nothing << true << QStringList()
                                      << first;
        QTest::newRow("mailto not a text") << true << R::success(3) << nothing << true << QStringList() << first;
        QTest::newRow("mailto that does not parse")
            << true << R::success(QStringLiteral("tel:123")) << nothing << true << QStringList() << first;
        // Repeated "to" fields are joined in the order they stand, so to=ann and to=bob give "ann,
        // bob".
        QTest::newRow("mailto") << true << R::success(QStringLiteral("mailto:?to=ann&to=bob")) << nothing << false
                                << QStringList{"mailto ann, bob|"} << both;
        // When both are waiting, the link is delivered before the tap, just as they were asked
        // for.
        QTest::newRow("mailto and a tap")
            << true << R::success(QStringLiteral("mailto:carl?subject=Hi"))
            << R::success(FakePlatformHost::mailTap(kAnn, "t9")) << false
            << QStringList{"mailto carl|Hi", "mail ann@example.com/t9"} << both;
        QTest::newRow("meeting tap") << true << noLink << R::success(FakePlatformHost::meetingTap(kAnn, "e2"))
                                     << false << QStringList{"meeting ann@example.com/e2"} << both;
        QTest::newRow("empty tap") << true << noLink << R::success(QVariantMap()) << false << QStringList() << both;
        QTest::newRow("tap not implemented") << true << noLink << R::notImplemented() << false << QStringList()
                                             << both;
        QTest::newRow("tap error") << true << noLink << R::error("gone") << true << QStringList() << both;
        QTest::newRow("tap not a map") << true << noLink << R::success(QStringLiteral("t9")) << true << QStringList()
                                       << both;
        QVariantMap badThread = FakePlatformHost::mailTap(kAnn, "t9");
        badThread.insert(QStringLiteral("threadId"), 9);
        QTest::newRow("tap with a wrong value") << true << noLink << R::success(badThread) << true << QStringList()
                                                << both;
    }

    void launchAnswers()
    {
        QFETCH(bool, answering);
        QFETCH(MethodCallResult, mailto);
        QFETCH(MethodCallResult, notification);
        QFETCH(bool, fails);
        QFETCH(QStringList, received);
        QFETCH(QStringList, asked);

        FakePlatformHost host(answering);
        host.initialMailto = mailto;
        host.initialNotification = notification;
        Received got;
        IosPlatformService service(host.appEnd(), got.callbacks());
        // A bad answer may surface as either of these two exceptions, and the rows only say
        // whether one came. An exception of another type is not caught here and so does not pass
        // for an expected failure.
        bool failed = false;
        try {
            waitTask(service.initialize());
        } catch (const PlatformCallException&) {
            failed = true;
        } catch (const FormatException&) {
            failed = true;
        }
        QCOMPARE(failed, fails);
        // Compared at once and not polled: by the time initialize() has finished, the callbacks
        // must have run.
        QCOMPARE(got.lines, received);
        QCOMPARE(host.calls, asked);
    }

    // Only an error from the host counts as a failure. A host that is absent or does not know the
    // method is tolerated, and a value sent back with a success is ignored.
    void alertAnswers_data()
    {
        QTest::addColumn<bool>("answering");
        QTest::addColumn<MethodCallResult>("answer");
        QTest::addColumn<bool>("fails");

        QTest::newRow("no handler") << false << MethodCallResult::success() << false;
        QTest::newRow("not implemented") << true << MethodCallResult::notImplemented() << false;
        QTest::newRow("error") << true << MethodCallResult::error("full") << true;
        QTest::newRow("taken") << true << MethodCallResult::success() << false;
        QTest::newRow("taken with a value") << true << MethodCallResult::success(7) << false;
    }

    void alertAnswers()
    {
        QFETCH(bool, answering);
        QFETCH(MethodCallResult, answer);
        QFETCH(bool, fails);

        FakePlatformHost host(answering);
        host.alertsAnswer = answer;
        Received got;
        IosPlatformService service(host.appEnd(), got.callbacks());
        // The id joins account, event and start time in milliseconds. The alert fires at
        // 1772441400000, which is 600000 ms, or 10 minutes, before the start of 1772442000000 in
        // the id.
        ScheduledMeetingAlert alert{QStringLiteral("ann@example.com/e1@1772442000000"), kAnn, QStringLiteral("e1"),
                                    QStringLiteral("Standup"), QStringLiteral("In 10 minutes · 9:10 – 9:40 AM"),
                                    Timestamp::fromMillis(1772441400000)};
        bool failed = false;
        try {
            waitTask(service.scheduleMeetingAlerts({alert}));
        } catch (const PlatformCallException&) {
            failed = true;
        }
        QCOMPARE(failed, fails);
        // With nobody answering, the host has recorded no list, so there is nothing more to look
        // at.
        if (!answering)
            return;
        QCOMPARE(host.alertLists.size(), 1);
        // value(0) gives an empty variant if the list is empty, so the check of the keys fails
        // cleanly where at(0) would go out of range.
        const QVariantMap sent = host.alertLists.at(0).value(0).toMap();
        // A QVariantMap keeps its keys sorted, so the expected names are in alphabetical order.
        // Comparing the full list also catches a key too many.
        QCOMPARE(sent.keys(), (QStringList{"accountEmail", "body", "eventId", "fireAt", "id", "title"}));
        QCOMPARE(sent.value("id").toString(), alert.id);
        QCOMPARE(sent.value("accountEmail").toString(), kAnn);
        QCOMPARE(sent.value("eventId").toString(), QStringLiteral("e1"));
        QCOMPARE(sent.value("title").toString(), QStringLiteral("Standup"));
        QCOMPARE(sent.value("body").toString(), alert.body);
        // The type is checked apart from the value because toLongLong() would also convert a
        // double or a text. A time in milliseconds does not fit in 32 bits.
        QCOMPARE(sent.value("fireAt").typeId(), QMetaType::LongLong);
        QCOMPARE(sent.value("fireAt").toLongLong(), 1772441400000LL);
    }

    // A desktop has no mobile host: the launch questions end quietly.
    void desktopStartsQuietly()
    {
        // Made before the rig, so that it is already collecting when the start-up writes its
        // lines.
        DebugLines debug;
        FakePlatformHost host(false);
        ShellRig rig;
        rig.platformChannel = host.appEnd();
        rig.addSession(kAnn, QStringLiteral("Ann"));
        rig.start();
        QTRY_VERIFY(rig.inbox());
        // The checks below look for things that must not happen, so work still in the queue gets
        // its chance to run first.
        drainEvents();
        QVERIFY(rig.state().iosPlatform());
        for (const QString& line : std::as_const(debug.lines))
            QVERIFY2(!line.contains(QStringLiteral("launch")), qPrintable(line));
        // One route is the inbox alone, with no reader or composer over it.
        QCOMPARE(rig.app->navigator()->routes().size(), 1);
    }

    // A tap that comes while the accounts load opens its thread once the
    // inbox is ready, in the account whose address matches but for case.
    void tapBeforeReadyOpensOnceReady()
    {
        FakePlatformHost host;
        ShellRig rig;
        rig.platformChannel = host.appEnd();
        rig.addSession(QStringLiteral("bob@example.com"), QStringLiteral("Bob"));
        // Ann is the second account, so finding her active at the end shows that the tap chose the
        // account by its address.
        rig.addSession(kAnn, QStringLiteral("Ann"));
        rig.receive(QStringLiteral("bob@example.com"), QStringLiteral("For Bob"));
        const QString thread = rig.receive(kAnn, QStringLiteral("Lunch plans"));
        rig.start();
        // No events have run since start(), so the accounts are still loading and the tap below
        // has to be parked.
        QCOMPARE(rig.state().phase(), AppPhase::loading);
        QVERIFY(host.sendNotificationTap(FakePlatformHost::mailTap(QStringLiteral("Ann@Example.COM"), thread))
                    .isSuccess());
        auto* intents = rig.app->findChild<PlatformIntents*>();
        QVERIFY(intents);
        QVERIFY(intents->pendingNotification());

        ThreadScreen* reader = nullptr;
        // The assignment inside the condition is repeated at each poll, until the reader exists or
        // 10 seconds have passed.
        QTRY_VERIFY_WITH_TIMEOUT((reader = rig.app->findChild<ThreadScreen*>()), 10000);
        QVERIFY(rig.inbox());
        QCOMPARE(reader->currentThread()->id, thread);
        QCOMPARE(rig.state().controller()->activeAccount().email, kAnn);
        // Opening through a tap also marks the thread as read, as the controller's live copy
        // shows.
        QVERIFY(!rig.state().controller()->live(reader->currentThread())->unread);
        // The reader can appear before the drain has ended. Waiting for its end and then running
        // the queue gives a wrong second opening time to show up in the counts below.
        QTRY_VERIFY(!intents->drainingIntents());
        drainEvents();
        // Opened once: the inbox with one reader over it.
        QCOMPARE(rig.app->navigator()->routes().size(), 2);
        QCOMPARE(rig.app->findChildren<ThreadScreen*>().size(), 1);
        QVERIFY(!intents->pendingNotification());
    }

    void tapWhileAddingAnAccountOpensOnceAfter_data()
    {
        QTest::addColumn<bool>("mailto");
        QTest::newRow("mail tap") << false;
        QTest::newRow("mailto link") << true;
    }

    // A tap or a link while a second account is being added (the inbox has
    // its controller but is not shown) waits for that account, then opens once.
    void tapWhileAddingAnAccountOpensOnceAfter()
    {
        QFETCH(bool, mailto);
        FakePlatformHost host;
        ShellRig rig;
        rig.platformChannel = host.appEnd();
        rig.addSession(kAnn, QStringLiteral("Ann"));
        const QString thread = rig.receive(kAnn, QStringLiteral("Lunch plans"));
        // Bob exists on the server but has no session in the app. The consent setting makes the
        // sign-in page grant his account.
        rig.server->addAccount(QStringLiteral("bob@example.com"), QStringLiteral("Bob"));
        rig.server->oauth().consent.email = QStringLiteral("bob@example.com");
        rig.start();
        QTRY_VERIFY(rig.inbox());
        auto* intents = rig.app->findChild<PlatformIntents*>();
        QVERIFY(intents);

        // The browser holds the consent page until the test lets it go.
        QList<QUrl> held;
        // Keeping the address without opening it leaves the sign-in half done, for as long as the
        // test needs.
        rig.launcher->handler = [&held](const QUrl& url) {
            held.append(url);
            return true;
        };
        // Started but not waited for: it cannot finish while the consent page is held, so waiting
        // here would block.
        auto adding = rig.state().connectAccount();
        QTRY_COMPARE(held.size(), 1);
        // This is the state the test is about: there is a controller, but the phase is loading.
        // Code that looked only for a controller would open the tap too early.
        QCOMPARE(rig.state().phase(), AppPhase::loading);
        QVERIFY(rig.state().controller());
        if (mailto)
            QVERIFY(host.sendMailto(QStringLiteral("mailto:dan@example.com?subject=Parked")).isSuccess());
        else
            QVERIFY(host.sendNotificationTap(FakePlatformHost::mailTap(kAnn, thread)).isSuccess());
        drainEvents();
        QVERIFY(mailto ? bool(intents->pendingMailto()) : bool(intents->pendingNotification()));
        QVERIFY(!rig.app->findChild<ThreadScreen*>());
        QVERIFY(!rig.app->findChild<ComposeSheet*>());

        // Opening the held page completes the consent. Only then can the task end, and it is moved
        // into waitTask because a task cannot be copied.
        rig.browser.open(held.first());
        waitTask(std::move(adding));
        QCOMPARE(rig.state().phase(), AppPhase::ready);
        QCOMPARE(rig.state().controller()->accounts().size(), 2);
        if (mailto) {
            ComposeSheet* sheet = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((sheet = rig.app->findChild<ComposeSheet*>()), 10000);
            QCOMPARE(sheet->subjectField()->text(), QStringLiteral("Parked"));
            QCOMPARE(rig.app->findChildren<ComposeSheet*>().size(), 1);
            // The drain waits until the composer is closed, so it must be dismissed before the
            // drain can be seen to end.
            QTest::keyClick(sheet->bodyField(), Qt::Key_Escape);
            QTRY_VERIFY(!intents->drainingIntents());
            drainEvents();
            QVERIFY(!rig.app->findChild<ComposeSheet*>());
            QVERIFY(!intents->pendingMailto());
            return;
        }
        ThreadScreen* reader = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((reader = rig.app->findChild<ThreadScreen*>()), 10000);
        QCOMPARE(reader->currentThread()->id, thread);
        // Unlike a composer, an open reader does not hold the drain: it ends while the thread is
        // still shown.
        QTRY_VERIFY(!intents->drainingIntents());
        drainEvents();
        QCOMPARE(rig.app->navigator()->routes().size(), 2);
        QCOMPARE(rig.app->findChildren<ThreadScreen*>().size(), 1);
        QVERIFY(!intents->pendingNotification());
    }

    // A thread that is neither loaded nor on the server: the inbox moves to
    // its account and nothing opens.
    void tapForAMissingThreadOpensNothing()
    {
        FakePlatformHost host;
        ShellRig rig;
        rig.platformChannel = host.appEnd();
        rig.addSession(QStringLiteral("bob@example.com"), QStringLiteral("Bob"));
        rig.addSession(kAnn, QStringLiteral("Ann"));
        rig.receive(kAnn, QStringLiteral("Hello"));
        rig.start();
        QTRY_VERIFY(rig.inbox());
        auto* intents = rig.app->findChild<PlatformIntents*>();
        // Loading the inbox may fetch threads too, so only a rise above this count shows that the
        // tap asked the server for its thread.
        const int before = rig.server->requestCount(QStringLiteral("gmail.users.threads.get"));
        QVERIFY(host.sendNotificationTap(FakePlatformHost::mailTap(kAnn, QStringLiteral("0123456789abcdef")))
                    .isSuccess());
        // The tap is given up after the failed lookup, not kept for another try.
        QTRY_VERIFY(!intents->pendingNotification() && !intents->drainingIntents());
        QVERIFY(rig.server->requestCount(QStringLiteral("gmail.users.threads.get")) > before);
        QCOMPARE(rig.state().controller()->activeAccount().email, kAnn);
        QCOMPARE(rig.app->navigator()->routes().size(), 1);
    }

    // A mail tap and a meeting tap parked before the inbox open in that
    // order; a tap that arrives while the event is shown waits for it.
    void tapsDrainInOrderOneAtATime()
    {
        FakePlatformHost host;
        ShellRig rig;
        rig.platformChannel = host.appEnd();
        rig.addSession(kAnn, QStringLiteral("Ann"));
        rig.receive(kAnn, QStringLiteral("Shown"));
        const QString eventId = addMeeting(rig, QStringLiteral("Design sync"), 120);
        rig.start();
        // Sent on the server after the inbox was read, so opening it fetches it.
        QCOMPARE(rig.state().phase(), AppPhase::loading);
        // The meeting tap is sent first and the mail tap second, yet the mail opens first. The
        // order of the drain goes by kind and not by arrival.
        QVERIFY(host.sendNotificationTap(FakePlatformHost::meetingTap(kAnn, eventId)).isSuccess());
        QVERIFY(host.sendNotificationTap(FakePlatformHost::mailTap(kAnn, rig.receive(kAnn, QStringLiteral("First"))))
                    .isSuccess());
        auto* intents = rig.app->findChild<PlatformIntents*>();
        // The two kinds are parked apart, so the later mail tap does not push out the meeting tap.
        QVERIFY(intents->pendingNotification() && intents->pendingMeetingTap());

        EventDetailsCard* card = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((card = rig.app->findChild<EventDetailsCard*>()), 10000);
        QCOMPARE(card->shown().id, eventId);
        const QList<NavigatorRoute*> routes = rig.app->navigator()->routes();
        // From the bottom up: the inbox, the reader and the event. The event on top shows that the
        // mail was opened before it.
        QCOMPARE(routes.size(), 3);
        auto* reader = qobject_cast<ThreadScreen*>(routes.at(1)->widget());
        QVERIFY(reader);
        QCOMPARE(reader->currentThread()->subject, QStringLiteral("First"));
        QVERIFY(routes.at(2)->widget()->isAncestorOf(card));

        // The drain waits for the event's details; a new tap waits with it.
        QVERIFY(intents->drainingIntents());
        const QString second = rig.receive(kAnn, QStringLiteral("Second"));
        QVERIFY(host.sendNotificationTap(FakePlatformHost::mailTap(kAnn, second)).isSuccess());
        drainEvents();
        QVERIFY(intents->pendingNotification());
        QCOMPARE(rig.app->navigator()->routes().size(), 3);

        // Closing the event lets the waiting drain go on to the parked mail tap.
        rig.app->navigator()->pop();
        QTRY_VERIFY(!intents->pendingNotification() && !intents->drainingIntents());
        // Two routes and not three: the second thread takes the place of the first reader and is
        // not stacked on it.
        QTRY_COMPARE(rig.app->navigator()->routes().size(), 2);
        reader = qobject_cast<ThreadScreen*>(rig.app->navigator()->routes().at(1)->widget());
        QVERIFY(reader);
        QCOMPARE(reader->currentThread()->id, second);
    }

    // The rows lie close to both edges of the range in which a tapped meeting is still found. The
    // early edge is between 26 and 23 hours ago, the late one between 95 and 97 hours ahead. An
    // account that is not signed in opens nothing, even if the event id exists for Ann.
    void meetingTapWindow_data()
    {
        QTest::addColumn<qint64>("minutes");  // the meeting's start from now
        QTest::addColumn<QString>("tapEmail");
        QTest::addColumn<bool>("opens");

        QTest::newRow("in two hours") << qint64(120) << kAnn << true;
        QTest::newRow("address in capitals") << qint64(120) << QStringLiteral("ANN@example.com") << true;
        QTest::newRow("another account") << qint64(120) << QStringLiteral("bob@example.com") << false;
        QTest::newRow("23 hours ago") << qint64(-23 * 60) << kAnn << true;
        QTest::newRow("26 hours ago") << qint64(-26 * 60) << kAnn << false;
        QTest::newRow("in 95 hours") << qint64(95 * 60) << kAnn << true;
        QTest::newRow("in 97 hours") << qint64(97 * 60) << kAnn << false;
    }

    void meetingTapWindow()
    {
        QFETCH(qint64, minutes);
        QFETCH(QString, tapEmail);
        QFETCH(bool, opens);

        FakePlatformHost host;
        ShellRig rig;
        rig.platformChannel = host.appEnd();
        rig.addSession(kAnn, QStringLiteral("Ann"));
        rig.receive(kAnn, QStringLiteral("Hello"));
        const QString eventId = addMeeting(rig, QStringLiteral("Planning"), minutes);
        rig.start();
        QTRY_VERIFY(rig.inbox());
        auto* intents = rig.app->findChild<PlatformIntents*>();
        QVERIFY(host.sendNotificationTap(FakePlatformHost::meetingTap(tapEmail, eventId)).isSuccess());
        if (opens) {
            EventDetailsCard* card = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((card = rig.app->findChild<EventDetailsCard*>()), 10000);
            QCOMPARE(card->shown().title, QStringLiteral("Planning"));
            // The drain waits while the event is shown, so without this pop the wait below would
            // run into its timeout.
            rig.app->navigator()->pop();
        }
        // The tap is used up in both cases; one that finds no meeting is dropped and not retried.
        QTRY_VERIFY(!intents->pendingMeetingTap() && !intents->drainingIntents());
        drainEvents();
        // Polled because the card may outlive the pop for a moment.
        QTRY_VERIFY(!rig.app->findChild<EventDetailsCard*>());
        QCOMPARE(rig.app->navigator()->routes().size(), 1);
    }

    // The launch link of a phone's host opens the composer once the inbox is ready.
    void launchMailtoOpensTheComposer()
    {
        setFormFactor(FormFactor::phone);
        FakePlatformHost host;
        // Set before the rig starts, because the app asks for the launch link while starting up.
        host.initialMailto = MethodCallResult::success(QStringLiteral("mailto:bob@example.com?subject=From+the+host"));
        ShellRig rig;
        rig.platformChannel = host.appEnd();
        rig.addSession(kAnn, QStringLiteral("Ann"));
        rig.start();
        ComposeSheet* sheet = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((sheet = rig.app->findChild<ComposeSheet*>()), 10000);
        QVERIFY(rig.inbox());
        QCOMPARE(sheet->subjectField()->text(), QStringLiteral("From the host"));
        // Only the first two calls are compared, since the app may go on to call the host for
        // other things.
        QCOMPARE(host.calls.mid(0, 2), (QStringList{"consumeInitialMailto", "consumeInitialNotification"}));
    }

    // Links opened before any account is signed in wait for the inbox; of
    // two, the newer one opens, once.
    void mailtoWhileSignedOutOpensAfterSignIn()
    {
        FakePlatformHost host;
        ShellRig rig;
        rig.platformChannel = host.appEnd();
        // The account is only on the server, with no session, so the app starts on its connect
        // screen.
        rig.server->addAccount(kAnn, QStringLiteral("Ann"));
        rig.start();
        QTRY_VERIFY(rig.connect());
        // One link comes from inside the app and one from the host. Both end up in the same
        // parking place, where the newer replaces the older.
        waitTask(openLink(QUrl(QStringLiteral("mailto:carl@example.com?subject=Older"))));
        QVERIFY(host.sendMailto(QStringLiteral("mailto:dan@example.com?subject=Newer")).isSuccess());
        drainEvents();
        QVERIFY(!rig.app->findChild<ComposeSheet*>());
        // A mail link stays in the app: it is parked and not passed to the system launcher.
        QVERIFY(rig.launcher->opened.isEmpty());

        QTest::mouseClick(rig.connect()->signInButton(), Qt::LeftButton);
        ComposeSheet* sheet = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((sheet = rig.app->findChild<ComposeSheet*>()), 10000);
        QVERIFY(rig.inbox());
        QCOMPARE(sheet->subjectField()->text(), QStringLiteral("Newer"));
        auto* intents = rig.app->findChild<PlatformIntents*>();
        // The drain lasts as long as the composer is open.
        QVERIFY(intents->drainingIntents());
        QTest::keyClick(sheet->bodyField(), Qt::Key_Escape);
        QTRY_VERIFY(!intents->drainingIntents());
        // If the older link were still kept somewhere, a second composer would appear after the
        // first one closed.
        drainEvents();
        QVERIFY(!rig.app->findChild<ComposeSheet*>());
        QVERIFY(!intents->pendingMailto());
    }

    // The phone hands its meeting alerts to the host only when they changed.
    void meetingAlertsAreSentWhenTheyChange()
    {
        setFormFactor(FormFactor::phone);
        FakePlatformHost host;
        ShellRig rig;
        rig.platformChannel = host.appEnd();
        rig.addSession(kAnn, QStringLiteral("Ann"));
        rig.receive(kAnn, QStringLiteral("Hello"));
        const QString eventId = addMeeting(rig, QStringLiteral("Standup"), 120);
        rig.start();
        QTRY_VERIFY(rig.inbox());
        QTRY_COMPARE(host.alertLists.size(), 1);
        const QVariantList first = host.alertLists.at(0);
        QCOMPARE(first.size(), 1);
        const QVariantMap alert = first.at(0).toMap();
        QCOMPARE(alert.value("eventId").toString(), eventId);
        QCOMPARE(alert.value("title").toString(), QStringLiteral("Standup"));
        // Repeats the sum made in addMeeting, so it matches only while the rig's clock has not
        // moved since.
        const qint64 start = rig.clock.now().addSecs(120 * 60).millisSinceEpoch();
        // The alert is due 600 seconds before the start: for a meeting in 120 minutes, 110 minutes
        // from now.
        QCOMPARE(alert.value("fireAt").toLongLong(), start - 600 * 1000);
        QCOMPARE(alert.value("id").toString(), kAnn + u'/' + eventId + u'@' + QString::number(start));
        // The signature is built from the alert's id and title, and the id holds the start time.
        // Moving or renaming a meeting therefore changes it and leads to a new list.
        QCOMPARE(rig.state().meetingAlertSignature(), alert.value("id").toString() + QStringLiteral("|Standup"));

        // The refresh every 5 minutes finds the same alerts: nothing is sent.
        CalendarController* calendar = rig.state().calendar();
        // Shows that the refresh really announced a change. Without that, an unchanged number of
        // lists would prove nothing.
        QSignalSpy changes(calendar, &CalendarController::changed);
        waitTask(calendar->refresh());
        QVERIFY(changes.count() > 0);
        drainEvents();
        QCOMPARE(host.alertLists.size(), 1);

        // Another meeting is a new list; a list gone empty is sent too.
        addMeeting(rig, QStringLiteral("Review"), 240);
        waitTask(calendar->refresh());
        QTRY_COMPARE(host.alertLists.size(), 2);
        // The host gets the full list and not just the addition, so it holds both meetings, with
        // the later one second.
        QCOMPARE(host.alertLists.at(1).size(), 2);
        QCOMPARE(host.alertLists.at(1).value(1).toMap().value("title").toString(), QStringLiteral("Review"));
        // Switching meeting notifications off empties the list at the next refresh. The empty list
        // has to be sent, as the host would otherwise keep the two earlier alerts.
        rig.state().inboxInputs().notificationSettings->setMeetings(false);
        waitTask(calendar->refresh());
        QTRY_COMPARE(host.alertLists.size(), 3);
        QCOMPARE(host.alertLists.at(2), QVariantList());
        QCOMPARE(rig.state().meetingAlertSignature(), QString());
    }

    // The desktop is reminded by its own checks: no alerts go to a host.
    void desktopSchedulesNoAlerts()
    {
        FakePlatformHost host;
        ShellRig rig;
        rig.platformChannel = host.appEnd();
        rig.addSession(kAnn, QStringLiteral("Ann"));
        rig.receive(kAnn, QStringLiteral("Hello"));
        addMeeting(rig, QStringLiteral("Standup"), 120);
        rig.start();
        QTRY_VERIFY(rig.inbox());
        // Waits until the meeting, two hours ahead, is found within the next 86400 seconds. Before
        // that, having no alerts could just mean the calendar was not read yet.
        QTRY_VERIFY(!rig.state().calendar()->eventsBetween(rig.clock.now(), rig.clock.now().addSecs(86400)).isEmpty());
        drainEvents();
        QVERIFY(host.alertLists.isEmpty());
    }

    // A new-mail push wakes a reload of the inbox.
    void remoteNotificationReloads()
    {
        FakePlatformHost host;
        ShellRig rig;
        rig.platformChannel = host.appEnd();
        rig.addSession(kAnn, QStringLiteral("Ann"));
        rig.receive(kAnn, QStringLiteral("Hello"));
        rig.start();
        QTRY_VERIFY(rig.inbox());
        // The first load must be on screen before the new mail arrives, so that the new mail can
        // only show up through a later load.
        QTRY_COMPARE(rig.shownSubjects(), QStringList{"Hello"});
        rig.receive(kAnn, QStringLiteral("Fresh news"), true, 5);
        QVERIFY(host.sendRemoteNotification().isSuccess());
        QTRY_COMPARE(rig.shownSubjects(), (QStringList{"Fresh news", "Hello"}));
    }

    // A push token registers the device with the relay; removing the
    // account takes the registration away again.
    void pushTokenRegistersTheDevice_data()
    {
        QTest::addColumn<bool>("removeAccount");  // else mail notifications are switched off
        QTest::newRow("account removed") << true;
        QTest::newRow("mail notifications off") << false;
    }

    void pushTokenRegistersTheDevice()
    {
        QFETCH(bool, removeAccount);
        FakePlatformHost host;
        ShellRig rig;
        FakeMakerApi& maker = FakeMakerApi::of(*rig.server);
        QUrl base = maker.baseUrl();
        // Only the host name is swapped; the port and path of the fake relay stay as they were.
        base.setHost(QStringLiteral("localhost"));
        BuildSettings build = BuildSettings::current();
        build.apiBaseUrl = base.toString();
        // Must come before the rig starts, so that the app finds the fake relay's address when it
        // begins. The cleanup puts the default settings back.
        BuildSettings::setCurrent(build);
        rig.platformChannel = host.appEnd();
        rig.addSession(kAnn, QStringLiteral("Ann"));
        rig.receive(kAnn, QStringLiteral("Hello"));
        rig.start();
        QTRY_VERIFY(rig.inbox());
        // The first ready phase renews the watch, without a device.
        QTRY_COMPARE(rig.server->gmail().watchTopic(kAnn), maker.topicName());
        QVERIFY(maker.pushDevices().isEmpty());

        QVERIFY(host.sendPushToken(pushToken(true, "device-1")).isSuccess());
        QTRY_COMPARE(maker.pushDevices().size(), 1);
        const FakeMakerApi::PushDevice device = maker.pushDevices().at(0);
        QCOMPARE(device.email, kAnn);
        QCOMPARE(device.deviceToken, QStringLiteral("device-1"));
        QCOMPARE(device.environment, QStringLiteral("production"));
        QCOMPARE(device.bundleId, QStringLiteral("app.mirlmail.mail"));
        // The device is registered with the mailbox's current history id, so the relay knows the
        // point from which changes are new.
        QCOMPARE(device.historyId, QString::number(rig.server->gmail().mailbox(kAnn).historyId));

        // Not authorized: nothing more is registered.
        const int registrations = rig.server->requestCount(QStringLiteral("maker.push.register"));
        QVERIFY(host.sendPushToken(pushToken(false, "device-2")).isSuccess());
        // Waits for running requests to end and empties the queue, so that a wrong late
        // registration would still be counted.
        QTRY_COMPARE(rig.http->inFlight, 0);
        drainEvents();
        QCOMPARE(rig.server->requestCount(QStringLiteral("maker.push.register")), registrations);
        // A refused permission adds no device, and it does not take away the one already
        // registered.
        QCOMPARE(maker.pushDevices().size(), 1);

        // Two separate ways to end the pushes, and both must lead to the same single unregister
        // request.
        if (removeAccount)
            waitTask(rig.state().removeAccount(rig.state().controller()->activeAccount()));
        else
            rig.state().inboxInputs().notificationSettings->setMail(false);
        QTRY_VERIFY(maker.pushDevices().isEmpty());
        QCOMPARE(rig.server->requestCount(QStringLiteral("maker.push.unregister")), 1);
    }
};

// Creates the application object and runs the slots. The moc include after it is needed because
// the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TstPlatformBridge)
#include "tst_platform_bridge.moc"
