#include <QtTest>
class TstPlatform : public QObject { Q_OBJECT private slots: void smoke() { QVERIFY(true); } };
QTEST_GUILESS_MAIN(TstPlatform)
#include "tst_platform.moc"
