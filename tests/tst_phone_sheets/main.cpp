/*
 * Runs seven test classes one after another in a single QApplication. Each object is made just
 * before its run and deleted after it, and the exit code is the sum of their failures, so 0 means
 * that all passed.
 */
#include "reader/web/email_scheme.h"

#include <QApplication>
#include <QObject>
#include <QTest>

#include <memory>

QObject* newBottomSheetTests();
QObject* newPhoneMenuTests();
QObject* newReaderActionSettingsTests();
QObject* newPhoneFolderTests();
QObject* newPhoneComposeTests();
QObject* newPhoneEventEditorTests();
QObject* newTouchScrollTests();

int main(int argc, char** argv)
{
    // Must come before the QApplication, because Qt WebEngine accepts custom URL schemes only
    // until then.
    registerEmailScheme();
    QApplication app(argc, argv);
    int failures = 0;
    for (auto make : {newBottomSheetTests, newPhoneMenuTests, newReaderActionSettingsTests, newPhoneFolderTests,
                      newPhoneComposeTests, newPhoneEventEditorTests, newTouchScrollTests}) {
        std::unique_ptr<QObject> tests(make());
        failures += QTest::qExec(tests.get(), argc, argv);
    }
    return failures;
}
