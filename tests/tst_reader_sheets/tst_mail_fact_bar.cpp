/*
 * Checks the bar that shows a fact found in a mail, such as a parcel or a flight, with buttons to
 * copy its code and open its link. Two table-driven tests cover the static functions that shorten
 * button texts. The others build a bar from a sample fact and check which parts exist, what a
 * click does and where things are placed. Copying is tested inside a window with toasts, and
 * opening goes through a launcher that records addresses.
 */
#include "reader/mail_fact_bar.h"
#include "reader/sheet_parts.h"
#include "content/links.h"

#include "fake_launcher.h"
#include "sheets_rig.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QtTest>

namespace {

// The defaults give a fact with a detail line but no link. Pass a null QString as the last
// argument to get one without detail.
MailFact fact(MailFactKind kind, QString code, QString codeLabel, std::optional<QUrl> link = std::nullopt,
              QString linkLabel = {}, QString detail = QStringLiteral("Arrives Thursday"))
{
    MailFact f;
    f.kind = kind;
    f.headline = QStringLiteral("Out for delivery");
    f.detail = std::move(detail);
    f.code = std::move(code);
    f.codeLabel = std::move(codeLabel);
    f.link = std::move(link);
    f.linkLabel = std::move(linkLabel);
    return f;
}

}  // namespace

// QtTest pairs each slot ending in _data with the slot of the same name and runs that test once
// for every row.
class TstMailFactBar : public QObject
{
    Q_OBJECT

private slots:
    void codeTexts_data();
    void codeTexts();
    void openTexts_data();
    void openTexts();
    void receiptButtons();
    void copyPutsTheWholeCode();
    void openUsesTheLinkOpener();
    void emptyDetailLeavesHeadlineAlone();
    void layouts();
};

void TstMailFactBar::codeTexts_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("shown");
    QTest::newRow("short") << "ABC123" << "ABC123";
    // Fourteen characters is the longest code shown whole. From fifteen on, only the last eight
    // remain after an ellipsis: 123456789012345 becomes …89012345.
    QTest::newRow("fourteen") << "12345678901234" << "12345678901234";
    QTest::newRow("fifteen") << "123456789012345" << "…89012345";
    QTest::newRow("twenty") << "1Z999AA10123456784XY" << "…456784XY";
}

void TstMailFactBar::codeTexts()
{
    QFETCH(QString, code);
    QFETCH(QString, shown);
    QCOMPARE(MailFactBar::codeText(code), shown);
}

void TstMailFactBar::openTexts_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty") << "" << "Open";
    QTest::newRow("short") << "Track package" << "Track package";
    // The limit is 22 characters. A longer label is not cut but replaced by "Open", as an empty
    // one is.
    QTest::newRow("22") << QString(22, u'x') << QString(22, u'x');
    QTest::newRow("23") << QString(23, u'x') << "Open";
}

void TstMailFactBar::openTexts()
{
    QFETCH(QString, label);
    QFETCH(QString, shown);
    QCOMPARE(MailFactBar::openText(label), shown);
}

void TstMailFactBar::receiptButtons()
{
    MailFactBar withLink(fact(MailFactKind::receipt, {}, {}, QUrl("https://shop.example/r/1"), "View receipt"));
    // Each button depends on its own data: no code means no copy button and no link means no open
    // button. The accessors then return null.
    QVERIFY(!withLink.copyButton());
    QVERIFY(withLink.openButton());
    QCOMPARE(withLink.openButton()->text(), QStringLiteral("View receipt"));
    QCOMPARE(withLink.box()->objectName(), QStringLiteral("mail-fact"));
    MailFactBar bare(fact(MailFactKind::receipt, {}, {}));
    QVERIFY(!bare.copyButton());
    QVERIFY(!bare.openButton());
}

void TstMailFactBar::copyPutsTheWholeCode()
{
    SheetsWindow w;
    auto* bar = new MailFactBar(fact(MailFactKind::package, "1Z999AA10123456784XY", "Tracking number"), false, w.home);
    bar->resize(700, 80);
    bar->show();
    QVERIFY(bar->copyButton());
    QCOMPARE(bar->copyButton()->objectName(), QStringLiteral("mail-fact-copy"));
    QCOMPARE(bar->copyButton()->text(), QStringLiteral("…456784XY"));
    QCOMPARE(bar->copyButton()->toolTip(), QStringLiteral("Copy tracking number"));
    // A toast is already showing, so the check below also proves that the copy message replaces it
    // and does not wait behind it.
    w.toasts->showSnackBar(mailSnackBar(QStringLiteral("Archived")));
    QTest::mouseClick(bar->copyButton(), Qt::LeftButton);
    drainEvents();
    // The button shows only the shortened code, but the clipboard must get all twenty characters.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("1Z999AA10123456784XY"));
    QCOMPARE(w.toastText(), QStringLiteral("Tracking number copied"));
    QCOMPARE(w.toasts->currentSnackBar()->duration, std::chrono::milliseconds(2000));
}

void TstMailFactBar::openUsesTheLinkOpener()
{
    auto launcher = std::make_shared<FakeLauncher>();
    // The launcher is set for the whole process, not for this bar, which is why it is set back to
    // null at the end.
    setLinkLauncher(launcher);
    MailFactBar bar(fact(MailFactKind::flight, "QX7K2P", "Confirmation", QUrl("https://air.example/trip/QX7K2P"),
                         "Manage trip"));
    QCOMPARE(bar.openButton()->objectName(), QStringLiteral("mail-fact-open"));
    QCOMPARE(bar.openButton()->text(), QStringLiteral("Manage trip"));
    QCOMPARE(bar.copyButton()->toolTip(), QStringLiteral("Copy confirmation"));
    bar.show();
    QTest::mouseClick(bar.openButton(), Qt::LeftButton);
    QTRY_COMPARE(launcher->opened.size(), 1);
    QCOMPARE(launcher->opened.first(), QUrl("https://air.example/trip/QX7K2P"));
    setLinkLauncher(nullptr);
}

void TstMailFactBar::emptyDetailLeavesHeadlineAlone()
{
    MailFactBar bar(fact(MailFactKind::package, "X", "Tracking number", std::nullopt, {}, QString()));
    // An empty detail creates no label at all, so callers of the accessor have to expect null.
    QVERIFY(!bar.detailLabel());
    QCOMPARE(bar.titleLabel()->objectName(), QStringLiteral("mail-fact-title"));
    QCOMPARE(bar.titleLabel()->fullText(), QStringLiteral("Out for delivery"));
    MailFactBar withDetail(fact(MailFactKind::package, "X", "Tracking number"));
    QCOMPARE(withDetail.detailLabel()->objectName(), QStringLiteral("mail-fact-detail"));
}

void TstMailFactBar::layouts()
{
    const MailFact f = fact(MailFactKind::package, "1Z999AA10123456784XY", "Tracking number",
                            QUrl("https://track.example/1Z"), "Track package");
    MailFactBar desktop(f, false);
    // Positions are valid only once the layout has run, so the bar is sized, shown and given its
    // events before anything is measured.
    desktop.resize(640, desktop.sizeHint().height());
    desktop.show();
    drainEvents();
    // One row: badge, text, copy, open.
    QCOMPARE(desktop.copyButton()->geometry().center().y(), desktop.openButton()->geometry().center().y());
    QVERIFY(desktop.copyButton()->geometry().right() < desktop.openButton()->geometry().left());
    QCOMPARE(desktop.box()->y(), 14);
    QVERIFY(desktop.titleLabel()->geometry().right() < desktop.copyButton()->geometry().left());

    MailFactBar phone(f, true);
    // A widget whose height does not depend on its width reports -1 here, and the size hint is
    // used then.
    phone.resize(360, phone.heightForWidth(360) > 0 ? phone.heightForWidth(360) : phone.sizeHint().height());
    phone.show();
    drainEvents();
    QCOMPARE(phone.box()->y(), 16);
    // Both points are mapped to the bar, so they can be compared even if the widgets have
    // different parents. More than 20 pixels below the top of the title puts the button under the
    // text.
    QVERIFY(phone.copyButton()->mapTo(&phone, QPoint()).y() > phone.titleLabel()->mapTo(&phone, QPoint()).y() + 20);
}

// Gives the runner a parentless object that the caller owns, as the class is not declared in a
// header.
QObject* newMailFactBarTests()
{
    return new TstMailFactBar;
}

#include "tst_mail_fact_bar.moc"
