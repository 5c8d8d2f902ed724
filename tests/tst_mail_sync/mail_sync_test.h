/*
 * Declares one QtTest class whose private slots are the tests of the mail outbox, from single
 * queue rules up to runs against a server. QtTest finds the slots through the meta-object and runs
 * them in the order they are declared, so Q_OBJECT and the slots section are what make them tests.
 */
#pragma once

#include <QObject>

class MailSyncTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls a slot of this name after each test function, and after each row of a test with
    // data; it is not run as a test itself.
    void cleanup();

    // outbox_test.cpp
    void queuesInOrderAndCoalesces();
    void changeReplacedWhileRunningIsNotSettled();
    void failingHeadHoldsQueueAndRetriesWithGrowingDelay();
    // A slot named after a test plus _data fills the table from which that test reads its row with
    // QFETCH. Rename the two together, or the test runs without its table.
    void changeReplacedWhileFailingIsRetried_data();
    void changeReplacedWhileFailingIsRetried();
    void failedRunWhoseSaveFailsStillRetries();
    void archiveThenUndoLeavesOneRestoreInFile();
    void blankOrInvalidBlockQueuesNothing();
    void operationWithoutThreadStaysAtHead();
    void restartResumesSendWithItsDraft();
    void autosavedDraftGoesWithTheSend();
    void sendOfGoneDraftCountsAsDelivered();
    void retriedSendFindsItsDraft_data();
    void retriedSendFindsItsDraft();
    void unreadableOutboxIsReportedOnce();
    void damagedStoreFilesAreToldOnce_data();
    void damagedStoreFilesAreToldOnce();
    void unreadableNewestOutboxIsNotCountedAsOneChange();
    void damageNotMovedIsNotToldAsSetAside();
    void goneThreadCountsAsDone_data();
    void goneThreadCountsAsDone();
    void replyPayloadReachesDraft();
    void outgoingThreads();
    void removeAccountDropsItsChanges();
    void createLabelGoesStraightToGmail();

    // refusal_test.cpp
    void refusedChangeGivesWay_data();
    void refusedChangeGivesWay();
    void refusalWords_data();
    void refusalWords();
    void failingSendIsToldAfterAMinute();
    void lockoutHoldsTheOutboxUntilItsEnd();

    // reconcile_test.cpp
    void settledChangeShowsForThirtySeconds_data();
    void settledChangeShowsForThirtySeconds();
    void queuedChangesOverlayFetchedPage();
    void restoreReinsertsFromCache_data();
    void restoreReinsertsFromCache();
    void blockedSendersStayArchived();
    void cachedAccountsGetTheOverlay();
    void labelAddedThenRemovedEndsWithout();

    // end_to_end_test.cpp
    void archiveReachesServer();
    void replySentOnceDespiteDroppedConnection();
    void lostDraftAnswerLeavesNoSecondDraft();
    void sentMessageTakesItsAutosavedDraft();
    void blockingFromTwoThreadsReportsBoth();
    void deletedLabelDoesNotHoldTheQueue();
    void htmlPageOnThreadChangeIsRetried();
    void sendFailingForAMinuteIsSeen();
    void lockoutOnTheServerIsHeldUntilItsTime();
    void changesGoWhileTheOutboxCannotBeSaved_data();
    void changesGoWhileTheOutboxCannotBeSaved();
};
