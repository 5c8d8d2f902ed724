/*
 * Runs three QTest suites in turn under one QApplication and returns their summed failures as the
 * exit code.
 */
#include "reader/attachments/attachment_preview_scheme.h"

#include <QApplication>
#include <QObject>
#include <QTest>

#include <memory>

QObject* newCommandPaletteTests();
QObject* newShortcutReferenceTests();
QObject* newLinksPaletteTests();

int main(int argc, char** argv)
{
    registerAttachmentPreviewScheme();
    QApplication app(argc, argv);
    int failures = 0;
    for (auto make : {newCommandPaletteTests, newShortcutReferenceTests, newLinksPaletteTests}) {
        // Owning the suite here destroys it before the next is made, while app still exists.
        std::unique_ptr<QObject> tests(make());
        failures += QTest::qExec(tests.get(), argc, argv);
    }
    return failures;
}
