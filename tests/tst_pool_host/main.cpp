#include "reader/web/email_scheme.h"

#include <QApplication>
#include <QtTest>

#include <memory>

QObject* newPoolHostTest();

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Mail bodies render in web pages: the scheme is known before the application.
    registerEmailScheme();
    QApplication app(argc, argv);
    std::unique_ptr<QObject> test(newPoolHostTest());
    return QTest::qExec(test.get(), argc, argv);
}
