/*
 * Runs the test classes in turn and returns the sum of their failures, so zero means that all
 * passed.
 */
#include "record_tests.h"

#include <QCoreApplication>

#include <memory>
#include <time.h>

int main(int argc, char** argv)
{
    // Time labels are checked in a zone with daylight-saving changes.
    qputenv("TZ", "Europe/Berlin");
    // Makes the C library take up the TZ value just set.
    tzset();
    QCoreApplication app(argc, argv);
    int failures = 0;
    for (auto make : {newMailRecordTests, newTimeLabelTests, newComposeDraftTests,
                      newMailFilterTests, newPendingOperationTests, newSearchRecordTests,
                      newMailtoTests}) {
        std::unique_ptr<QObject> tests(make());
        failures += QTest::qExec(tests.get(), argc, argv);
    }
    return failures;
}
