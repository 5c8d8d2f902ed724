/*
 * Tests how links are opened and how a one-click unsubscribe request is sent, without reaching the
 * desktop or the network. openLink hands a mailto link to a registered handler and other permitted
 * links to a launcher; here the handler stores drafts in Received and the launcher is a fake that
 * records URLs. Both hooks and the build settings are process-wide, so init installs them before a
 * test and cleanup resets them afterwards. UnsubscribeService takes its transport, address check
 * and host lookup through the constructor, which lets a test choose what a sender's name resolves
 * to.
 */
#include "fake_launcher.h"
#include "scripted_http_transport.h"
#include "test_async.h"

#include "platform/app_exception.h"
#include "platform/build_settings.h"
#include "content/links.h"
#include "content/unsubscribe_exception.h"
#include "content/unsubscribe_service.h"

#include <QTest>
#include <QUrlQuery>

namespace {

// Shared between a test and the mailto handler. failWithFormat counts how many further calls fail
// with a FormatException; failOther makes calls fail with a different exception for as long as it
// is set.
struct Received
{
    QList<ComposeDraft> drafts;
    int failWithFormat = 0;
    bool failOther = false;
};

// The handler's body. It holds the state through its own shared pointer, so the state outlives a
// suspended call. What it throws reaches whoever awaits the task.
QCoro::Task<> receive(std::shared_ptr<Received> state, ComposeDraft draft)
{
    if (state->failWithFormat > 0) {
        // Counted down before the throw, so a value of 1 fails one call and lets the next one
        // through.
        --state->failWithFormat;
        throw FormatException(QStringLiteral("Expected a mailto URL."));
    }
    if (state->failOther)
        throw AppException(QStringLiteral("The composer is gone."));
    state->drafts.append(draft);
    co_return;
}

// Describes a request that passes the checks on the message. Tests change one part of it to see
// that part refused.
MailUnsubscribeInfo oneClick(const QString& url)
{
    MailUnsubscribeInfo info;
    info.oneClickUrl = url;
    info.oneClickPost = QStringLiteral("List-Unsubscribe=One-Click");
    info.dkimVerified = true;
    return info;
}

// The sender's host, as the lookup answers it: a public address, one into the
// user's network, or none.
QCoro::Task<QList<QHostAddress>> publicHost(QString)
{
    co_return QList<QHostAddress>{QHostAddress(QStringLiteral("93.184.216.34"))};
}

// A public address comes first and a private one second. One private address is enough for a
// refusal, so this catches a check that stops at the first entry.
QCoro::Task<QList<QHostAddress>> privateHost(QString)
{
    co_return QList<QHostAddress>{QHostAddress(QStringLiteral("93.184.216.34")), QHostAddress(QStringLiteral("10.0.0.5"))};
}

QCoro::Task<QList<QHostAddress>> loopbackHost(QString)
{
    co_return QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.1"))};
}

// An empty list is how a lookup says that the name does not resolve.
QCoro::Task<QList<QHostAddress>> noHost(QString)
{
    co_return QList<QHostAddress>{};
}

// Returns the message of a refusal, or a fixed text on success. Other exceptions are let through,
// so a transport failure cannot be mistaken for a refusal.
QString unsubscribeFailure(UnsubscribeService& service, MailUnsubscribeInfo info)
{
    try {
        waitTask(service.performOneClick(info));
    } catch (const UnsubscribeException& e) {
        return e.message();
    }
    return QStringLiteral("<accepted>");
}

}  // namespace

class TstLinks : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void mailtoGoesToTheHandler_data();
    void mailtoGoesToTheHandler();
    void mailtoWithoutHandlerGoesToTheSystem();
    void malformedMailtoGoesToTheSystem();
    void otherHandlerFailuresReachTheCaller();
    void allowedSchemesGoToTheLauncher_data();
    void allowedSchemesGoToTheLauncher();
    void refusedSchemesOpenNothing_data();
    void refusedSchemesOpenNothing();
    void meetingLinksOnlyOverHttp_data();
    void meetingLinksOnlyOverHttp();
    void mapsLink();
    void privacyPage();

    void oneClickSendsTheExactRequest();
    void oneClickAnswers_data();
    void oneClickAnswers();
    void oneClickRefusedBeforeSending_data();
    void oneClickRefusedBeforeSending();
    void oneClickNetworkFailurePassesThrough();
    void oneClickOnlyToPublicAddresses();

private:
    std::shared_ptr<FakeLauncher> m_launcher;
    std::shared_ptr<Received> m_received;
    // The settings in force before the test, kept so that cleanup can restore them.
    BuildSettings m_previousSettings;
};

// Qt Test calls this before each test and again for each data row, so no recorded link or draft
// carries over.
void TstLinks::init()
{
    m_launcher = std::make_shared<FakeLauncher>();
    setLinkLauncher(m_launcher);
    m_received = std::make_shared<Received>();
    // The handler captures this copy of the pointer and not the test object, so it keeps its own
    // state alive even after m_received is replaced.
    std::shared_ptr<Received> state = m_received;
    setMailtoHandler([state](ComposeDraft draft) { return receive(state, std::move(draft)); });
    m_previousSettings = BuildSettings::current();
    BuildSettings settings = m_previousSettings;
    // The address ends in a slash. privacyPage and the User-Agent check show that it is joined to
    // a path without a double slash and printed without the trailing one.
    settings.siteBaseUrl = QStringLiteral("https://mirl.example/");
    BuildSettings::setCurrent(settings);
}

void TstLinks::cleanup()
{
    // An empty function removes the handler.
    setMailtoHandler({});
    setLinkLauncher(std::make_shared<FakeLauncher>());  // never the desktop's in tests
    BuildSettings::setCurrent(m_previousSettings);
}

void TstLinks::mailtoGoesToTheHandler_data()
{
    QTest::addColumn<QString>("link");
    QTest::newRow("lower case") << "mailto:ada@example.com?subject=Hello%20there&cc=bob@example.com";
    // Schemes are not case-sensitive; QUrl turns them into lower case when it parses a link, so
    // both rows must behave the same.
    QTest::newRow("capitals") << "MAILTO:ada@example.com?subject=Hello%20there&cc=bob@example.com";
}

// The draft is taken from the link: the address before the question mark becomes to, cc and
// subject come from the query, and %20 is decoded to a space. A handled link must not reach the
// launcher as well, or two composers would open.
void TstLinks::mailtoGoesToTheHandler()
{
    QFETCH(QString, link);
    QVERIFY(waitTask(openLink(QUrl(link))));
    QCOMPARE(m_received->drafts.size(), 1);
    const ComposeDraft& draft = m_received->drafts[0];
    QCOMPARE(draft.to, QStringLiteral("ada@example.com"));
    QCOMPARE(draft.cc, QStringLiteral("bob@example.com"));
    QCOMPARE(draft.subject, QStringLiteral("Hello there"));
    QVERIFY(m_launcher->opened.isEmpty());
}

void TstLinks::mailtoWithoutHandlerGoesToTheSystem()
{
    setMailtoHandler({});
    QVERIFY(waitTask(openLink(QUrl(QStringLiteral("mailto:ada@example.com")))));
    QCOMPARE(m_launcher->opened, QList<QUrl>{QUrl(QStringLiteral("mailto:ada@example.com"))});
}

// When the handler reports a link it cannot parse, openLink falls back to the launcher and returns
// the launcher's answer. Here that answer is false, and no exception reaches the caller.
void TstLinks::malformedMailtoGoesToTheSystem()
{
    m_received->failWithFormat = 1;
    m_launcher->result = false;  // the system could not open it either: reported, not thrown
    QVERIFY(!waitTask(openLink(QUrl(QStringLiteral("mailto:?subject=x")))));
    QCOMPARE(m_launcher->opened.size(), 1);
    QVERIFY(m_received->drafts.isEmpty());
}

// The fallback is for format errors alone. Another failure is passed to the caller, and the link
// is not opened elsewhere behind its back.
void TstLinks::otherHandlerFailuresReachTheCaller()
{
    m_received->failOther = true;
    QVERIFY_THROWS_EXCEPTION(AppException, waitTask(openLink(QUrl(QStringLiteral("mailto:ada@example.com")))));
    QVERIFY(m_launcher->opened.isEmpty());
}

void TstLinks::allowedSchemesGoToTheLauncher_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("opened");
    QTest::newRow("https") << "https://example.com/a?b=c" << "https://example.com/a?b=c";
    QTest::newRow("http") << "http://example.com/" << "http://example.com/";
    QTest::newRow("capital scheme") << "HTTPS://example.com/" << "https://example.com/";
    QTest::newRow("tel") << "tel:+4930123456" << "tel:+4930123456";
    QTest::newRow("sms") << "sms:+4930123456" << "sms:+4930123456";
    // The host the user reads is where the link goes.
    QTest::newRow("user and password") << "https://user:pw@example.com/a?b=c" << "https://example.com/a?b=c";
    // What stands before the @ is a user name, so this link leads to evil.example and not to
    // bank.example. Removing that part leaves a link that shows its real host.
    QTest::newRow("user that looks like a host") << "http://bank.example@evil.example/" << "http://evil.example/";
}

void TstLinks::allowedSchemesGoToTheLauncher()
{
    QFETCH(QString, link);
    QFETCH(QString, opened);
    QVERIFY(waitTask(openLink(QUrl(link))));
    QCOMPARE(m_launcher->opened, QList<QUrl>{QUrl(opened)});
    // Compares the text as well, which also pins the lower-case scheme and the removed user name.
    QCOMPARE(m_launcher->opened[0].toString(), opened);
    QVERIFY(m_received->drafts.isEmpty());
}

// The permitted schemes form a fixed set, so a scheme that is not in it is refused without being
// listed anywhere. A link without a scheme parses as a relative URL and an empty text as an empty
// one; both have no scheme to permit.
void TstLinks::refusedSchemesOpenNothing_data()
{
    QTest::addColumn<QString>("link");
    QTest::newRow("file") << "file:///etc/passwd";
    QTest::newRow("javascript") << "javascript:alert(1)";
    QTest::newRow("data") << "data:text/html,<b>x</b>";
    QTest::newRow("other handler") << "ms-settings:privacy";
    QTest::newRow("no scheme") << "example.com/page";
    QTest::newRow("empty") << "";
}

void TstLinks::refusedSchemesOpenNothing()
{
    QFETCH(QString, link);
    // Asked separately because callers can test a link before offering it; the two functions must
    // agree.
    QVERIFY(!isOpenableLink(QUrl(link)));
    QVERIFY(!waitTask(openLink(QUrl(link))));
    QVERIFY(m_launcher->opened.isEmpty());
    QVERIFY(m_received->drafts.isEmpty());
}

// A narrower set than for openLink: mailto and tel, which openLink accepts, are refused for a
// meeting, as is an application's own scheme.
void TstLinks::meetingLinksOnlyOverHttp_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("opened");
    QTest::newRow("https") << "https://meet.example.com/abc-defg" << true;
    QTest::newRow("http") << "http://meet.example.com/abc" << true;
    QTest::newRow("mailto") << "mailto:ada@example.com" << false;
    QTest::newRow("tel") << "tel:+4930123456" << false;
    QTest::newRow("file") << "file:///usr/bin/xterm" << false;
    QTest::newRow("custom handler") << "zoommtg://zoom.us/join?confno=1" << false;
    QTest::newRow("user information") << "https://ann:pw@meet.example.com/abc" << true;
}

void TstLinks::meetingLinksOnlyOverHttp()
{
    QFETCH(QString, link);
    QFETCH(bool, opened);
    QCOMPARE(waitTask(openMeetingLink(QUrl(link))), opened);
    // A refused link leaves the list empty. An opened one is expected without its user
    // information, so ann:pw@ disappears from the last row.
    QCOMPARE(m_launcher->opened, opened ? QList<QUrl>{QUrl(link).adjusted(QUrl::RemoveUserInfo)} : QList<QUrl>{});
    if (opened)
        QVERIFY(m_launcher->opened[0].userInfo().isEmpty());
    QVERIFY(m_received->drafts.isEmpty());
}

void TstLinks::mapsLink()
{
    // Spaces at the ends go, and a run of spaces, tabs or line breaks becomes one space. The & has
    // to be encoded in the query; left as it is, it would end the value after Berlin and start
    // another item.
    const QUrl url = mapsUri(QStringLiteral("  Alexanderplatz   1\n\tBerlin & more  "));
    QCOMPARE(url.scheme(), QStringLiteral("https"));
    QCOMPARE(url.path(), QStringLiteral("/maps/search/"));
    const QUrlQuery query(url);
    QCOMPARE(query.queryItems(QUrl::FullyDecoded),
             (QList<QPair<QString, QString>>{{"api", "1"}, {"query", "Alexanderplatz 1 Berlin & more"}}));
}

void TstLinks::privacyPage()
{
    QVERIFY(waitTask(openPrivacyPolicy()));
    QCOMPARE(m_launcher->opened, QList<QUrl>{QUrl(QStringLiteral("https://mirl.example/privacy"))});

    BuildSettings settings = BuildSettings::current();
    // Without a site address there is no page to open: the answer is false, and the count stays at
    // the one link opened above. cleanup restores the settings.
    settings.siteBaseUrl.clear();
    BuildSettings::setCurrent(settings);
    QVERIFY(!waitTask(openPrivacyPolicy()));
    QCOMPARE(m_launcher->opened.size(), 1);
}

void TstLinks::oneClickSendsTheExactRequest()
{
    auto http = std::make_shared<ScriptedHttpTransport>();
    http->on("POST", QStringLiteral("https://news.example.com/u"), ScriptedReply::json(200, "OK"));
    // The address check is the real one, while the lookup is replaced, so the test needs no DNS.
    UnsubscribeService service(http, isPublicAddress, publicHost);
    waitTask(service.performOneClick(oneClick(QStringLiteral("https://news.example.com/u?t=abc%2F1"))));
    QCOMPARE(http->requests.size(), 1);
    const HttpRequest& sent = http->requests[0];
    QCOMPARE(sent.method, QByteArray("POST"));
    // %2F must stay encoded. The sender may compare its token character by character, and a
    // decoded slash would change it.
    QCOMPARE(sent.url.toString(QUrl::FullyEncoded), QStringLiteral("https://news.example.com/u?t=abc%2F1"));
    // A redirect could lead to a host that has not been checked.
    QVERIFY(!sent.followRedirects);
    QCOMPARE(sent.headers,
             (HttpHeaders{{"Accept", "text/plain, text/html;q=0.9, */*;q=0.1"},
                          {"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
                          {"User-Agent", "Mozilla/5.0 (compatible; MirlMail/1.0; +https://mirl.example)"}}));
    QCOMPARE(sent.body, QByteArray("List-Unsubscribe=One-Click"));
}

// Statuses from 200 to 399 count as accepted, so a redirect is a success although nobody follows
// it. The rows 199 and 200 pin the lower limit; at the upper end 399 passes and 404 does not.
void TstLinks::oneClickAnswers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("200") << 200 << "<accepted>";
    QTest::newRow("204") << 204 << "<accepted>";
    QTest::newRow("302 not followed") << 302 << "<accepted>";
    QTest::newRow("399") << 399 << "<accepted>";
    QTest::newRow("404") << 404 << "The sender rejected the unsubscribe request (404).";
    QTest::newRow("500") << 500 << "The sender rejected the unsubscribe request (500).";
    QTest::newRow("199") << 199 << "The sender rejected the unsubscribe request (199).";
}

void TstLinks::oneClickAnswers()
{
    QFETCH(int, status);
    QFETCH(QString, outcome);
    auto http = std::make_shared<ScriptedHttpTransport>();
    ScriptedReply reply = ScriptedReply::json(status, "");
    // Sent with each status, so a client that followed redirects would have somewhere to go and
    // would raise the request count.
    reply.withHeader("Location", "https://news.example.com/landing");
    http->on("POST", QStringLiteral("https://news.example.com/"), reply);
    UnsubscribeService service(http, isPublicAddress, publicHost);
    QCOMPARE(unsubscribeFailure(service, oneClick(QStringLiteral("https://news.example.com/u"))), outcome);
    QCOMPARE(http->requests.size(), 1);  // the redirect target is never fetched
}

// Each row spoils one part of an otherwise valid request. A present but unusable address gives the
// first message: not https, an IP address in place of a name, localhost, no host, or a space in
// the host. A missing address, a wrong post value or a failed DKIM check gives the second.
void TstLinks::oneClickRefusedBeforeSending_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("post");
    QTest::addColumn<bool>("dkim");
    QTest::addColumn<QString>("message");
    const QString invalid = QStringLiteral("The unsubscribe address is invalid.");
    const QString unverified = QStringLiteral("This message does not provide a verified one-click request.");
    const QString post = QStringLiteral("List-Unsubscribe=One-Click");
    QTest::newRow("http") << "http://news.example.com/u" << post << true << invalid;
    QTest::newRow("ip literal") << "https://192.0.2.7/u" << post << true << invalid;
    QTest::newRow("ipv6 literal") << "https://[2001:db8::1]/u" << post << true << invalid;
    QTest::newRow("localhost") << "https://localhost/u" << post << true << invalid;
    QTest::newRow("no host") << "https:///u" << post << true << invalid;
    QTest::newRow("unparsable") << "https://exa mple.com/u" << post << true << invalid;
    QTest::newRow("not dkim verified") << "https://news.example.com/u" << post << false << unverified;
    QTest::newRow("other post value") << "https://news.example.com/u" << "List-Unsubscribe=Yes" << true << unverified;
    QTest::newRow("no url") << "" << post << true << unverified;
}

void TstLinks::oneClickRefusedBeforeSending()
{
    QFETCH(QString, url);
    QFETCH(QString, post);
    QFETCH(bool, dkim);
    QFETCH(QString, message);
    auto http = std::make_shared<ScriptedHttpTransport>();
    UnsubscribeService service(http, isPublicAddress, publicHost);
    MailUnsubscribeInfo info = oneClick(url);
    // A data row holds a plain string, so an empty one stands for an address that is absent, which
    // differs from one that is present and invalid.
    if (url.isEmpty())
        info.oneClickUrl.reset();
    info.oneClickPost = post;
    info.dkimVerified = dkim;
    QCOMPARE(unsubscribeFailure(service, info), message);
    // The refusal has to come before the request, as a request alone would already tell the sender
    // something.
    QVERIFY(http->requests.isEmpty());
}

// The transport's exception arrives unchanged and is not turned into an UnsubscribeException, so a
// caller can tell a timeout from a sender's refusal.
void TstLinks::oneClickNetworkFailurePassesThrough()
{
    auto http = std::make_shared<ScriptedHttpTransport>();
    http->on("POST", QStringLiteral("https://news.example.com/"), ScriptedReply::fail(ScriptedReply::Failure::Timeout));
    UnsubscribeService service(http, isPublicAddress, publicHost);
    QVERIFY_THROWS_EXCEPTION(HttpTransportException,
                             waitTask(service.performOneClick(oneClick(QStringLiteral("https://news.example.com/u")))));
}

void TstLinks::oneClickOnlyToPublicAddresses()
{
    auto http = std::make_shared<ScriptedHttpTransport>();
    http->on("POST", QStringLiteral("https://news.example.com/"), ScriptedReply::json(200, "OK"));
    const MailUnsubscribeInfo info = oneClick(QStringLiteral("https://news.example.com/u"));

    // The post connects to the address that was vetted.
    UnsubscribeService open(http, isPublicAddress, publicHost);
    QCOMPARE(unsubscribeFailure(open, info), QStringLiteral("<accepted>"));
    QCOMPARE(http->requests.size(), 1);
    // The request carries the address the lookup returned. Resolving the name a second time for
    // the connection could give a different address from the one that was checked.
    QCOMPARE(http->requests[0].connectAddress, QHostAddress(QStringLiteral("93.184.216.34")));

    // A name that resolves into the user's own network is refused before anything is sent.
    for (const HostResolver& resolver : {HostResolver(privateHost), HostResolver(loopbackHost)}) {
        UnsubscribeService refused(http, isPublicAddress, resolver);
        // The same text as for a malformed address. The counter below stays at 1, the request sent
        // by the open service.
        QCOMPARE(unsubscribeFailure(refused, info), QStringLiteral("The unsubscribe address is invalid."));
    }
    QCOMPARE(http->requests.size(), 1);

    // A name that does not resolve fails as the network would.
    UnsubscribeService unknown(http, isPublicAddress, noHost);
    try {
        waitTask(unknown.performOneClick(info));
        QFAIL("an unknown host must fail");
    } catch (const HttpTransportException& e) {
        // An unknown name is reported as a transport error of its own kind and not as an invalid
        // address, although in this case too nothing is sent.
        QCOMPARE(e.kind(), HttpTransportException::Kind::HostNotFound);
    }
    QCOMPARE(http->requests.size(), 1);
}

int runLinksTests(int argc, char** argv)
{
    TstLinks t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_links.moc"
