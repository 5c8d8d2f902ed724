/*
 * Runs four test objects in turn under one QApplication and returns the sum of their failure
 * counts, so zero means that no test failed.
 */
#include <QApplication>
#include <QObject>
#include <QTest>

#include <memory>

QObject* newRecipientTests();
QObject* newAttachmentTests();
QObject* newSendControlTests();
QObject* newKitRenderTests();

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failures = 0;
    for (auto make : {newRecipientTests, newAttachmentTests, newSendControlTests, newKitRenderTests}) {
        std::unique_ptr<QObject> tests(make());
        failures += QTest::qExec(tests.get(), argc, argv);
    }
    return failures;
}
