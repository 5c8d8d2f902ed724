#include <QApplication>
#include <QObject>
#include <QTest>

#include <memory>
#include <time.h>

QObject* newTriageSessionTests();
QObject* newTriageScreenTests();
QObject* newTriageEndToEndTests();

int main(int argc, char** argv)
{
    qputenv("TZ", "Europe/Berlin");
    tzset();
    QApplication app(argc, argv);
    int failures = 0;
    for (auto make : {newTriageSessionTests, newTriageScreenTests, newTriageEndToEndTests}) {
        std::unique_ptr<QObject> tests(make());
        failures += QTest::qExec(tests.get(), argc, argv);
    }
    return failures;
}
