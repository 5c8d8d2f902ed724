// The phone inbox's invitation card: the thread's last invitation with the
// row's time, "+N more" and stacked edges for the others, and answers that
// reach the fake Google Calendar or go to the organiser by mail.
#include "tst_event_details/event_rig.h"

#include "calendar/invite_card.h"
#include "calendar/invite_thread_card.h"
#include "models/mail_invite.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"

#include <QDir>

#include <QImage>
#include <QLabel>
#include <QRegularExpression>

namespace {

// Searches depth first: the part itself is tested before its children, and the first match in
// document order wins. The result points into the tree passed in, so it lasts no longer than that
// message. Null means no calendar part at any depth.
const FakeGmail::Part* calendarPart(const FakeGmail::Part& part)
{
    if (part.mimeType == u"text/calendar")
        return &part;
    for (const FakeGmail::Part& child : part.parts) {
        if (const FakeGmail::Part* found = calendarPart(child))
            return found;
    }
    return nullptr;
}

// The samples' invitation mail as the inbox holds it, after `earlier`
// requests of other meetings in the same thread.
MailThreadPtr invitationThread(EventRig& rig, int earlier = 0, const QString& subject = QString())
{
    // Storing the sample mail comes first, because the thread id it returns is the key to
    // everything read back from the fake mailbox below.
    FakeCalendarSamples samples = rig.samples();
    const QString threadId = samples.invitationMail(rig.server.gmail());
    FakeGmail::Mailbox& box = rig.server.gmail().mailbox(EventRig::me);
    FakeGmail::Message* stored = box.message(box.thread(threadId)->messageIds.first());
    const FakeGmail::Part* part = calendarPart(stored->payload);
    // QVERIFY expands to a plain return, which a function with a return value can't hold, so a
    // missing part is thrown instead.
    if (!part)
        throw std::runtime_error("no calendar part");
    const MailInvite invite = *MailInvite::parse(QString::fromUtf8(part->data));
    QList<MailMessagePtr> messages;
    // Each earlier request copies the real invite, then takes its own uid and title so that it
    // counts as another meeting. With `earlier` at 2 the thread holds earlier-0, earlier-1 and
    // then the sample's invitation.
    for (int i = 0; i < earlier; ++i) {
        auto m = std::make_shared<MailMessage>(QStringLiteral("Margaret Hamilton"),
                                               QStringLiteral("margaret@apollo.example"), EventRig::me,
                                               QStringLiteral("Mon"), QStringLiteral("Invitation"));
        MailInvite other = invite;
        other.uid = QStringLiteral("earlier-%1@google.com").arg(i);
        other.title = QStringLiteral("Earlier meeting %1").arg(i);
        m->invite = other;
        messages.append(m);
    }
    // The real invitation goes in last because the card shows the thread's last one. Its Gmail id
    // links it to the message stored on the fake server.
    auto message = std::make_shared<MailMessage>(QStringLiteral("Margaret Hamilton"),
                                                 QStringLiteral("margaret@apollo.example"), EventRig::me,
                                                 QStringLiteral("9:00 AM"), QStringLiteral("Invitation"));
    message->gmailId = stored->id;
    message->invite = invite;
    messages.append(message);
    auto thread = std::make_shared<MailThread>(
        threadId, QStringLiteral("Margaret Hamilton"), QStringLiteral("margaret@apollo.example"),
        subject.isEmpty() ? QStringLiteral("Invitation: Guidance review") : subject, QString(), QString(),
        QStringLiteral("9:00"), messages);
    // The m option lets ^ match at each header line, not just at the start of the mail, and i
    // accepts any case of the header name. The capture keeps the angle brackets. Without a match
    // the thread's lastMessageId stays as constructed.
    static const QRegularExpression messageId(QStringLiteral("(?im)^Message-ID:\\s*(<[^>]+>)"));
    const QRegularExpressionMatch found = messageId.match(QString::fromUtf8(stored->raw));
    if (found.hasMatch())
        thread->lastMessageId = found.captured(1);
    return thread;
}

// Collects the addresses of messages held by the fake mailbox, so the list must not outlive the
// rig. The loop binds by reference; a copy per step would leave each address dangling.
QList<const FakeGmail::Message*> sentMessages(EventRig& rig)
{
    QList<const FakeGmail::Message*> out;
    for (const auto& [id, m] : rig.server.gmail().mailbox(EventRig::me).messages) {
        if (m.labelIds.contains(QStringLiteral("SENT")))
            out.append(&m);
    }
    return out;
}

}  // namespace

// Each test builds its own EventRig, so answers and sent mail don't carry over from one to the
// next. Tests that call samples().invitation() put the event in the calendar and get the calendar
// route; those that call installMailAnswers() leave it out and exercise the mail route.
class ThreadInviteTests : public QObject
{
    Q_OBJECT

private slots:
    // In the calendar: the answer goes to Google Calendar, with Undo.
    void answersThroughTheCalendar()
    {
        EventRig rig;
        // Puts the event into the calendar before the card exists. The returned id is what the
        // status checks below look up on the server.
        const QString invitation = rig.samples().invitation();
        const MailThreadPtr thread = invitationThread(rig);
        int opened = 0;
        auto* card = new InviteThreadCard(thread, EventRig::me, rig.calendar.get(), QStringLiteral("9:00"),
                                          [&opened] { ++opened; }, rig.home);
        card->resize(390, 220);
        card->show();
        // Qt drops clicks on a disabled button, so the test waits here for the calendar to be read
        // before it clicks anything.
        QTRY_VERIFY(card->card()->button(RsvpStatus::accepted)->isEnabled());
        drainEvents();
        const InviteCardInputs& in = card->card()->inputs();
        QCOMPARE(in.headline, QStringLiteral("Margaret Hamilton"));
        QCOMPARE(in.title, QStringLiteral("Invitation: Guidance review"));
        QCOMPARE(in.timeLabel, std::optional(QStringLiteral("9:00")));
        // The count covers the invitations besides the one shown, so a thread with a single
        // invitation gives 0 and no chip.
        QCOMPARE(in.moreCount, 0);
        QVERIFY(!in.replyTo);
        QCOMPARE(card->card()->button(RsvpStatus::accepted)->objectName(),
                 QStringLiteral("invitation-") + thread->id + QStringLiteral("-Yes"));
        QCOMPARE(named<QLabel>(card, QStringLiteral("invite-time"))->text(), QStringLiteral("9:00"));
        QVERIFY(!named(card, QStringLiteral("invite-more")));
        QCOMPARE(card->card()->layers(), 0);

        QTest::mouseClick(card->card()->button(RsvpStatus::declined), Qt::LeftButton);
        QTRY_COMPARE(rig.status(invitation), QStringLiteral("declined"));
        QTRY_COMPARE(rig.toastText(), QStringLiteral("Declined: Guidance review"));
        QVERIFY(rig.toastHasUndo());
        QTRY_VERIFY(card->card()->button(RsvpStatus::declined)->chosen());
        // Checked once the calendar has the answer: the calendar route must not send the organiser
        // a mail as well.
        QVERIFY(sentMessages(rig).isEmpty());
        // Undo has to bring back the status from before the click, needsAction, and not merely
        // clear the chosen button.
        rig.pressToastAction();
        QTRY_COMPARE(rig.status(invitation), QStringLiteral("needsAction"));

        // A tap on the card outside the buttons opens the thread.
        QTest::mouseClick(card->card(), Qt::LeftButton, {}, QPoint(30, 30));
        // Exactly 1 although an answer button on the same card was clicked earlier, so pressing a
        // button must not also open the thread.
        QCOMPARE(opened, 1);
    }

    // Not in the calendar: disabled until the calendar around its day has
    // been read, then one iCalendar REPLY goes to the organiser.
    void answersByMail()
    {
        EventRig rig;
        // With no samples().invitation() call the calendar lacks the event, which leaves mail as
        // the way to answer.
        rig.installMailAnswers();
        const MailThreadPtr thread = invitationThread(rig);
        auto* card = new InviteThreadCard(thread, EventRig::me, rig.calendar.get(), QStringLiteral("9:00"), nullptr,
                                          rig.home);
        card->resize(390, 220);
        card->show();
        // Read straight after show(), before a waiting check runs the event loop and lets the
        // calendar's reply arrive.
        QVERIFY(!card->card()->button(RsvpStatus::accepted)->isEnabled());
        QTRY_VERIFY(card->card()->button(RsvpStatus::tentative)->isEnabled());
        QTest::mouseClick(card->card()->button(RsvpStatus::tentative), Qt::LeftButton);
        QTRY_COMPARE(rig.toastText(), QStringLiteral("Maybe: Guidance review · sent to the organizer"));
        QVERIFY(!rig.toastHasUndo());
        const QList<const FakeGmail::Message*> sent = sentMessages(rig);
        // The invitation itself lies in the same mailbox, so the SENT label is what keeps it out
        // of this count.
        QCOMPARE(sent.size(), 1);
        QVERIFY(sent.first()->raw.contains("margaret@apollo.example"));
        const FakeGmail::Part* part = calendarPart(sent.first()->payload);
        QVERIFY(part);
        const std::optional<MailInvite> reply = MailInvite::parse(QString::fromUtf8(part->data));
        QVERIFY(reply);
        QCOMPARE(reply->method, QStringLiteral("REPLY"));
        QCOMPARE(reply->answer, std::optional(QStringLiteral("TENTATIVE")));
        // In iCalendar the uid ties a REPLY to its request; with another uid the organiser's
        // calendar couldn't match the answer to the meeting.
        QCOMPARE(reply->uid, QString::fromLatin1(FakeCalendarSamples::kInvitationUid));
        QTRY_VERIFY(card->card()->button(RsvpStatus::tentative)->chosen());
        // The other answers stay enabled after one is sent, so the user can still change their
        // mind.
        QVERIFY(card->card()->button(RsvpStatus::accepted)->isEnabled());
    }

    // Not in the calendar and no organiser address to mail: nothing answers.
    void noOrganizerAddressKeepsTheButtonsDisabled()
    {
        EventRig rig;
        rig.installMailAnswers();
        const MailThreadPtr thread = invitationThread(rig);
        MailInvite invite = *thread->messages.last()->invite;
        // A display name in place of the address: the field isn't empty, so a test for emptiness
        // alone would not keep the buttons disabled.
        invite.organizerEmail = QStringLiteral("Margaret Hamilton");
        thread->messages.last()->invite = invite;
        auto* card = new InviteThreadCard(thread, EventRig::me, rig.calendar.get(), QStringLiteral("9:00"), nullptr,
                                          rig.home);
        card->show();
        // The buttons are also disabled while the month is still unread. Waiting for it first
        // makes sure the checks below see the missing address as the cause.
        QTRY_VERIFY(rig.calendar->isMonthLoaded(CalendarController::monthKey(*invite.start)));
        drainEvents();
        for (RsvpStatus status : {RsvpStatus::accepted, RsvpStatus::tentative, RsvpStatus::declined})
            QVERIFY(!card->card()->button(status)->isEnabled());
    }

    // Answered earlier from this mailbox by a REPLY mail: that answer shows
    // chosen, the others still answer by mail.
    void answerMailedBeforeShowsChosen()
    {
        EventRig rig;
        rig.installMailAnswers();
        const MailThreadPtr thread = invitationThread(rig);
        // Starting from the invitation keeps its uid, so the reply belongs to the same meeting;
        // the method and the answer are what change.
        MailInvite reply = *thread->messages.last()->invite;
        reply.method = QStringLiteral("REPLY");
        reply.answer = QStringLiteral("TENTATIVE");
        auto mine = std::make_shared<MailMessage>(QStringLiteral("Ada Lovelace"), EventRig::me,
                                                  QStringLiteral("margaret@apollo.example"), QStringLiteral("9:05"),
                                                  QStringLiteral("Tentative"));
        mine->isMine = true;
        mine->invite = reply;
        // The reply is now the thread's last message, yet the card must still find the invitation
        // before it and offer its buttons.
        thread->messages.append(mine);
        auto* card = new InviteThreadCard(thread, EventRig::me, rig.calendar.get(), QStringLiteral("9:05"), nullptr,
                                          rig.home);
        card->show();
        // Waits on Yes, not Maybe: the answer already given stays disabled, so a wait for Maybe to
        // become enabled would time out.
        QTRY_VERIFY(card->card()->button(RsvpStatus::accepted)->isEnabled());
        InviteAnswerButton* maybe = card->card()->button(RsvpStatus::tentative);
        QVERIFY(maybe->chosen());
        QVERIFY(maybe->primary());
        QVERIFY(!maybe->isEnabled());
        QVERIFY(card->card()->button(RsvpStatus::declined)->isEnabled());
        QVERIFY(!card->card()->button(RsvpStatus::accepted)->primary());
    }

    // Further invitations: the chip counts them and two layers at most show
    // below the card; an updated invitation says so.
    void stacksFurtherInvitations_data()
    {
        QTest::addColumn<int>("earlier");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("title");
        QTest::newRow("one") << 0 << "Invitation: Guidance review" << "Invitation: Guidance review";
        QTest::newRow("two") << 1 << "Invitation: Guidance review" << "Invitation: Guidance review";
        QTest::newRow("three, updated") << 2 << "Updated invitation: Guidance review"
                                        << "Updated invitation: Guidance review";
        // The prefix is matched in any case, and the title is then built from the invite, so "with
        // note" disappears. Three further invitations also go past the limit of two layers while
        // the chip still counts 3.
        QTest::newRow("four, updated in other case") << 3 << "UPDATED INVITATION with note"
                                                     << "Updated invitation: Guidance review";
    }
    void stacksFurtherInvitations()
    {
        QFETCH(int, earlier);
        QFETCH(QString, subject);
        QFETCH(QString, title);
        EventRig rig;
        rig.samples().invitation();
        const MailThreadPtr thread = invitationThread(rig, earlier, subject);
        int opened = 0;
        auto* card = new InviteThreadCard(thread, EventRig::me, rig.calendar.get(), QStringLiteral("9:00"),
                                          [&opened] { ++opened; }, rig.home);
        card->resize(390, 260);
        card->show();
        QTRY_VERIFY(card->card()->button(RsvpStatus::accepted)->isEnabled());
        drainEvents();
        // heightForWidth() is negative when a widget has no height tied to its width, and then the
        // size hint serves. The card needs its natural height because the pixel checks below
        // measure from the bottom edge.
        card->resize(390, card->heightForWidth(390) > 0 ? card->heightForWidth(390) : card->sizeHint().height());
        drainEvents();
        InviteCard* c = card->card();
        QCOMPARE(c->inputs().title, title);
        QCOMPARE(c->inputs().moreCount, earlier);
        const int layers = std::min(earlier, 2);
        QCOMPARE(c->layers(), layers);
        QCOMPARE(c->objectName(), layers ? QStringLiteral("invite-stack") : QString());
        auto* more = named(c, QStringLiteral("invite-more"));
        QCOMPARE(bool(more), earlier > 0);

        // Each layer shows 7 px below the card, each 12 px narrower a side.
        QImage image(c->size(), QImage::Format_ARGB32_Premultiplied);
        // On a transparent image, drawn without the window background, alpha alone tells what the
        // card painted. The threshold of 200 leaves out faint, soft edges.
        image.fill(Qt::transparent);
        c->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const int h = image.height();
        const auto opaque = [&](int x, int y) { return qAlpha(image.pixel(x, y)) > 200; };
        // The card proper ends 7 px higher for each layer. With two layers this samples h - 24, 10
        // px above the card's lower edge.
        QVERIFY(opaque(c->width() / 2, h - 7 * layers - 10));
        for (int n = 1; n <= layers; ++n) {
            // Samples inside the strip of layer n. With two layers, n = 1 gives h - 10 and n = 2
            // gives h - 3.
            const int y = h - 7 * (layers - n) - 3;
            QVERIFY2(opaque(c->width() / 2, y), qPrintable(QStringLiteral("layer %1").arg(n)));
            // Layer n starts 12 * n px from the left, so x = 8 for the first and x = 20 for the
            // second lie 4 px outside it and must be unpainted.
            QVERIFY2(!opaque(n * 12 - 4, y), qPrintable(QStringLiteral("left of layer %1").arg(n)));
        }

        if (more) {
            QTest::mouseClick(more, Qt::LeftButton);
            QCOMPARE(opened, 1);
            QCOMPARE(static_cast<QWidget*>(more)->accessibleName(), QStringLiteral("+%1 more").arg(earlier));
        }
    }

    // The card at phone widths in both palettes.
    void render_data()
    {
        QTest::addColumn<QString>("palette");
        QTest::newRow("light") << "mirl-light";
        QTest::newRow("dark") << "mirl-dark";
    }
    void render()
    {
        const QString dir = qEnvironmentVariable("MIRL_TODAY_RENDER_DIR");
        if (dir.isEmpty())
            QSKIP("set MIRL_TODAY_RENDER_DIR to render the card");
        QFETCH(QString, palette);
        // Both palettes are set before any widget is built, so the cards are created in the
        // colours being rendered.
        mailPalette().setValue(mailPaletteById(palette));
        qApp->setPalette(buildMailTheme().palette);
        EventRig rig;
        rig.samples().invitation();
        for (int width : {390, 360}) {
            QWidget page;
            page.setAutoFillBackground(true);
            QPalette pal = page.palette();
            pal.setColor(QPalette::Window, MailColors::background());
            page.setPalette(pal);
            auto* column = new QVBoxLayout(&page);
            column->setContentsMargins(12, 8, 12, 8);
            // Built without a parent: adding the card to the layout hands it to the page, which
            // deletes it at the end of each width's pass.
            auto* one = new InviteThreadCard(invitationThread(rig), EventRig::me, rig.calendar.get(),
                                             QStringLiteral("9:00"), nullptr);
            auto* three = new InviteThreadCard(invitationThread(rig, 2, QStringLiteral("Updated invitation: x")),
                                               EventRig::me, rig.calendar.get(), QStringLiteral("Tue"), nullptr);
            column->addWidget(one);
            column->addWidget(three);
            column->addStretch(1);
            page.resize(width, width == 390 ? 844 : 640);
            page.show();
            // Waits for enabled buttons so that the saved picture doesn't show the card still
            // waiting for the calendar.
            QTRY_VERIFY(three->card()->button(RsvpStatus::accepted)->isEnabled());
            drainEvents();
            QVERIFY(page.grab().save(dir + u'/' + palette + QStringLiteral("-invite-%1.png").arg(width)));
        }
        // The palettes are global to the process, so the dark one is put back for whatever runs
        // next.
        mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-dark")));
        qApp->setPalette(buildMailTheme().palette);
    }
};

// Lets a runner create the tests without seeing the class, which is defined in this source file.
// The object has no parent, so the caller has to delete it.
QObject* newThreadInviteTests()
{
    return new ThreadInviteTests;
}

#include "tst_thread_invite.moc"
