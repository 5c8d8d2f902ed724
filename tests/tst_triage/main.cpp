/*
 * Fixes the local time zone before Qt starts, then builds, runs and destroys the four suites one
 * at a time under a single QApplication, returning their summed failures as the exit status.
 */
#include <QApplication>
#include <QObject>
#include <QTest>

#include <memory>
#include <time.h>

QObject* newTriageSessionTests();
QObject* newTriageScreenTests();
QObject* newTriageEndToEndTests();
QObject* newTriageInboxTests();

int main(int argc, char** argv)
{
    qputenv("TZ", "Europe/Berlin");
    tzset();
    QApplication app(argc, argv);
    int failures = 0;
    for (auto make : {newTriageSessionTests, newTriageScreenTests, newTriageEndToEndTests, newTriageInboxTests}) {
        std::unique_ptr<QObject> tests(make());
        failures += QTest::qExec(tests.get(), argc, argv);
    }
    return failures;
}
