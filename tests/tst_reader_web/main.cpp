/*
 * Runs two QtTest suites in one process, after setup that has to precede the QApplication, and
 * returns the sum of their failures, so zero means that both passed.
 */
#include "platform/graphics_backend.h"
#include "reader/web/email_scheme.h"

#include <QApplication>
#include <QtTest>

#include <memory>

QObject* newReaderDocumentTest();
QObject* newReaderWebTest();

int main(int argc, char** argv)
{
    prepareGraphicsBeforeApp();
    registerEmailScheme();
    QApplication app(argc, argv);
    int failures = 0;
    std::unique_ptr<QObject> document(newReaderDocumentTest());
    failures += QTest::qExec(document.get(), argc, argv);
    std::unique_ptr<QObject> web(newReaderWebTest());
    failures += QTest::qExec(web.get(), argc, argv);
    return failures;
}
