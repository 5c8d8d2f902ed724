// The demo: Mirl Mail's real main window against the local Google stand-in,
// with two demo accounts already signed in and a throwaway data folder.
// Nothing here touches the user's real data, keychain or Google account.
#include "demo_probe.h"
#include "demo_secure_store.h"
#include "host_window.h"

#include "fake_calendar_samples.h"
#include "fake_gmail_samples.h"
#include "fake_google_server.h"
#include "fake_oauth.h"

#include "google/google_auth_session.h"
#include "google/google_oauth_service.h"
#include "platform/build_settings.h"
#include "platform/debug_log.h"
#include "platform/form_factor.h"
#include "platform/google_endpoints.h"
#include "platform/graphics_backend.h"
#include "platform/process_memory.h"
#include "platform/json_writer.h"
#include "platform/timestamp.h"
#include "platform/web_sandbox.h"
#include "reader/attachments/attachment_preview_scheme.h"
#include "reader/web/email_scheme.h"
#include "reader/web/email_web_view_pool.h"
#include "shell/mail_app_environment.h"
#include "theme/mail_theme.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <limits>
#include <memory>
#include <optional>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Written from the signal handler, which can only reach globals. The handler writes to end 0 and
// the notifier in quitOnStopSignals watches end 1. Both stay -1 until socketpair succeeds.
int signalPipe[2] = {-1, -1};

// A signal can interrupt the program at any instruction, so the handler does nothing but write one
// byte. write is among the few calls allowed there; Qt calls, allocation and locks are not. The
// quit itself happens later, in the event loop.
void onStopSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[0], &c, 1);
}

// Ctrl+C and the like end the event loop normally, so that the throwaway
// data folder is removed.
void quitOnStopSignals(QCoreApplication& app)
{
    // Without the pair no handler is installed, so the signals keep their default action and end
    // the process at once.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        // The byte is never read, so end 1 stays readable and an enabled notifier would fire on
        // each turn of the loop. One wake-up is enough: a second Ctrl+C only adds another byte.
        notifier->setEnabled(false);
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // System calls that a signal interrupts are resumed where possible, instead of failing with
    // EINTR in code that may not expect it.
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
}

struct DemoAccount
{
    QString email;
    QString name;
};

const DemoAccount kAccounts[] = {
    {QStringLiteral("ada@example.com"), QStringLiteral("Ada Lovelace")},
    {QStringLiteral("grace@example.com"), QStringLiteral("Grace Hopper")},
};

// Signed-in sessions for the demo accounts, in the form the program stores.
QString demoSessions(FakeGoogleServer& server)
{
    JsonWriter writer;
    writer.beginArray();
    for (const DemoAccount& account : kAccounts) {
        // The tokens come from this very server object, so it must be the one the program will
        // talk to. main has already added the accounts when it gets here.
        const FakeOAuth::Tokens tokens = server.oauth().grant(account.email);
        GoogleAuthSession session;
        session.email = account.email;
        session.name = account.name;
        session.accessToken = tokens.accessToken;
        session.refreshToken = tokens.refreshToken;
        // The token carries a lifetime in seconds, while the session stores a moment. With
        // expiresIn 3600 at 10:00, expiresAt becomes 11:00.
        session.expiresAt = Timestamp::fromQDateTime(QDateTime::currentDateTime().addSecs(tokens.expiresIn));
        // The same client ID that main puts into the build settings, so sessions and later
        // refreshes name one client.
        session.clientId = FakeOAuth::kClientId;
        session.writeJson(writer);
    }
    writer.endArray();
    return QString::fromUtf8(writer.bytes());
}

// Sessions for accounts of a stand-in running as its own program, from the
// tokens it wrote with --sessions.
std::optional<QString> externalSessions(const QString& path)
{
    QFile file(path);
    // Also the way out when --google is given without --sessions: the path is then empty and
    // cannot be opened, and main reports the missing file.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    // Text that is not valid JSON gives a null document, which is not an array either. An empty
    // list is refused too, as there would be no account to sign in.
    if (!doc.isArray() || doc.array().isEmpty())
        return std::nullopt;
    JsonWriter writer;
    writer.beginArray();
    for (const QJsonValue& value : doc.array()) {
        // Entries are not checked one by one: a missing field becomes an empty string, and a
        // missing expiresIn becomes 0, which makes the session expire at the current time.
        const QJsonObject o = value.toObject();
        GoogleAuthSession session;
        session.email = o.value(QStringLiteral("email")).toString();
        session.name = o.value(QStringLiteral("name")).toString();
        session.accessToken = o.value(QStringLiteral("accessToken")).toString();
        session.refreshToken = o.value(QStringLiteral("refreshToken")).toString();
        session.expiresAt = Timestamp::fromQDateTime(
            QDateTime::currentDateTime().addSecs(o.value(QStringLiteral("expiresIn")).toInt()));
        session.clientId = FakeOAuth::kClientId;
        session.writeJson(writer);
    }
    writer.endArray();
    return QString::fromUtf8(writer.bytes());
}

}  // namespace

int main(int argc, char** argv)
{
    quietEngineStartupReport();
    keepLargeBlocksSeparate();
    prepareGraphicsBeforeApp();
    prepareWebSandbox(WebContentOrigin::ownSampleMail);
    // Our URL schemes must be known before the application object exists.
    registerAttachmentPreviewScheme();
    registerEmailScheme();
    QApplication app(argc, argv);
    installMailFont();
    QApplication::setOrganizationName(QStringLiteral("Mirl Mail"));
    QApplication::setApplicationName(QStringLiteral("Mirl Mail Demo"));
    QApplication::setDesktopFileName(QStringLiteral("app.mirlmail.mail"));
    // Closing the last window does not end the loop by itself. The HostWindow::closed connection
    // below does that.
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Mirl Mail with two demo accounts on a local Google stand-in."));
    parser.addHelpOption();
    QCommandLineOption screenshotOption(QStringLiteral("screenshot"),
                                       QStringLiteral("Save a picture of the screen to <file>, then quit."),
                                       QStringLiteral("file"));
    QCommandLineOption delayOption(QStringLiteral("screenshot-delay"),
                                   QStringLiteral("Milliseconds to wait before the picture (default 5000)."),
                                   QStringLiteral("ms"), QStringLiteral("5000"));
    QCommandLineOption probeOption(QStringLiteral("probe"),
                                   QStringLiteral("For tests that drive the window: answer state requests on the "
                                                  "local socket <path>."),
                                   QStringLiteral("path"));
    QCommandLineOption googleOption(QStringLiteral("google"),
                                    QStringLiteral("Use the stand-in already running at <url> (the fake_google "
                                                   "program) instead of one of our own; needs --sessions."),
                                    QStringLiteral("url"));
    QCommandLineOption sessionsOption(QStringLiteral("sessions"),
                                      QStringLiteral("The accounts' tokens, as that stand-in wrote them."),
                                      QStringLiteral("file"));
    QCommandLineOption dataOption(QStringLiteral("data"),
                                  QStringLiteral("Keep the data in <folder> (kept on exit) instead of a throwaway one."),
                                  QStringLiteral("folder"));
    QCommandLineOption refuseDraftsOption(QStringLiteral("refuse-drafts"),
                                          QStringLiteral("For tests: the stand-in refuses every draft save (503)."));
    parser.addOption(refuseDraftsOption);
    parser.addOption(googleOption);
    parser.addOption(sessionsOption);
    parser.addOption(dataOption);
    parser.addOption(screenshotOption);
    parser.addOption(delayOption);
    parser.addOption(probeOption);
    // main never asks for this option's value, but it must be declared: the parser ends the
    // program on an option it does not know.
    QCommandLineOption phoneOption(QStringLiteral("phone"), QStringLiteral("Show the phone form of the program."));
    parser.addOption(phoneOption);
    // Handles --help and wrong options by ending the process here, before a data folder or server
    // has been made.
    parser.process(app);
    initFormFactor();
    quitOnStopSignals(app);

    QTextStream err(stderr);
    // Stays empty with --data, so that folder is kept. Otherwise its destructor removes the folder
    // when main returns; being declared before the server, store and window, it is destroyed after
    // them.
    std::optional<QTemporaryDir> throwaway;
    QString dataPath;
    if (parser.isSet(dataOption)) {
        dataPath = QDir(parser.value(dataOption)).absolutePath();
        if (!QDir().mkpath(dataPath)) {
            err << "mirl_demo: cannot make the data folder " << dataPath << "\n";
            return 1;
        }
    } else {
        throwaway.emplace(QDir::tempPath() + QStringLiteral("/mirl_demo-XXXXXX"));
        if (!throwaway->isValid()) {
            err << "mirl_demo: cannot make a data folder\n";
            return 1;
        }
        dataPath = throwaway->path();
    }

    // Stays null with --google, and the probe below is then given a null server.
    std::unique_ptr<FakeGoogleServer> ownServer;
    QUrl googleUrl;
    QString sessions;
    if (parser.isSet(googleOption)) {
        googleUrl = QUrl(parser.value(googleOption));
        const std::optional<QString> read = externalSessions(parser.value(sessionsOption));
        if (!googleUrl.isValid() || !read) {
            err << "mirl_demo: --google needs a URL and a --sessions file with the accounts' tokens\n";
            return 1;
        }
        sessions = *read;
    } else {
        ownServer = std::make_unique<FakeGoogleServer>();
        FakeGoogleServer& server = *ownServer;
        // One base time, a day ago in UTC, is shared by both accounts, so their sample mail is
        // dated from the same moment.
        const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
        for (const DemoAccount& account : kAccounts) {
            server.addAccount(account.email, account.name);
            FakeGmailSamples(server.gmail(), account.email, base).addAll();
            FakeCalendarSamples calendar(FakeCalendar::of(server), account.email);
            calendar.addAll();
            calendar.invitationMail(server.gmail());
        }
        // Runs after the loop because it needs both accounts to be there.
        FakeCalendarSamples::addShared(FakeCalendar::of(server), kAccounts[0].email, kAccounts[1].email);
        if (parser.isSet(refuseDraftsOption)) {
            const FakeFault refusal = FakeFault::status(
                503, QByteArrayLiteral("{\"error\":{\"code\":503,\"message\":\"Backend Error\"}}"));
            for (const char* route : {"gmail.users.drafts.create", "gmail.users.drafts.update"})
                server.failNext(QString::fromLatin1(route), refusal, std::numeric_limits<int>::max());
        }
        // Port 0 lets the system choose a free port, so several demos can run side by side. The
        // address is therefore known only after this call, and baseUrl is read below it.
        if (!server.listen(0)) {
            err << "mirl_demo: cannot listen on 127.0.0.1\n";
            return 1;
        }
        googleUrl = server.baseUrl();
        sessions = demoSessions(server);
    }

    // Sign-in and token refresh go to the stand-in with its own client.
    BuildSettings build = BuildSettings::current();
    // Changes a copy of the current settings, so all other values stay as built. setCurrent has to
    // come before the window starts the program.
    build.oauthClientId = FakeOAuth::kClientId;
    build.oauthClientSecret = FakeOAuth::kClientSecret;
    BuildSettings::setCurrent(build);
    const GoogleEndpoints endpoints = GoogleEndpoints::local(googleUrl);
    GoogleEndpoints::setCurrent(endpoints);

    auto store = std::make_shared<DemoSecureStore>(QDir(dataPath).filePath(QStringLiteral("secure_store.json")));
    // Saved before startApplication, so the program finds the accounts signed in on its first
    // look. This happens on every start, also with a kept --data folder.
    store->put(GoogleOAuthService::kSessionsKey, sessions);

    MailAppEnvironment environment;
    environment.endpoints = endpoints;
    environment.paths = AppPaths::under(dataPath);
    environment.webViews = true;
    environment.sharedDeliveries = true;
    environment.secureStore = store;

    // Flushed at once, so a script reading the output through a pipe learns the chosen port while
    // the demo is still running.
    QTextStream(stdout) << "Mirl Mail demo: Google stand-in at " << googleUrl.toString() << ", data in " << dataPath
                        << (throwaway ? " (removed on exit)\n" : "\n") << Qt::flush;

    auto window = std::make_unique<HostWindow>();
    // Queued, so quit runs from the event loop after the code that emitted closed has returned.
    QObject::connect(window.get(), &HostWindow::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);

    if (parser.isSet(probeOption)) {
        auto* probe = new DemoProbe(window.get(), ownServer.get(), window.get());
        if (!probe->listen(parser.value(probeOption))) {
            err << "mirl_demo: cannot open the probe socket\n";
            return 1;
        }
    }

    // Both callbacks below hold a reference to this, so it must outlive the event loop.
    int exitCode = 0;
    auto started = window->startApplication(environment);
    started.then([&exitCode](bool ok) {
        if (!ok) {
            exitCode = 1;
            QCoreApplication::exit(1);
        }
    });

    if (parser.isSet(screenshotOption)) {
        const QString file = parser.value(screenshotOption);
        // Text that is not a number gives 0, so the picture is taken as soon as the loop runs. The
        // wait counts from here, not from the end of startup.
        const int delay = parser.value(delayOption).toInt();
        HostWindow* shown = window.get();
        QTimer::singleShot(delay, &app, [file, &exitCode, shown] {
            // The window as drawn, sheets and toasts included (they live inside it),
            // whatever size the display has.
            const QPixmap shot = shown->grab();
            // The file suffix picks the image format, so an unknown suffix fails just as an
            // unwritable path does.
            if (!shot.save(file)) {
                QTextStream(stderr) << "mirl_demo: cannot save " << file << "\n";
                exitCode = 1;
            }
            QCoreApplication::quit();
        });
    }

    const int loopCode = app.exec();
    // Destroyed by hand, since it would otherwise live until main returns, after the pool release
    // below.
    window.reset();
    // The mail pages go while the web engine still runs.
    releaseEmailWebViewPool();
    // A recorded failure wins over the loop's own code. When the picture cannot be saved, quit
    // ends the loop with 0 but exitCode is 1, so the process returns 1.
    return exitCode != 0 ? exitCode : loopCode;
}
