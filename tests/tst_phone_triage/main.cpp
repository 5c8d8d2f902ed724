/*
 * Runs the three phone triage test objects in one QApplication and returns their summed failures,
 * zero when all pass.
 */
#include <QApplication>
#include <QObject>
#include <QTest>

#include <memory>
#include <time.h>

QObject* newPhoneTriageScreenTests();
QObject* newPhoneTriageShellTests();
QObject* newPhoneFilterSheetTests();

int main(int argc, char** argv)
{
    // A fixed zone keeps local times the same on every machine; tzset() makes the C library read
    // it.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    QApplication app(argc, argv);
    int failures = 0;
    for (auto make : {newPhoneTriageScreenTests, newPhoneFilterSheetTests, newPhoneTriageShellTests}) {
        std::unique_ptr<QObject> tests(make());
        failures += QTest::qExec(tests.get(), argc, argv);
    }
    return failures;
}
