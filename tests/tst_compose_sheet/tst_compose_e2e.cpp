#include "compose/compose_sheet.h"
#include "compose/editor/rich_body_field.h"
#include "compose/recipient_field.h"
#include "compose/recipient_line.h"
#include "content/links.h"
#include "fake_gmail_write.h"

#include "tst_shell/shell_rig.h"

#include <QLineEdit>
#include <QtTest>

// The whole program against the Google stand-in: C opens the sheet, the
// message goes out through Gmail and the autosaved draft is gone after it.
class ComposeEndToEndTests : public QObject
{
    Q_OBJECT

private slots:
    void composeAndSendThroughGmail();
    void mailtoOpensTheSheet();
};

void ComposeEndToEndTests::composeAndSendThroughGmail()
{
    ShellRig rig;
    const QString ann = QStringLiteral("ann@example.com");
    rig.addSession(ann, QStringLiteral("Ann"));
    rig.receive(ann, QStringLiteral("Hello Ann"));
    rig.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.inbox(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.shownSubjects(), QStringList{QStringLiteral("Hello Ann")}, 10000);
    rig.inbox()->threadList()->setFocus();
    QTest::keyClick(rig.inbox()->threadList(), Qt::Key_C);
    ComposeSheet* sheet = nullptr;
    QTRY_VERIFY((sheet = rig.app->findChild<ComposeSheet*>()));
    QLineEdit* to = sheet->field(RecipientKind::to)->input();
    QTRY_COMPARE(QApplication::focusWidget(), to);
    QTest::keyClicks(to, QStringLiteral("zed@example.org"));
    sheet->subjectField()->setFocus();
    QTest::keyClicks(sheet->subjectField(), QStringLiteral("Greetings"));
    RichBodyField* body = sheet->bodyField();
    body->setFocus();
    QTest::keyClicks(body, QStringLiteral("Plain "));
    QTest::keyClick(body, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClicks(body, QStringLiteral("strong"));

    // The pause in typing saves a Gmail draft.
    rig.clock.advance(std::chrono::milliseconds(1200));
    QTRY_COMPARE_WITH_TIMEOUT(rig.server->gmailWrite().drafts(ann).size(), size_t(1), 10000);

    QTest::keyClick(body, Qt::Key_Return, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.app->findChild<ComposeSheet*>(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.server->gmailWrite().drafts(ann).size(), size_t(0), 10000);

    FakeGmail::Mailbox& box = rig.server->gmail().mailbox(ann);
    QList<const FakeGmail::Message*> sent;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
        sent.clear();
        for (const auto& [id, message] : box.messages)
            if (message.labelIds.contains(QStringLiteral("SENT")))
                sent.append(&message);
        return sent.size() == 1;
    })(), 10000);
    const QByteArray raw = sent.first()->raw;
    QVERIFY2(raw.contains("To: zed@example.org"), raw.constData());
    QVERIFY(raw.contains("Subject: =?UTF-8?B?" + QByteArray("Greetings").toBase64() + "?="));
    QVERIFY(raw.contains("text/plain"));
    QVERIFY(raw.contains("text/html"));
    QVERIFY(raw.contains("\r\nPlain strong\r\n"));
    QVERIFY(raw.contains("<b>strong</b>"));
    for (const auto& [id, message] : box.messages)
        QVERIFY(!message.labelIds.contains(QStringLiteral("DRAFT")));
}

void ComposeEndToEndTests::mailtoOpensTheSheet()
{
    ShellRig rig;
    const QString ann = QStringLiteral("ann@example.com");
    rig.addSession(ann, QStringLiteral("Ann"));
    rig.startupMailto = QStringLiteral("mailto:bob@example.com?bcc=eve@example.com&subject=From%20the%20command%20line");
    rig.start();
    // Waits for the inbox, then opens once.
    ComposeSheet* sheet = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((sheet = rig.app->findChild<ComposeSheet*>()), 10000);
    QVERIFY(rig.inbox());
    QCOMPARE(sheet->subjectField()->text(), QStringLiteral("From the command line"));
    QCOMPARE(sheet->line(RecipientKind::bcc)->chips(), QStringList{QStringLiteral("eve@example.com")});
    QVERIFY(sheet->field(RecipientKind::bcc)->isVisible());
    QTest::keyClick(sheet->bodyField(), Qt::Key_Escape);
    QTRY_VERIFY(!rig.app->findChild<ComposeSheet*>());

    // A link in the running program takes the same road.
    QVERIFY(mailtoHandler());
    auto opening = openLink(QUrl(QStringLiteral("mailto:cat@example.com?cc=dan@example.com")));
    QTRY_VERIFY((sheet = rig.app->findChild<ComposeSheet*>()));
    QCOMPARE(sheet->line(RecipientKind::to)->chips(), QStringList{QStringLiteral("cat@example.com")});
    QVERIFY(sheet->field(RecipientKind::cc)->isVisible());
    QVERIFY(rig.launcher->opened.isEmpty());
    waitTask(std::move(opening));
}

QObject* newComposeEndToEndTests()
{
    return new ComposeEndToEndTests;
}

#include "tst_compose_e2e.moc"
