/*
 * Runs five test suites in turn under one QCoreApplication, adds up their return values and maps
 * any non-zero sum to 1, since a raw count of 256 could reach the shell as 0.
 */
#include <QCoreApplication>
#include <QtTest>

int runHtmlToolkitTests(int argc, char** argv);
int runEmailBodyCleanerTests(int argc, char** argv);
int runSanitizerVectorTests(int argc, char** argv);
int runSenderAuthenticationTests(int argc, char** argv);
int runUnsubscribeTests(int argc, char** argv);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int failed = 0;
    for (auto run : {runHtmlToolkitTests, runEmailBodyCleanerTests, runSanitizerVectorTests,
                     runSenderAuthenticationTests, runUnsubscribeTests})
        failed += run(argc, argv);
    return failed == 0 ? 0 : 1;
}
