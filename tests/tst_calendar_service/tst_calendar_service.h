#pragma once

#include <QObject>

// The Google Calendar client: exact requests and answers against a scripted
// transport (tst_calendar_service.cpp) and round trips through the fake
// Google server's calendars (tst_calendar_fake.cpp).
class TestCalendarService : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Scripted.
    void calendarEntries_data();
    void calendarEntries();
    void calendarPaging();
    void listEventsRequest();
    void eventFilter_data();
    void eventFilter();
    void unreadableEventSkipped();
    void errorTexts_data();
    void errorTexts();
    void successBodyNotJson();
    void laterPageFailureFailsAll();
    void networkFailurePassesOn();
    void deleteEvent_data();
    void deleteEvent();
    void createBodies_data();
    void createBodies();
    void createdEvent();
    void respondBody_data();
    void respondBody();
    void respondStateError_data();
    void respondStateError();
    void noSession_data();
    void noSession();

    // Against the fake Google server.
    void fakeSpanWithSeriesExpanded();
    void fakeCalendarsAndEncodedIds();
    void fakeCreateThenList();
    void fakeRespondReachesServer();
    void fakeOccurrenceAnswer();
    void fakeSharedEventAnswer();
    void fakeDeleteTwice();
    void fakeInjected403();
    void fakeListRules_data();
    void fakeListRules();
    void fakeAllDayEndExclusive();
};
