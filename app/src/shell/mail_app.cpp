#include "shell/mail_app.h"

#include "platform/method_channel.h"
#include "storage/theme_store.h"
#include "theme/mail_palette.h"

MailApp::MailApp(MailAppEnvironment environment, MethodChannelEnd* windowChannel, QWidget* parent)
    : QWidget(parent), m_environment(std::move(environment)), m_windowChannel(windowChannel)
{
}

MailApp::~MailApp() = default;

QCoro::Task<MailApp*> startMailApp(MailAppEnvironment environment, MethodChannelEnd* windowChannel, QWidget* parent)
{
    ThemeStore themes(environment.paths.applicationSupport);
    auto load = themes.load();
    std::optional<QString> id = co_await load;
    mailPalette().setValue(mailPaletteById(id));
    co_return new MailApp(std::move(environment), windowChannel, parent);
}
