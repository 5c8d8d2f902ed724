#pragma once

#include "shell/mail_app_environment.h"

#include <QCoroTask>
#include <QWidget>

class MethodChannelEnd;

// The one root component of the application. The host puts it into its main
// window and reaches it only through the window channel ("mirl_mail/window").
class MailApp : public QWidget
{
    Q_OBJECT
public:
    MailApp(MailAppEnvironment environment, MethodChannelEnd* windowChannel, QWidget* parent = nullptr);
    ~MailApp() override;

private:
    MailAppEnvironment m_environment;
    MethodChannelEnd* m_windowChannel;
};

// The entry point: loads the saved palette, makes it current and builds the
// root component. The command-line arguments are not read.
QCoro::Task<MailApp*> startMailApp(MailAppEnvironment environment, MethodChannelEnd* windowChannel,
                                   QWidget* parent = nullptr);
