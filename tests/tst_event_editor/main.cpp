/*
 * Runs three test objects in turn within one QApplication, freeing each before the next starts,
 * and returns the sum of their failures.
 */
#include <QApplication>
#include <QObject>
#include <QTest>

#include <memory>

QObject* newEventEditorTimesTests();
QObject* newEventEditorTests();
QObject* newEventEditorServerTests();

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failures = 0;
    for (auto make : {newEventEditorTimesTests, newEventEditorTests, newEventEditorServerTests}) {
        std::unique_ptr<QObject> tests(make());
        failures += QTest::qExec(tests.get(), argc, argv);
    }
    return failures;
}
