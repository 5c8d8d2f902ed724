/*
 * Gathers the tests of three source files in one class, so that they run as one program. Qt Test
 * calls the private slots in the order they are declared here, and the comments inside the class
 * name the file that defines each group. The class has no fields, so a slot cannot depend on what
 * an earlier one left behind. A new test needs its declaration here as well as its body in the
 * group's file.
 */
#pragma once

#include <QObject>

// Invitations in mail, calendar records, send-later and reminder records.
class TstCalendarRecords : public QObject
{
    Q_OBJECT

private slots:
    // Invitations (mail_invite_tests.cpp)
    void inviteParsesLineEndingsAndFolding_data();
    // Gets its rows from the slot of the same name ending in _data. Qt Test links the two by name
    // alone, so rename them together.
    void inviteParsesLineEndingsAndFolding();
    void inviteQuotedCommonNameWithColon();
    void inviteReadsOnlyTheFirstEventWithUid();
    void inviteWithoutUidIsNone_data();
    void inviteWithoutUidIsNone();
    void inviteAnswerOnlyForReply();
    void inviteTimes_data();
    void inviteTimes();
    void inviteEnds_data();
    void inviteEnds();
    void inviteOrganizer_data();
    void inviteOrganizer();
    void inviteZoneFromItsOwnBlock_data();
    void inviteZoneFromItsOwnBlock();
    void inviteIgnoresNestedComponents();
    void inviteMeetingProviderFirstLineWins();
    void inviteSummaryEscapes();
    void inviteEventId_data();
    void inviteEventId();
    void inviteJsonFixtureBytes();
    void inviteJsonLeavesOutEmptyValues();
    void inviteJsonErrors_data();
    void inviteJsonErrors();
    void inviteReplyBytes();
    void inviteReplyWithoutZonesAndOrganizer();
    void inviteReplyFolding_data();
    void inviteReplyFolding();
    void inviteReplyStripsInjectedLines();

    // Calendar records (calendar_models_tests.cpp)
    void eventFromApi();
    void eventFromApiErrors_data();
    void eventFromApiErrors();
    void eventColour_data();
    void eventColour();
    void eventColourTable();
    void eventOccursOn_data();
    void eventOccursOn();
    void eventAllDayTimes();
    void meetingLink_data();
    void meetingLink();
    void eventMyStatus();
    void calendarFromApi_data();
    void calendarFromApi();

    // Send-later and reminder records (send_later_records_tests.cpp)
    void scheduledSendFixtureBytes();
    void scheduledSendWithoutDraft();
    void scheduledSendDefaults();
    void scheduledSendErrors_data();
    void scheduledSendErrors();
    void reminderFixtureBytes();
    void reminderErrors_data();
    void reminderErrors();
};
