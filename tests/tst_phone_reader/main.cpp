/*
 * Runs two test objects one after the other under a single QApplication and returns the sum of
 * their failures, so an exit code of zero means both passed. Each object is owned here and lives
 * until main returns.
 */
#include "platform/graphics_backend.h"
#include "reader/attachments/attachment_preview_scheme.h"
#include "reader/web/email_scheme.h"

#include <QApplication>
#include <QtTest>

#include <memory>

QObject* newPhoneReaderTest();
QObject* newPhoneReaderMailboxTest();

int main(int argc, char** argv)
{
    prepareGraphicsBeforeApp();
    // Both schemes must be known before the application exists.
    registerEmailScheme();
    registerAttachmentPreviewScheme();
    QApplication app(argc, argv);
    int failures = 0;
    std::unique_ptr<QObject> reader(newPhoneReaderTest());
    failures += QTest::qExec(reader.get(), argc, argv);
    std::unique_ptr<QObject> mailbox(newPhoneReaderMailboxTest());
    failures += QTest::qExec(mailbox.get(), argc, argv);
    return failures;
}
