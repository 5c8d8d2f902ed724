/*
 * Runs four test suites in one process under one QApplication, sums their return values and exits
 * with 1 unless the sum is zero.
 */
#include <QApplication>
#include <QtTest>

int runScheduledSendTests(int argc, char** argv);
int runReminderTests(int argc, char** argv);
int runDueDeliveryEndToEndTests(int argc, char** argv);
int runAppWiringTests(int argc, char** argv);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failed = 0;
    for (auto run : {runScheduledSendTests, runReminderTests, runDueDeliveryEndToEndTests, runAppWiringTests})
        failed += run(argc, argv);
    return failed == 0 ? 0 : 1;
}
