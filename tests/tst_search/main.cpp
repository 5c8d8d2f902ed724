/*
 * Runs the four test objects one after another under a single QApplication and returns the sum of
 * their failures, so zero means all passed.
 */
#include <QApplication>
#include <QObject>
#include <QTest>

#include <memory>

QObject* newQueryTests();
QObject* newSuggestionTests();
QObject* newScreenTests();
QObject* newEndToEndTests();

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failures = 0;
    for (auto make : {newQueryTests, newSuggestionTests, newScreenTests, newEndToEndTests}) {
        std::unique_ptr<QObject> tests(make());
        failures += QTest::qExec(tests.get(), argc, argv);
    }
    return failures;
}
