#pragma once

#include <QObject>

// Invitations in mail, calendar records, send-later and reminder records.
class TstCalendarRecords : public QObject
{
    Q_OBJECT

private slots:
    // Invitations (mail_invite_tests.cpp)
    void inviteParsesLineEndingsAndFolding_data();
    void inviteParsesLineEndingsAndFolding();
    void inviteQuotedCommonNameWithColon();
    void inviteReadsOnlyTheFirstEventWithUid();
    void inviteWithoutUidIsNone_data();
    void inviteWithoutUidIsNone();
    void inviteAnswerOnlyForReply();
    void inviteTimes_data();
    void inviteTimes();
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
};
