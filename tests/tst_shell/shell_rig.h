#pragma once

#include "fake_launcher.h"
#include "fake_share_target.h"
#include "fast_clock.h"
#include "manual_clock.h"
#include "memory_secure_store.h"
#include "test_async.h"

#include "fake_gmail.h"
#include "fake_google_server.h"
#include "fake_oauth.h"

#include "controller/mail_controller.h"
#include "google/gmail_service.h"
#include "google/google_oauth_service.h"
#include "google/gmail_quota_budget.h"
#include "inbox/inbox_screen.h"
#include "inbox/inbox_thread_list_model.h"
#include "platform/async.h"
#include "platform/build_settings.h"
#include "platform/file_ops.h"
#include "platform/method_channel.h"
#include "platform/workers.h"
#include "shell/app_lifecycle.h"
#include "shell/connect_account_screen.h"
#include "shell/loading_mail_screen.h"
#include "shell/mail_app.h"
#include "shell/mail_app_state.h"
#include "storage/mail_local_store.h"

#include <QAbstractItemModel>
#include <QListView>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The lifecycle as the test says.
class TestLifecycle final : public AppLifecycleSource
{
public:
    void set(AppLifecycleState state) { report(state); }
};

// The network, counting the requests on the wire, so that a test ends only
// once every request has come back into the services that sent it.
class CountingTransport final : public HttpTransport
{
public:
    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        ++inFlight;
        struct Done
        {
            int& count;
            ~Done() { --count; }
        } done{inFlight};
        auto sent = m_inner.send(std::move(request));
        HttpResponse response = co_await sent;
        co_return response;
    }
    int inFlight = 0;

private:
    NetworkHttpTransport m_inner;
};

// Stands in for the system browser: loads the authorization page, whose
// consent redirect reaches the program's loopback listener.
class StandInBrowser
{
public:
    bool open(const QUrl& url)
    {
        QNetworkReply* reply = m_nam.get(QNetworkRequest(url));
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        return true;
    }

private:
    QNetworkAccessManager m_nam;
};

// One program run against the fake Google server: its own data folder,
// secure store, clock, lifecycle and window channel.
struct ShellRig
{
    std::unique_ptr<FakeGoogleServer> server = std::make_unique<FakeGoogleServer>();
    QTemporaryDir dir;
    AppPaths paths = AppPaths::under(dir.path());
    std::shared_ptr<MemorySecureStore> secrets = std::make_shared<MemorySecureStore>();
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
    std::shared_ptr<FakeShareTarget> shareTarget = std::make_shared<FakeShareTarget>();
    std::shared_ptr<TestLifecycle> lifecycle = std::make_shared<TestLifecycle>();
    std::shared_ptr<CountingTransport> http = std::make_shared<CountingTransport>();
    StandInBrowser browser;
    ManualClock clock;
    // Gmail's quota refills on a fast real clock, so that pages of full
    // threads do not wait seconds for it; everything else runs on `clock`.
    FastClock quotaClock{1000};
    GmailQuotaBudget quotaBudget{quotaClock};
    // Or, with `manualQuota`, a budget whose refill the test runs by hand.
    bool manualQuota = false;
    ManualClock manualQuotaClock;
    GmailQuotaBudget manualQuotaBudget{manualQuotaClock};
    Workers workers{true};
    MethodChannel channel{QStringLiteral("mirl_mail/window")};
    QList<QVariant> unreadSent;
    // Real web views for mail bodies (the program must have registered their schemes).
    bool webViews = false;
    // Send Later and reminders as the program has them.
    bool sharedDeliveries = false;
    // A mailto argument as the program would pass it.
    std::optional<QString> startupMailto;
    // The application's end of a mobile-host channel; none as on a desktop.
    MethodChannelEnd* platformChannel = nullptr;
    // The data folder's renames (a full disk, a read-only folder); the system's when null.
    FileOps* fileOps = nullptr;
    std::unique_ptr<MailApp> app;

    ShellRig()
    {
        if (!server->listen())
            throw std::runtime_error("the fake server did not start");
        BuildSettings::setCurrent(BuildSettings{FakeOAuth::kClientId, FakeOAuth::kClientSecret, QString(), QString()});
        launcher->handler = [this](const QUrl& url) { return browser.open(url); };
        channel.hostEnd()->setMethodCallHandler([this](const QString& method, const QVariant& argument) {
            if (method == QStringLiteral("setUnread"))
                unreadSent.append(argument);
            return MethodCallResult::success();
        });
    }

    ~ShellRig()
    {
        // Requests still on the wire fail once the server is gone; let them
        // end before the services they run in.
        server.reset();
        if (app) {
            GmailRateLimitedClient& client = app->state().gmail().client();
            QDeadlineTimer deadline(5000);
            // Background parsing on the thread pool resumes in the services too.
            QThreadPool* pool = QThreadPool::globalInstance();
            do {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                pool->waitForDone(1000);
                drainEvents();
            } while ((http->inFlight > 0 || client.waiting() > 0 || pool->activeThreadCount() > 0)
                     && !deadline.hasExpired());
        }
        app.reset();
        drainEvents();
        GoogleEndpoints::setCurrent(GoogleEndpoints::production());
    }

    GoogleEndpoints endpoints() const { return GoogleEndpoints::local(server->baseUrl()); }

    std::unique_ptr<GoogleOAuthService> authService()
    {
        return std::make_unique<GoogleOAuthService>(*secrets, *http, *launcher, clock, endpoints(),
                                                    BuildSettings::current());
    }

    // A signed-in account on the server and its stored session here.
    void addSession(const QString& email, const QString& name, const QStringList& scopes = FakeOAuth::allScopes())
    {
        if (!server->account(email))
            server->addAccount(email, name);
        const FakeOAuth::Tokens tokens = server->oauth().grant(email, scopes);
        GoogleAuthSession session;
        session.email = email;
        session.name = name;
        session.accessToken = tokens.accessToken;
        session.refreshToken = tokens.refreshToken;
        session.expiresAt = clock.now().addSecs(3600);
        auto auth = authService();
        waitTask(auth->saveSession(session));
    }

    // A message in the account's Inbox on the server; gives its thread id.
    QString receive(const QString& email, const QString& subject, bool unread = true, int minute = 0)
    {
        FakeGmail::NewMessage options;
        if (!unread)
            options.labelIds = {QStringLiteral("INBOX")};
        return deliver(email, subject, 8, minute, options);
    }

    // A message the server files past the Inbox (only All Mail shows it,
    // and `labels`); gives its thread id.
    QString receiveFiled(const QString& email, const QString& subject, int minute = 30, QStringList labels = {})
    {
        FakeGmail::NewMessage options;
        options.labelIds = std::move(labels);
        return deliver(email, subject, 9, minute, options);
    }

    QString deliver(const QString& email, const QString& subject, int hour, int minute,
                    const FakeGmail::NewMessage& options)
    {
        const QString text = QStringLiteral("From: Ann <ann@example.com>\r\nTo: ") + email
                             + QStringLiteral("\r\nSubject: ") + subject
                             + QStringLiteral("\r\nMessage-ID: <%1%2.%3@example.com>\r\n")
                                   .arg(hour == 8 ? QString() : QStringLiteral("filed-"))
                                   .arg(minute)
                                   .arg(subject.size())
                             + QStringLiteral("Date: Mon, 2 Mar 2026 %1:%2:00 +0100\r\n"
                                              "Content-Type: text/plain; charset=UTF-8\r\n\r\nHello\r\n")
                                   .arg(hour, 2, 10, QLatin1Char('0'))
                                   .arg(minute, 2, 10, QLatin1Char('0'));
        const QString id = server->gmail().addMessage(email, text.toUtf8(), options);
        return server->gmail().mailbox(email).message(id)->threadId;
    }

    std::unique_ptr<MailLocalStore> store()
    {
        return std::make_unique<MailLocalStore>(paths.applicationSupport, clock, FileOps::system(), workers);
    }

    static MailAccount cachedAccount(const QString& email, const QStringList& subjects)
    {
        MailAccount account;
        account.id = email;
        account.email = email;
        account.name = email.section(u'@', 0, 0);
        account.initials = account.name.left(1).toUpper();
        int n = 0;
        for (const QString& subject : subjects) {
            auto thread = std::make_shared<MailThread>(QStringLiteral("cached-%1-%2").arg(email).arg(n++),
                                                       QStringLiteral("Cara"), QStringLiteral("cara@example.com"),
                                                       subject, QStringLiteral("snippet"), QStringLiteral("summary"),
                                                       QStringLiteral("8:00 AM"));
            thread->labelIds = OrderedStringSet{QStringLiteral("INBOX"), QStringLiteral("UNREAD")};
            thread->date = Timestamp::local(2026, 3, 1, 8, n);
            account.threads.append(thread);
        }
        return account;
    }

    void cache(const QList<MailAccount>& accounts)
    {
        auto s = store();
        waitTask(s->saveAccounts(accounts));
    }

    // What start() gives the application, for a host window to start it with.
    MailAppEnvironment environment()
    {
        MailAppEnvironment environment;
        environment.endpoints = endpoints();
        environment.paths = paths;
        environment.secureStore = secrets;
        environment.launcher = launcher;
        environment.shareTarget = shareTarget;
        environment.http = http;
        environment.clock = &clock;
        environment.workers = &workers;
        environment.quotaBudget = manualQuota ? &manualQuotaBudget : &quotaBudget;
        environment.lifecycle = lifecycle;
        environment.webViews = webViews;
        environment.sharedDeliveries = sharedDeliveries;
        environment.startupMailto = startupMailto;
        environment.platformChannel = platformChannel;
        environment.fileOps = fileOps;
        return environment;
    }

    MailApp& start()
    {
        app.reset(waitTask(startMailApp(environment(), channel.appEnd())));
        app->resize(1000, 700);
        app->show();
        return *app;
    }

    // Starts the program and waits until the Inbox lists `shown` threads,
    // the first sync is over and no change waits to go to Gmail.
    bool startAndSettle(int shown)
    {
        start();
        return QTest::qWaitFor([&] { return inbox() && shownSubjects().size() == shown; }, 10000)
               && QTest::qWaitFor(
                   [&] { return server->requestCount(QStringLiteral("gmail.users.threads.list")) >= 2; }, 10000)
               && QTest::qWaitFor([&] { return !state().controller()->hasPendingUpdates(); });
    }

    MailAppState& state() { return app->state(); }

    // Runs the manual quota clock on in small steps until `done` or until
    // `limit` of quota time has passed. Before each step the event loop runs
    // until nothing is on the wire and a take of `settleOn` waits at the budget,
    // so that every unit goes to whoever waits for it then. Gives the quota time
    // used, or none when `done` did not come.
    std::optional<std::chrono::milliseconds> runQuotaUntil(
        const std::function<bool()>& done, std::chrono::milliseconds limit, QuotaPriority settleOn,
        std::chrono::milliseconds step = std::chrono::milliseconds(50))
    {
        for (std::chrono::milliseconds used{0};; used += step) {
            const bool settled = QTest::qWaitFor(
                [&] {
                    return done()
                        || (http->inFlight == 0
                            && (manualQuotaBudget.waiting(settleOn) > 0
                                || manualQuotaBudget.waiting(QuotaPriority::foreground) > 0));
                },
                10000);
            if (done())
                return used;
            if (!settled || used >= limit)
                return std::nullopt;
            manualQuotaClock.advance(step);
        }
    }

    LoadingMailScreen* loading() const { return qobject_cast<LoadingMailScreen*>(app->currentScreen()); }
    ConnectAccountScreen* connect() const { return qobject_cast<ConnectAccountScreen*>(app->currentScreen()); }
    InboxScreen* inbox() const { return qobject_cast<InboxScreen*>(app->currentScreen()); }

    // The subjects the inbox list shows, top to bottom.
    QStringList shownSubjects() const
    {
        QStringList subjects;
        InboxScreen* screen = inbox();
        if (!screen)
            return subjects;
        QAbstractItemModel* model = screen->threadList()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            subjects.append(model->index(row, 0).data(InboxThreadListModel::SubjectRole).toString());
        return subjects;
    }
};
