/*
 * Runs four test objects in turn under one QApplication, each destroyed before the next is made.
 */
#include <QApplication>
#include <QObject>
#include <QTest>

#include <memory>

QObject* newReaderTextTests();
QObject* newReaderCardTests();
QObject* newReaderRenderTests();
QObject* newTwoFingerPressTests();

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failures = 0;
    for (auto make : {newReaderTextTests, newReaderCardTests, newReaderRenderTests, newTwoFingerPressTests}) {
        std::unique_ptr<QObject> tests(make());
        // Adding up keeps later suites running after a failure: 2, 0, 1, 0 returns 3.
        failures += QTest::qExec(tests.get(), argc, argv);
    }
    return failures;
}
