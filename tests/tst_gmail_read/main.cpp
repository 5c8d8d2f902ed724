#include <QCoreApplication>
#include <QtTest>

int runMessageParserTests(int argc, char** argv);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int failed = 0;
    for (auto run : {runMessageParserTests})
        failed += run(argc, argv);
    return failed == 0 ? 0 : 1;
}
