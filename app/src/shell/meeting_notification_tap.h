#pragma once

#include <QString>

// A tapped meeting notification of a mobile host: the event to show.
struct MeetingNotificationTap
{
    QString accountEmail;
    QString eventId;
};
