// The phone's triage through the whole program against the in-process fake
// Gmail: the inbox's triage opener pushes the screen as a page of its own,
// a group swiped to archive leaves the server's Inbox and comes back with
// the toast's undo, an unsubscribe chosen on the detail page sends the list's
// unsubscribe mail and archives the group, and the back button closes triage.
#include "phone_triage_rig.h"

#include "tst_shell/shell_rig.h"

#include "inbox/beside_rail_page.h"
#include "triage/phone/phone_triage_detail_page.h"
#include "widgets/glyph_button.h"
#include "widgets/label_button.h"

namespace {

const QString kAnn = QStringLiteral("ann@example.com");

QString headerOf(const FakeGmail::Part& part, const QString& name)
{
    for (const auto& [key, value] : part.headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

// One promotion in the Inbox, from `from`, with extra header lines.
QString receivePromotion(ShellRig& rig, const QString& from, const QString& subject, int minute,
                         const QString& extra = QString())
{
    const QString text = QStringLiteral("From: ") + from + QStringLiteral("\r\nTo: ") + kAnn
                         + QStringLiteral("\r\nSubject: ") + subject
                         + QStringLiteral("\r\nMessage-ID: <%1.%2@shop.example>\r\n").arg(minute).arg(subject.size())
                         + QStringLiteral("Date: Mon, 2 Mar 2026 07:%1:00 +0100\r\n").arg(minute, 2, 10, QLatin1Char('0'))
                         + extra + QStringLiteral("Content-Type: text/plain; charset=UTF-8\r\n\r\nOffers inside\r\n");
    FakeGmail::NewMessage options;
    options.labelIds = {QStringLiteral("INBOX"), QStringLiteral("UNREAD"), QStringLiteral("CATEGORY_PROMOTIONS")};
    const QString id = rig.server->gmail().addMessage(kAnn, text.toUtf8(), options);
    return rig.server->gmail().mailbox(kAnn).message(id)->threadId;
}

}  // namespace

class TstPhoneTriageShell : public QObject
{
    Q_OBJECT

    static bool inInbox(ShellRig& rig, const QString& threadId)
    {
        FakeGmail::Mailbox& box = rig.server->gmail().mailbox(kAnn);
        for (const QString& m : box.thread(threadId)->messageIds)
            if (box.message(m)->labelIds.contains(QStringLiteral("INBOX")))
                return true;
        return false;
    }
    static int inInbox(ShellRig& rig, const QStringList& threadIds)
    {
        int n = 0;
        for (const QString& t : threadIds)
            n += inInbox(rig, t) ? 1 : 0;
        return n;
    }

private slots:
    void init() { setFormFactor(FormFactor::phone); }
    void cleanup() { setFormFactor(FormFactor::desktop); }

    void cardsReachGmail()
    {
        ShellRig rig;
        rig.addSession(kAnn, QStringLiteral("Ann"));
        QStringList deals;
        for (int i = 0; i < 3; ++i)
            deals << receivePromotion(rig, QStringLiteral("Deals <deals@shop.example>"),
                                      QStringLiteral("Deal %1").arg(i), 10 + i);
        QStringList news;
        for (int i = 0; i < 4; ++i)
            news << receivePromotion(rig, QStringLiteral("News <news@list.example>"),
                                     QStringLiteral("News %1").arg(i), 20 + i,
                                     QStringLiteral("List-Id: News <news.list.example>\r\n"
                                                    "List-Unsubscribe: <mailto:leave@list.example?subject=stop>\r\n"));
        rig.start();
        rig.app->resize(390, 844);
        QTRY_COMPARE_WITH_TIMEOUT(rig.shownSubjects().size(), 7, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(rig.server->requestCount(QStringLiteral("gmail.users.threads.list")) >= 2, 10000);
        QTRY_VERIFY(!rig.state().controller()->hasPendingUpdates());
        InboxScreen* inbox = rig.inbox();
        QVERIFY(inbox->seams().openTriage);

        // The opener pushes the phone screen alone, with no rail beside it.
        inbox->seams().openTriage();
        QPointer<TriageScreen> triage = rig.app->findChild<TriageScreen*>();
        QVERIFY(triage);
        QVERIFY(triage->isPhone());
        QVERIFY(!qobject_cast<BesideRailPage*>(triage->parentWidget()));
        QCOMPARE(Navigator::of(triage)->currentRoute()->widget(), triage.data());
        QTRY_VERIFY_WITH_TIMEOUT(triage->session()->complete(), 10000);
        QTRY_VERIFY(triage->isVisible());
        const QString dealsKey = QStringLiteral("from:deals@shop.example");
        const QString newsKey = QStringLiteral("list:news.list.example");
        QTRY_VERIFY(triage->cardList()->card(dealsKey) && triage->cardList()->card(newsKey));
        QCOMPARE(triage->cardList()->card(newsKey)->labelFor(true).text, QStringLiteral("Unsubscribe"));

        // Swiped to archive: the three deals lose INBOX on the server.
        SwipeCard* card = triage->cardList()->card(dealsKey);
        QCOMPARE(card->labelFor(true).text, QStringLiteral("Archive 3"));
        dragCard(rig.clock, card, -int(card->width() * 0.6), 5, 100);
        rig.clock.advance(std::chrono::milliseconds(250));
        QTRY_COMPARE(rig.app->toasts()->currentSnackBar()->text, QStringLiteral("Archived 3"));
        QTRY_COMPARE_WITH_TIMEOUT(inInbox(rig, deals), 0, 10000);
        QCOMPARE(inInbox(rig, news), 4);
        // The toast's undo puts them back.
        rig.app->toasts()->currentSnackBar()->action->onPressed();
        QTRY_COMPARE_WITH_TIMEOUT(inInbox(rig, deals), 3, 10000);
        QTRY_VERIFY(triage->cardList()->card(dealsKey));

        // Unsubscribe from the detail page: the list gets its mail, the group leaves the Inbox.
        QTest::mouseClick(triage->cardList()->card(newsKey), Qt::LeftButton, {}, QPoint(40, 30));
        auto* page = qobject_cast<PhoneTriageDetailPage*>(Navigator::of(triage)->currentRoute()->widget());
        QVERIFY(page);
        QTest::mouseClick(page->findChild<LabelButton*>(QStringLiteral("triage-action-unsubscribe")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(rig.app->toasts()->currentSnackBar() ? rig.app->toasts()->currentSnackBar()->text
                                                                        : QString(),
                                  QStringLiteral("Unsubscribed · archived 4"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(inInbox(rig, news), 0, 10000);
        bool mailed = false;
        for (const auto& [id, message] : rig.server->gmail().mailbox(kAnn).messages)
            mailed = mailed
                     || (headerOf(message.payload, QStringLiteral("To")) == u"leave@list.example"
                         && message.labelIds.contains(QStringLiteral("SENT")));
        QVERIFY(mailed);
        QVERIFY(!triage->cardList()->card(newsKey));

        // The back button closes triage; the inbox counts its Inbox again.
        QTest::mouseClick(triage->findChild<GlyphButton*>(QStringLiteral("triage-back")), Qt::LeftButton);
        QTRY_VERIFY(!triage);
        QCOMPARE(rig.app->currentScreen(), inbox);
    }
};

QObject* newPhoneTriageShellTests()
{
    return new TstPhoneTriageShell;
}

#include "tst_phone_triage_shell.moc"
