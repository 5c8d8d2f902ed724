/*
 * Runs the test objects one after another under a single QApplication and returns their failures
 * added up, so zero means all passed.
 */
#include <QApplication>
#include <QObject>
#include <QTest>

#include <memory>

QObject* newAgendaTests();
QObject* newPanelGestureTests();
QObject* newThreadInviteTests();

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failures = 0;
    for (auto make : {newAgendaTests, newPanelGestureTests, newThreadInviteTests}) {
        std::unique_ptr<QObject> tests(make());
        failures += QTest::qExec(tests.get(), argc, argv);
    }
    return failures;
}
