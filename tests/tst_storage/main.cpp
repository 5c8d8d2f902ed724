/*
 * Builds and runs each registered test object in turn, exiting 1 when failures were counted.
 */
#include "storage_test.h"

#include <QApplication>
#include <QtTest>

std::vector<std::function<QObject*()>>& storageTestClasses()
{
    // Constructed on first call, so even static initialisers can add factories before main.
    static std::vector<std::function<QObject*()>> classes;
    return classes;
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failures = 0;
    for (const auto& make : storageTestClasses()) {
        std::unique_ptr<QObject> test(make());
        failures += QTest::qExec(test.get(), argc, argv);
    }
    return failures == 0 ? 0 : 1;
}
