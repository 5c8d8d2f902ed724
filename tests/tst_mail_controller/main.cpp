/*
 * Runs two test objects in turn under a single QCoreApplication and returns the sum of their
 * failure counts, so the result is zero only when both pass.
 */
#include <QCoreApplication>
#include <QObject>
#include <QTest>

#include <memory>
#include <time.h>

QObject* newMailControllerTests();
QObject* newMailControllerEngineTests();

int main(int argc, char** argv)
{
    // Time labels are read in a zone with daylight-saving changes.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    QCoreApplication app(argc, argv);
    int failures = 0;
    for (auto make : {newMailControllerTests, newMailControllerEngineTests}) {
        std::unique_ptr<QObject> tests(make());
        failures += QTest::qExec(tests.get(), argc, argv);
    }
    return failures;
}
