/*
 * Runs the three test objects one after another under one QApplication and adds up their failures,
 * so the exit code is zero when nothing failed.
 */
#include <QApplication>
#include <QObject>
#include <QTest>

#include <memory>

QObject* newInboxListModelTests();
QObject* newDesktopRowTests();
QObject* newInboxAnimationTests();

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failures = 0;
    for (auto make : {newInboxListModelTests, newDesktopRowTests, newInboxAnimationTests}) {
        std::unique_ptr<QObject> tests(make());
        failures += QTest::qExec(tests.get(), argc, argv);
    }
    return failures;
}
