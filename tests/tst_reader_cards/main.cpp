#include <QApplication>
#include <QObject>
#include <QTest>

#include <memory>

QObject* newReaderTextTests();
QObject* newReaderCardTests();
QObject* newReaderRenderTests();

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failures = 0;
    for (auto make : {newReaderTextTests, newReaderCardTests, newReaderRenderTests}) {
        std::unique_ptr<QObject> tests(make());
        failures += QTest::qExec(tests.get(), argc, argv);
    }
    return failures;
}
