/*
 * Runs three test objects in turn under one QApplication, each deleted before the next is made,
 * and returns the sum of their failures.
 */
#include <QApplication>
#include <QObject>
#include <QTest>

#include <memory>

QObject* newMarkCertificateTests();
QObject* newBrandLogoLookupTests();
QObject* newBrandLogosCacheTests();

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failures = 0;
    for (auto make : {newMarkCertificateTests, newBrandLogoLookupTests, newBrandLogosCacheTests}) {
        std::unique_ptr<QObject> tests(make());
        failures += QTest::qExec(tests.get(), argc, argv);
    }
    return failures;
}
