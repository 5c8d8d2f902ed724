/*
 * Runs the three test objects one after another in one process and returns the sum of their
 * failure counts, so zero means success.
 */
#include <QCoreApplication>
#include <QObject>
#include <QTest>

#include <memory>

QObject* newMailChangeWatcherTests();
QObject* newDraftAutosaverTests();
QObject* newTypedTextCopyTests();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int failures = 0;
    for (auto make : {newMailChangeWatcherTests, newDraftAutosaverTests, newTypedTextCopyTests}) {
        std::unique_ptr<QObject> tests(make());
        failures += QTest::qExec(tests.get(), argc, argv);
    }
    return failures;
}
