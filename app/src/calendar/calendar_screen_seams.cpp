/*
 * Hands callers one shared set, built on the first call.
 */
#include "calendar/calendar_screen_seams.h"

CalendarScreenSeams& calendarScreenSeams()
{
    static CalendarScreenSeams seams;
    return seams;
}
