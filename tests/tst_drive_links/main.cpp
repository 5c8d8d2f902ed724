/*
 * Runs the three suites one after another under a single application object and exits with 1 if
 * one reports failures.
 */
#include <QCoreApplication>
#include <QtTest>

int runDriveRecordsTests(int argc, char** argv);
int runReadReceiptsTests(int argc, char** argv);
int runLinksTests(int argc, char** argv);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int failed = 0;
    for (auto run : {runDriveRecordsTests, runReadReceiptsTests, runLinksTests})
        failed += run(argc, argv);
    return failed == 0 ? 0 : 1;
}
