// The program: one main window with the application in it, its tray icon and
// notifications.
#include "host_window.h"

#include "platform/debug_log.h"
#include "platform/form_factor.h"
#include "platform/graphics_backend.h"
#include "platform/process_memory.h"
#include "platform/web_sandbox.h"
#include "reader/attachments/attachment_preview_scheme.h"
#include "reader/web/email_scheme.h"
#include "reader/web/email_web_view_pool.h"
#include "shell/mail_app_environment.h"
#include "theme/mail_theme.h"

#include <QApplication>

#include <memory>

int main(int argc, char** argv)
{
    quietEngineStartupReport();
    keepLargeBlocksSeparate();
    prepareGraphicsBeforeApp();
    if (!prepareWebSandbox(WebContentOrigin::outsideMail))
        return 1;
    // Our URL schemes must be known before the application object exists.
    registerAttachmentPreviewScheme();
    registerEmailScheme();
    QApplication app(argc, argv);
    installMailFont();
    initFormFactor();
    QApplication::setOrganizationName(QStringLiteral("Mirl Mail"));
    QApplication::setApplicationName(QStringLiteral("Mirl Mail"));
    QApplication::setDesktopFileName(QStringLiteral("app.mirlmail.mail"));
    // The window hides to the tray; the program ends when it closes for real.
    QApplication::setQuitOnLastWindowClosed(false);

    MailAppEnvironment environment;
    environment.webViews = true;
    environment.sharedDeliveries = true;
    HostWindow::Options options;
    for (const QString& argument : app.arguments().mid(1)) {
        if (argument == QStringLiteral("--phone"))
            continue;
        if (argument.startsWith(QStringLiteral("mailto:"), Qt::CaseInsensitive)) {
            // A phone hands it over as its mobile host would.
            if (isPhoneForm())
                options.launchMailto = argument;
            else
                environment.startupMailto = argument;
            break;
        }
    }

    auto window = std::make_unique<HostWindow>(std::move(options));
    QObject::connect(window.get(), &HostWindow::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);

    int exitCode = 0;
    auto started = window->startApplication(std::move(environment));
    started.then([&exitCode](bool ok) {
        if (!ok) {
            exitCode = 1;
            QCoreApplication::exit(1);
        }
    });
    const int loopCode = app.exec();
    window.reset();
    // The mail pages go while the web engine still runs.
    releaseEmailWebViewPool();
    return exitCode != 0 ? exitCode : loopCode;
}
