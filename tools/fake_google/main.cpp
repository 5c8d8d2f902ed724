// The fake Google services as a program, for manual runs and the demo:
// prints its base URL and the OAuth client to configure, then serves until
// it is killed.
#include "fake_google_server.h"
#include "fake_calendar_samples.h"
#include "fake_gmail.h"
#include "fake_gmail_samples.h"
#include "fake_oauth.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

int main(int argc, char** argv)
{
    // parser.process() takes the arguments from this object and app.exec() runs its event loop, so
    // it is made before everything else.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fake_google"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in for the Google services."));
    parser.addHelpOption();
    QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free one)."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    QCommandLineOption accountOption(QStringLiteral("account"),
                                     QStringLiteral("An account, as email or \"email,Display Name\" (repeatable)."),
                                     QStringLiteral("account"));
    QCommandLineOption generateOption(QStringLiteral("generate"),
                                      QStringLiteral("Give the first account a big made-up mailbox of <n> Inbox "
                                                     "messages (plus 500 in each of three labels)."),
                                      QStringLiteral("n"));
    QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Seed of the made-up mailbox."),
                                  QStringLiteral("seed"), QStringLiteral("1"));
    QCommandLineOption sessionsOption(QStringLiteral("sessions"),
                                      QStringLiteral("Write signed-in tokens of every account to <file> (JSON), "
                                                     "for a client started against this stand-in."),
                                      QStringLiteral("file"));
    parser.addOption(portOption);
    parser.addOption(accountOption);
    parser.addOption(generateOption);
    parser.addOption(seedOption);
    parser.addOption(sessionsOption);
    // On --help or an option it does not know, process() prints its text and ends the program, so
    // nothing below runs then.
    parser.process(app);

    FakeGoogleServer server;
    QStringList accounts = parser.values(accountOption);
    if (accounts.isEmpty())
        accounts << QStringLiteral("ada@example.com,Ada Lovelace");
    for (const QString& spec : accounts) {
        const qsizetype comma = spec.indexOf(u',');
        const QString email = (comma < 0 ? spec : spec.left(comma)).trimmed();
        if (comma < 0)
            server.addAccount(email);
        else
            server.addAccount(email, spec.mid(comma + 1).trimmed());
        // Every account starts with the sample mailbox, so a demo has mail to show.
        FakeGmailSamples(server.gmail(), email).addAll();
        FakeCalendarSamples calendar(FakeCalendar::of(server), email);
        calendar.addAll();
        calendar.invitationMail(server.gmail());
    }
    // Runs after the loop above, so the made-up mail comes on top of the sample mail. The default
    // account keeps the list from being empty, which the [0] below relies on.
    if (parser.isSet(generateOption)) {
        QElapsedTimer timer;
        timer.start();
        const int count = parser.value(generateOption).toInt();
        const auto seed = parser.value(seedOption).toUInt();
        const QString email = server.accounts()[0]->email;
        const int threads = FakeGmailSamples(server.gmail(), email, QDateTime::currentDateTimeUtc().addSecs(-60))
                                .addGenerated(count, seed);
        // Goes to stderr, so that stdout carries nothing but the base URL and the client lines.
        // The first number is the total of the mailbox, the samples included.
        QTextStream(stderr) << "fake_google: made " << server.gmail().mailbox(email).messagesTotal() << " messages in "
                            << threads << " threads for " << email << " in " << timer.elapsed() << " ms\n";
    }
    // The first two accounts share a meeting.
    if (server.accounts().size() >= 2)
        FakeCalendarSamples::addShared(FakeCalendar::of(server), server.accounts()[0]->email, server.accounts()[1]->email);

    // The checks stop at the first that fails, so listen() only sees a number that fits 16 bits.
    // "abc" and "-1" leave ok false; 70000 parses but is over 65535, and the cast would have
    // turned it into 4464.
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535 || !server.listen(quint16(port))) {
        QTextStream(stderr) << "fake_google: cannot listen on 127.0.0.1:" << parser.value(portOption) << "\n";
        return 1;
    }
    // The file is closed at the end of this block, before the base URL is printed, so a script
    // that waits for that line can read the tokens at once.
    if (parser.isSet(sessionsOption)) {
        QJsonArray sessions;
        for (const auto& account : server.accounts()) {
            const FakeOAuth::Tokens tokens = server.oauth().grant(account->email);
            sessions.append(QJsonObject{{QStringLiteral("email"), account->email},
                                        {QStringLiteral("name"), account->name},
                                        {QStringLiteral("accessToken"), tokens.accessToken},
                                        {QStringLiteral("refreshToken"), tokens.refreshToken},
                                        {QStringLiteral("expiresIn"), tokens.expiresIn}});
        }
        QFile file(parser.value(sessionsOption));
        // The permissions given to open() count only for a file it creates; an old file would keep
        // its own. There may be none to remove, so the result is not looked at.
        file.remove();
        if (!file.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            || file.write(QJsonDocument(sessions).toJson()) < 0) {
            QTextStream(stderr) << "fake_google: cannot write " << file.fileName() << "\n";
            return 1;
        }
    }
    QTextStream out(stdout);
    out << server.baseUrl().toString() << "\n";
    out << "client id: " << FakeOAuth::kClientId << "\n";
    out << "client secret: " << FakeOAuth::kClientSecret << "\n";
    // Without the flush the lines could stay in the stream's buffer for as long as exec() runs,
    // and a script reading them through a pipe would wait in vain.
    out.flush();
    return app.exec();
}
