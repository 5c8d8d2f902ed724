#pragma once

#include <QString>

// A tapped new-mail notification of a mobile host: the thread to open.
struct RemoteMailNotification
{
    QString accountEmail;
    QString threadId;

    bool isValid() const { return !accountEmail.isEmpty() && !threadId.isEmpty(); }
};
