/*
 * Runs each test object in turn within one application and returns the sum of their failures, so
 * zero means that all passed. The preview scheme and the graphics setup must come before the
 * application object is created. Every test object is destroyed before the next one is made.
 */
#include "platform/graphics_backend.h"
#include "reader/attachments/attachment_preview_scheme.h"

#include <QApplication>
#include <QObject>
#include <QTest>

#include <memory>

QObject* newAttachmentCoreTests();
QObject* newAttachmentViewerTests();
QObject* newUnsubscribePaneTests();
QObject* newReminderPickerTests();
QObject* newMailFactBarTests();
QObject* newSheetRenderTests();
QObject* newPictureBombTests();
QObject* newPhoneViewerTests();
QObject* newPhonePickerTests();

int main(int argc, char** argv)
{
    registerAttachmentPreviewScheme();
    prepareGraphicsBeforeApp();
    QApplication app(argc, argv);
    int failures = 0;
    for (auto make : {newAttachmentCoreTests, newAttachmentViewerTests, newUnsubscribePaneTests,
                      newReminderPickerTests, newMailFactBarTests, newSheetRenderTests, newPictureBombTests, newPhoneViewerTests,
                      newPhonePickerTests}) {
        std::unique_ptr<QObject> tests(make());
        failures += QTest::qExec(tests.get(), argc, argv);
    }
    return failures;
}
