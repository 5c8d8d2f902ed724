/*
 * Runs the Gmail reading suites one after another in a single process under one QCoreApplication,
 * giving each the same command line, and exits with 0 when their summed failure counts are zero.
 */
#include <QCoreApplication>
#include <QtTest>

int runMessageParserTests(int argc, char** argv);
int runGmailPagesTests(int argc, char** argv);
int runGmailFakeTests(int argc, char** argv);

// GMAIL_READ_SUITE=parser|pages|fake runs one suite (test-function arguments
// then apply to it alone).
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray only = qgetenv("GMAIL_READ_SUITE");
    int failed = 0;
    const std::pair<const char*, int (*)(int, char**)> suites[] = {
        {"parser", runMessageParserTests}, {"pages", runGmailPagesTests}, {"fake", runGmailFakeTests}};
    for (const auto& [name, run] : suites) {
        // An unset or empty variable selects every suite.
        if (only.isEmpty() || only == name)
            failed += run(argc, argv);
    }
    return failed == 0 ? 0 : 1;
}
