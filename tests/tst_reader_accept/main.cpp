/*
 * Runs the reader acceptance tests in one QApplication and returns QTest's result as the exit
 * code.
 */
#include "platform/graphics_backend.h"
#include "reader/attachments/attachment_preview_scheme.h"
#include "reader/web/email_scheme.h"

#include <QApplication>
#include <QtTest>

#include <memory>

QObject* newReaderAcceptTest();

int main(int argc, char** argv)
{
    prepareGraphicsBeforeApp();
    // Both schemes must be known before the application exists.
    registerEmailScheme();
    registerAttachmentPreviewScheme();
    QApplication app(argc, argv);
    // Declared after the application, so the test object is destroyed before it.
    std::unique_ptr<QObject> test(newReaderAcceptTest());
    return QTest::qExec(test.get(), argc, argv);
}
