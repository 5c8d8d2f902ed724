// The program: one main window with the application in it, its tray icon and
// notifications.
#include "host_window.h"
#include "program_instance.h"

#include "platform/async.h"
#include "platform/debug_log.h"
#include "platform/form_factor.h"
#include "platform/graphics_backend.h"
#include "platform/process_memory.h"
#include "platform/web_sandbox.h"
#include "reader/attachments/attachment_preview_scheme.h"
#include "reader/web/email_scheme.h"
#include "reader/web/email_web_view_pool.h"
#include "shell/mail_app_environment.h"
#include "storage/app_data_directory.h"
#include "theme/mail_theme.h"

#include <QApplication>

#include <memory>

namespace {

struct Program
{
    MailAppEnvironment environment;
    HostWindow::Options options;
    std::optional<QString> mailto;
    std::unique_ptr<SingleInstance> instance;
    std::unique_ptr<HostWindow> window;
    int exitCode = 0;
};

void endWith(Program* program, int code)
{
    program->exitCode = code;
    QCoreApplication::exit(code);
}

// The window opens only once this copy holds the data folder; a later start
// hands its mailto link to the copy that does and ends.
QCoro::Task<> run(Program* program)
{
    QString dataFolder;
    try {
        dataFolder = co_await appDataDirectory(program->environment.paths.applicationSupport);
    } catch (...) {
        qWarning().noquote() << "Mirl Mail could not start:" << currentExceptionText();
        endWith(program, 1);
        co_return;
    }
    InstanceStart start = startInstance(dataFolder, program->environment.paths.temporary, program->mailto);
    if (start.exitCode) {
        endWith(program, *start.exitCode);
        co_return;
    }
    program->instance = std::move(start.instance);
    program->window = std::make_unique<HostWindow>(std::move(program->options));
    QObject::connect(program->window.get(), &HostWindow::closed, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    answerLaterStarts(*program->instance, *program->window);
    auto starting = program->window->startApplication(std::move(program->environment));
    const bool ok = co_await starting;
    if (!ok)
        endWith(program, 1);
}

}  // namespace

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

    Program program;
    program.environment.webViews = true;
    program.environment.sharedDeliveries = true;
    for (const QString& argument : app.arguments().mid(1)) {
        if (argument == QStringLiteral("--phone"))
            continue;
        if (argument.startsWith(QStringLiteral("mailto:"), Qt::CaseInsensitive)) {
            program.mailto = argument;
            // A phone hands it over as its mobile host would.
            if (isPhoneForm())
                program.options.launchMailto = argument;
            else
                program.environment.startupMailto = argument;
            break;
        }
    }

    // From inside the event loop, so that a start that ends at once can end it.
    QMetaObject::invokeMethod(
        &app, [&program] { fireAndForget(run(&program), QStringLiteral("Mirl Mail could not start")); },
        Qt::QueuedConnection);
    const int loopCode = app.exec();
    program.window.reset();
    program.instance.reset();
    // The mail pages go while the web engine still runs.
    releaseEmailWebViewPool();
    return program.exitCode != 0 ? program.exitCode : loopCode;
}
