#pragma once

#include "models/calendar_models.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

using CalendarEventPtr = std::shared_ptr<const CalendarEvent>;

// The list with one copy of each real-world event, the copy of lower rank
// kept (on equal ranks the earlier one). Returns `events` itself when nothing
// goes.
QList<CalendarEventPtr> withoutDuplicates(const QList<CalendarEventPtr>& events,
                                          const std::function<int(const CalendarEvent&)>& rank);

// Whether two events of different calendars are copies of one event.
bool sameEvent(const CalendarEvent& a, const CalendarEvent& b);

// The flight number named in a title about a flight ("BA117"), or none.
std::optional<QString> flightNumber(const QString& title);

// Lower case, runs of anything but a-z and 0-9 as one blank, trimmed.
QString normalizedEventTitle(const QString& title);
