#pragma once

#include <QObject>

// Thread changes, filters, labels, drafts, sending, contacts and attachments
// of the Gmail client: exact requests against a scripted transport
// (tst_gmail_write.cpp) and round trips through the fake Google server
// (tst_gmail_write_fake.cpp).
class TestGmailWrite : public QObject
{
    Q_OBJECT

private slots:
    // Scripted: thread changes, blocking, filters, labels.
    void labelChanges_data();
    void labelChanges();
    void modifyLabelsWithNothingSendsNothing();
    void threadGoneKeepsStatus404();
    void invalidSender_data();
    void invalidSender();
    void blockSender_data();
    void blockSender();
    void blockReadRefused();
    void blockCreateFails();
    void createFilterAnswers_data();
    void createFilterAnswers();
    void applyFilterWithoutActionSendsNothing();
    void applyFilterPagesAndBatches();
    void applyFilterStopsNear5000();
    void applyFilterStopsAtFailedBatch();
    void createLabel();
    void createLabelConflict_data();
    void createLabelConflict();

    // Scripted: drafts and sending.
    void draftRequests();
    void draftWithoutId_data();
    void draftWithoutId();
    void deleteDraftAnswers_data();
    void deleteDraftAnswers();
    void sendDraftAlreadySent();
    void draftNamedByMessageIdIsFound();
    void draftIdForMessage_data();
    void draftIdForMessage();
    void replyDraft_data();
    void replyDraft();
    void replyHeadersStayOneLine();
    void receipts();
    void reminder();
    void hasReceivedReplySince_data();
    void hasReceivedReplySince();
    void unsubscribeEmail_data();
    void unsubscribeEmail();
    void inviteReply();
    void inviteReplyWithoutOrganizer_data();
    void inviteReplyWithoutOrganizer();
    void watchInbox_data();
    void watchInbox();

    // Scripted: contacts and attachments.
    void contacts();
    void contactsOtherFailure();
    void attachmentEmbedded();
    void attachmentDownloaded();
    void attachmentEmpty_data();
    void attachmentEmpty();

    // Against the fake server.
    void fakeDraftLifecycle();
    void fakeDraftFoundByMessageId();
    void fakeReplyDraftJoinsThread();
    void fakeBlockTwiceMakesOneFilter();
    void fakeBlockReadRefused();
    void fakeFilterScopeAndDuplicate();
    void fakeApplyFilter();
    void fakeLabelConflict();
    void fakeThreadGone();
    void fakeContacts();
    void fakeAttachment();
    void fakeThreadsOnlyReplies_data();
    void fakeThreadsOnlyReplies();
    void fakeDirectSends();
    void fakeBigMailSent();
};
