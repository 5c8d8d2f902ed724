/*
 * Drives the event card, the invitation card inside a mail and the list of waiting invitations by
 * key presses and clicks, then checks both the widgets and what the fake server has stored. The
 * calendar tests seed samples on the server, load them into the controller, open a card as a task
 * and await that task once the card's route has gone. Server effects arrive later and are polled
 * with the QTRY macros; a plain comparison right after an action pins what must already hold
 * before the server has replied. The free functions above the class build the mail side and turn
 * results into comparable values.
 */
#include "event_rig.h"

#include "calendar/event_details.h"
#include "calendar/event_details_text.h"
#include "calendar/invitations.h"
#include "calendar/invite_card.h"
#include "models/mail_invite.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>

namespace {

// Depth-first search that tests the given part before its children and returns the first match.
// The result points into the tree passed in, so it is valid only while that payload lives; null
// means no calendar part at any depth.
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

// The invitation mail of the samples as the reader holds it.
// `organizer` (a value for the ORGANIZER line) stands in for the sample's.
MailThreadPtr invitationThread(EventRig& rig, MailMessagePtr* messageOut, const QString& organizer = QString())
{
    // The sample mail is stored on the server first, so that the thread id and gmailId given to
    // the local objects name mail that exists there.
    FakeCalendarSamples samples = rig.samples();
    const QString threadId = samples.invitationMail(rig.server.gmail());
    FakeGmail::Mailbox& box = rig.server.gmail().mailbox(EventRig::me);
    FakeGmail::Message* stored = box.message(box.thread(threadId)->messageIds.first());
    const FakeGmail::Part* part = calendarPart(stored->payload);
    // QVERIFY returns without a value when it fails, so it cannot be used in a function that
    // returns one; an exception stops the setup instead.
    if (!part)
        throw std::runtime_error("no calendar part");
    auto message = std::make_shared<MailMessage>(QStringLiteral("Margaret Hamilton"),
                                                 QStringLiteral("margaret@apollo.example"), EventRig::me,
                                                 QStringLiteral("9:00 AM"), QStringLiteral("Invitation"));
    message->gmailId = stored->id;
    // In multiline mode ^ matches at each line start, so the header is found wherever it stands
    // and in whatever case. Capture 1 keeps the angle brackets: "Message-ID: <a@b>" yields
    // "<a@b>".
    static const QRegularExpression messageId(QStringLiteral("(?im)^Message-ID:\\s*(<[^>]+>)"));
    const QRegularExpressionMatch found = messageId.match(QString::fromUtf8(stored->raw));
    QString ics = QString::fromUtf8(part->data);
    // The search text is the sample's own wording, scheme included, so a replacement has to bring
    // its own "mailto:". If that wording is not in the text, replace changes nothing and reports
    // nothing.
    if (!organizer.isEmpty())
        ics.replace(QStringLiteral("CN=Margaret Hamilton:mailto:margaret@apollo.example"),
                    QStringLiteral("CN=Margaret Hamilton:") + organizer);
    message->invite = MailInvite::parse(ics);
    auto thread = std::make_shared<MailThread>(threadId, QStringLiteral("Margaret Hamilton"),
                                               QStringLiteral("margaret@apollo.example"),
                                               QStringLiteral("Invitation: Guidance review"), QString(), QString(),
                                               QStringLiteral("9:00 AM"), QList<MailMessagePtr>{message});
    // Without a Message-ID header the thread keeps the lastMessageId it was built with.
    if (found.hasMatch())
        thread->lastMessageId = found.captured(1);
    *messageOut = message;
    // The thread's list and *messageOut share one message object, so a change through either is
    // seen by both. messageOut must not be null.
    return thread;
}

// Collects what the account has sent, in the order of the mailbox map. The pointers refer to the
// map's own values and hold only while those entries stay; an empty list is how the tests prove
// that nothing was mailed.
QList<const FakeGmail::Message*> sentMessages(EventRig& rig)
{
    QList<const FakeGmail::Message*> out;
    for (const auto& [id, m] : rig.server.gmail().mailbox(EventRig::me).messages) {
        if (m.labelIds.contains(QStringLiteral("SENT")))
            out.append(&m);
    }
    return out;
}

// Writes a plain run as its text and a link as [text->target], so one string list comparison
// covers text, targets and the places where runs are split.
QStringList describe(const QList<LinkRun>& runs)
{
    QStringList out;
    for (const LinkRun& r : runs)
        out.append(r.link ? u'[' + r.text + QStringLiteral("->") + r.link->toString() + u']' : r.text);
    return out;
}

}  // namespace

// Keeps no members: each test builds what it needs. The link launcher and the palette are set for
// the whole process, though, which is why the tests that change them set them again at their end.
class TestEventDetails : public QObject
{
    Q_OBJECT

private slots:
    void linkRunsOfDescriptions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        // The bracket and full stop right after the address belong to the sentence, so the link
        // ends at "x" and ")." becomes a run of its own.
        QTest::newRow("bare link before ).") << QStringLiteral("Notes (see https://a.example/x).")
                                             << QStringList{QStringLiteral("Notes (see "),
                                                            QStringLiteral("[https://a.example/x->https://a.example/x]"),
                                                            QStringLiteral(").")};
        // An anchor holding only a blank would leave nothing to click, so the address becomes its
        // text. The blanks outside the tag stay with the neighbouring runs.
        QTest::newRow("empty anchor shows its href")
            << QStringLiteral("Join <a href=\"https://b.example/j\"> </a> now")
            << QStringList{QStringLiteral("Join "), QStringLiteral("[https://b.example/j->https://b.example/j]"),
                           QStringLiteral(" now")};
        // The entity is decoded twice, "&amp;lt;" to "&lt;" and then to "<". A <br> becomes a
        // newline within the same run and does not split it.
        QTest::newRow("double escape") << QStringLiteral("a &amp;lt; b<br>c") << QStringList{QStringLiteral("a < b\nc")};
        // However many empty paragraphs lie between two texts, a single blank line remains, and
        // the last block leaves no newline at the end.
        QTest::newRow("paragraphs") << QStringLiteral("<p>one</p><p></p><p></p><div>two</div>")
                                    << QStringList{QStringLiteral("one\n\ntwo")};
    }
    void linkRunsOfDescriptions()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(describe(linkRuns(text)), expected);
    }

    // Links open only when safe; the tooltip names where a link really goes.
    void linkTargetsAreChecked_data()
    {
        QTest::addColumn<QString>("text");
        // True treats the text as a location, where words without a link of their own may become a
        // map search.
        QTest::addColumn<bool>("place");
        QTest::addColumn<QString>("target");  // empty: nothing opens
        // The whole text becomes one query value, so blanks turn into %20 and commas into %2C.
        QTest::newRow("place to map") << QStringLiteral("Cafe Blue, Main St") << true
                                      << QStringLiteral("https://www.google.com/maps/search/?api=1&query=Cafe%20Blue%2C%20Main%20St");
        // Words that name an online meeting are no place on a map, and the blanks around them must
        // not hide that.
        QTest::newRow("meeting word") << QStringLiteral(" Microsoft Teams Meeting ") << true << QString();
        // A place that brings its own link gets no map search in exchange for a refused one:
        // neither "Room " nor "plan" may have a target.
        QTest::newRow("place with ftp link") << QStringLiteral("Room <a href=\"ftp://files.example/plan\">plan</a>")
                                             << true << QString();
        QTest::newRow("place with mail link") << QStringLiteral("<a href=\"mailto:x@y.example\">desk</a>") << true
                                              << QString();
        QTest::newRow("script link") << QStringLiteral("<a href=\"javascript:alert(1)\">click</a>") << false
                                     << QString();
        // Text and href name different hosts. The target has to come from the href, and the
        // tooltip is where the reader can see it.
        QTest::newRow("text differs from target")
            << QStringLiteral("<a href=\"https://evil.example/login\">https://bank.example</a>") << false
            << QStringLiteral("https://evil.example/login");
    }
    void linkTargetsAreChecked()
    {
        QFETCH(QString, text);
        QFETCH(bool, place);
        QFETCH(QString, target);
        // The fake records addresses where a real launcher would open a browser. It is shared so
        // that the test can still read the record after handing it over.
        auto launcher = std::make_shared<FakeLauncher>();
        setLinkLauncher(launcher);
        EventLinkedText linked(text, 14, 1.25, Qt::black, place);
        // Each run is asked, because an unwanted target could sit at any index. Events are drained
        // before the record is checked, so that an opening deferred to the event loop would be
        // noticed too.
        if (target.isEmpty()) {
            for (int i = 0; i < linked.runs().size(); ++i)
                QVERIFY(!linked.targetOf(i));
            linked.openLinkAt(0);
            drainEvents();
            QVERIFY(launcher->opened.isEmpty());
        } else {
            QCOMPARE(linked.targetOf(0), std::optional(QUrl(target)));
            // A hovered link is named by its run index as text, not by its address; the tooltip
            // appears only if that index is resolved to the target.
            emit linked.label()->linkHovered(QStringLiteral("0"));
            QCOMPARE(linked.label()->toolTip(), QUrl(target).toString());
            linked.openLinkAt(0);
            QTRY_COMPARE(launcher->opened, QList<QUrl>{QUrl(target)});
        }
        // The launcher outlives this row, so the fake is taken out again before the next one.
        setLinkLauncher(nullptr);
    }

    void detailsJoinAnswerDelete()
    {
        EventRig rig;
        FakeCalendarSamples samples = rig.samples();
        // The two events cover opposite roles: one organised by somebody else, with an answer to
        // give, and one of my own without guests, which can be deleted.
        const QString review = samples.designReview();
        const QString dentist = samples.dentist();
        // Has to follow the samples and precede rig.event, whose result is dereferenced below: the
        // controller knows only what it has loaded.
        rig.loadWeek();

        // The returned task ends when the card has closed, so it is kept here and awaited after
        // the closing step. Draining lets the card be built before it is looked up.
        auto shown = showEventDetails(rig.home, rig.calendar.get(), *rig.event(review));
        drainEvents();
        QWidget* details = named(rig.topCard(), QStringLiteral("event-details"));
        QVERIFY(details);
        QCOMPARE(named<QAbstractButton>(details, QStringLiteral("event-join"))->text(),
                 QStringLiteral("Join Google Meet  ·  Enter"));
        QVERIFY(!named(details, QStringLiteral("event-delete")));  // Alan organises it
        QCOMPARE(named<QLabel>(details, QStringLiteral("event-guests"))->text(),
                 QStringLiteral("3 guests · 2 yes, 1 awaiting"));
        // The sample starts as accepted, so the Maybe further down is a real change of answer.
        QVERIFY(named<QAbstractButton>(details, QStringLiteral("rsvp-Yes"))->isChecked());
        QCOMPARE(named<QAbstractButton>(details, QStringLiteral("rsvp-Maybe"))->toolTip(), QStringLiteral("Maybe · M"));

        rig.type(Qt::Key_Return);
        QTRY_COMPARE(rig.launcher->opened, QList<QUrl>{QUrl(QStringLiteral("https://meet.google.com/kqv-mxdw-zpe"))});

        rig.type(Qt::Key_M);
        // Compared without waiting: the controller reports the new answer at once, while the
        // server's copy follows and has to be polled.
        QCOMPARE(rig.calendar->answerTo(*rig.event(review)), std::optional(RsvpStatus::tentative));
        QTRY_COMPARE(rig.status(review), QStringLiteral("tentative"));
        QCOMPARE(rig.routeCount(), 2);  // the card stays open
        QTRY_COMPARE(checkedOnTop(rig.topCard(), QStringLiteral("rsvp-Maybe")), std::optional(true));
        // An answer that leaves the card open is visible on its buttons, so no toast is shown.
        QVERIFY(rig.toastText().isEmpty());

        // Declining closes first, then offers Undo.
        rig.type(Qt::Key_N);
        // The home route alone counts as 1. The card must be gone before the server has confirmed
        // anything.
        QCOMPARE(rig.routeCount(), 1);
        QTRY_COMPARE(rig.status(review), QStringLiteral("declined"));
        QTRY_COMPARE(rig.toastText(), QStringLiteral("Declined"));
        QVERIFY(rig.toastHasUndo());
        // Undo returns to the answer held just before declining, tentative, and not to the
        // accepted one the event began with.
        rig.pressToastAction();
        QTRY_COMPARE(rig.status(review), QStringLiteral("tentative"));
        // Safe to await only now; with the card still open the task would not end.
        waitTask(std::move(shown));

        // My own event without guests: deletable, with a map link, no answers.
        auto own = showEventDetails(rig.home, rig.calendar.get(), *rig.event(dentist));
        drainEvents();
        details = named(rig.topCard(), QStringLiteral("event-details"));
        QCOMPARE(named(details, QStringLiteral("event-delete"))->toolTip(), QStringLiteral("Delete · Del"));
        auto* place = named<EventLinkedText>(details, QStringLiteral("event-location"));
        QVERIFY(place);
        // A single run means that the whole location is one link and no text is left over beside
        // it.
        QCOMPARE(place->runs().size(), 1);
        QVERIFY(!named(details, QStringLiteral("event-rsvp-bar")));
        rig.type(Qt::Key_Y);  // no answer bar: nothing happens
        QCOMPARE(rig.routeCount(), 2);
        rig.type(Qt::Key_Delete);
        QCOMPARE(rig.routeCount(), 1);
        QTRY_COMPARE(rig.toastText(), QStringLiteral("Event deleted"));
        // The server keeps a deleted event with the status cancelled, while the calendar no longer
        // lists it, so both sides are checked.
        QCOMPARE(rig.fakeCalendar().event(EventRig::me, dentist)->value("status").toString(), QStringLiteral("cancelled"));
        QVERIFY(!rig.event(dentist));
        waitTask(std::move(own));
    }

    void refusedAnswerPutsTheStateBack()
    {
        EventRig rig;
        const QString invitation = rig.samples().invitation();
        rig.loadWeek();
        auto shown = showEventDetails(rig.home, rig.calendar.get(), *rig.event(invitation));
        drainEvents();
        QWidget* details = named(rig.topCard(), QStringLiteral("event-details"));
        QVERIFY(named(details, QStringLiteral("event-rsvp-bar")));
        // The starting state has to differ from the answer tried below, or putting it back could
        // not be told from never changing.
        QVERIFY(!named<QAbstractButton>(details, QStringLiteral("rsvp-Yes"))->isChecked());

        // Has to be set before the key press, since it applies to the next patch request.
        rig.server.failNext(QStringLiteral("calendar.events.patch"), FakeFault::forbidden());
        rig.type(Qt::Key_Y);
        // Until the refusal arrives, the controller shows the answer as if it had been accepted.
        QCOMPARE(rig.calendar->answerTo(*rig.event(invitation)), std::optional(RsvpStatus::accepted));
        QTRY_VERIFY(rig.toastText().startsWith(QStringLiteral("Could not answer: ")));
        // Nothing was changed on the server, so there is nothing to undo. The size check below
        // makes sure that a reason follows the prefix.
        QVERIFY(!rig.toastHasUndo());
        QVERIFY(rig.toastText().size() > QStringLiteral("Could not answer: ").size());
        // Needs no polling: by the time the toast is up, the controller must already hold the old
        // answer again. The button may follow later, so it is looked up afresh at each try.
        QCOMPARE(rig.calendar->answerTo(*rig.event(invitation)), std::optional(RsvpStatus::needsAction));
        QTRY_COMPARE(checkedOnTop(rig.topCard(), QStringLiteral("rsvp-Yes")), std::optional(false));
        QCOMPARE(rig.status(invitation), QStringLiteral("needsAction"));
        rig.type(Qt::Key_Escape);
        QCOMPARE(rig.routeCount(), 1);
        waitTask(std::move(shown));
    }

    // Declined elsewhere while the card is open: the card says so.
    void liveEventLeavingTurnsTheCardIntoAnAlert()
    {
        EventRig rig;
        const QString invitation = rig.samples().invitation();
        rig.loadWeek();
        // A copy, because the calendar's own entry changes while this one is still being passed to
        // respond.
        const CalendarEvent event = *rig.event(invitation);
        auto shown = showEventDetails(rig.home, rig.calendar.get(), event);
        drainEvents();
        auto* details = qobject_cast<EventDetailsCard*>(named(rig.topCard(), QStringLiteral("event-details")));
        QVERIFY(details && !details->gone());
        // Answers through the controller, past the card, so the card can learn of it only from the
        // calendar.
        QVERIFY(waitTask(rig.calendar->respond(event, RsvpStatus::declined)));
        drainEvents();
        // The same card object changes in place; the pointer taken before the answer stays in use.
        QVERIFY(details->gone());
        auto* close = named<QAbstractButton>(details, QStringLiteral("event-gone-close"));
        QCOMPARE(close->text(), QStringLiteral("Close"));
        QVERIFY(!named(details, QStringLiteral("event-rsvp-bar")));
        rig.type(Qt::Key_N);  // no answers any more
        // With an answer bar, N would have declined and closed the card. The count of 2 shows that
        // the key is no longer bound to an answer.
        QCOMPARE(rig.routeCount(), 2);
        QTest::mouseClick(close, Qt::LeftButton);
        drainEvents();
        QCOMPARE(rig.routeCount(), 1);
        waitTask(std::move(shown));
    }

    // The event is in the calendar: the answer goes there, with Undo.
    void inviteCardAnswersThroughTheCalendar()
    {
        EventRig rig;
        // Having this event in the calendar is what separates this case from the mailed answer
        // below, where no such event is stored.
        const QString invitation = rig.samples().invitation();
        MailMessagePtr message;
        const MailThreadPtr thread = invitationThread(rig, &message);
        // Owned by rig.home as its parent, so the test does not delete it.
        auto* panel = new InviteMessagePanel(thread, message, EventRig::me, rig.calendar.get(), rig.home);
        panel->resize(520, 200);
        panel->show();
        // The buttons stay disabled until the calendar has been searched for the event; clicking
        // earlier would do nothing.
        QTRY_VERIFY(panel->card()->button(RsvpStatus::accepted)->isEnabled());
        drainEvents();
        QCOMPARE(panel->objectName(), QStringLiteral("message-invite"));
        QCOMPARE(panel->card()->inputs().headline, QStringLiteral("Margaret Hamilton"));
        QCOMPARE(panel->card()->inputs().title, QStringLiteral("Guidance review"));
        // An empty replyTo means that the answer goes to the calendar and no address has to be
        // shown.
        QVERIFY(!panel->card()->inputs().replyTo);
        // The name holds the calendar's event id, so this also proves that the mail was matched to
        // the stored event.
        QCOMPARE(panel->card()->button(RsvpStatus::accepted)->objectName(),
                 QStringLiteral("invitation-message-") + invitation + QStringLiteral("-Yes"));
        QCOMPARE(panel->card()->button(RsvpStatus::accepted)->text(), QStringLiteral("Accept"));

        QTest::mouseClick(panel->card()->button(RsvpStatus::accepted), Qt::LeftButton);
        QCOMPARE(rig.calendar->answerTo(*rig.event(invitation)), std::optional(RsvpStatus::accepted));
        QTRY_COMPARE(rig.status(invitation), QStringLiteral("accepted"));
        QTRY_COMPARE(rig.toastText(), QStringLiteral("Going: Guidance review"));
        QVERIFY(rig.toastHasUndo());
        QTRY_VERIFY(panel->card()->button(RsvpStatus::accepted)->chosen());
        // The answer already given cannot be given again.
        QVERIFY(!panel->card()->button(RsvpStatus::accepted)->isEnabled());
        // The calendar route must not send a mail reply as well.
        QVERIFY(sentMessages(rig).isEmpty());

        // A click on the card opens the event.
        QTest::mouseClick(panel->card(), Qt::LeftButton, {}, QPoint(30, 30));
        drainEvents();
        QVERIFY(named(rig.topCard(), QStringLiteral("event-details")));
        rig.type(Qt::Key_Escape);
        QCOMPARE(rig.routeCount(), 1);
    }

    // Not in the calendar: the card names the organiser's address, then
    // mails one iCalendar REPLY there; to that one address also when the
    // sender put a list in its place.
    void inviteCardAnswersByMail_data()
    {
        QTest::addColumn<QString>("organizer");
        // An empty value leaves the sample's ORGANIZER line as it is.
        QTest::newRow("one address") << QString();
        // Both rows share the same expectations, so of this list the first address alone may
        // appear on the card and in the mail.
        QTest::newRow("list of addresses") << QStringLiteral("mailto:margaret@apollo.example,attacker@evil.example");
    }
    void inviteCardAnswersByMail()
    {
        QFETCH(QString, organizer);
        EventRig rig;
        rig.installMailAnswers();
        MailMessagePtr message;
        const MailThreadPtr thread = invitationThread(rig, &message, organizer);
        auto* panel = new InviteMessagePanel(thread, message, EventRig::me, rig.calendar.get(), rig.home);
        panel->resize(520, 240);
        panel->show();
        // Disabled until the calendar around the day has loaded.
        QVERIFY(!panel->card()->button(RsvpStatus::accepted)->isEnabled());
        // While loading, the card cannot know yet which way the answer will go, so it names no
        // address either.
        QVERIFY(!panel->card()->inputs().replyTo);
        QTRY_VERIFY(panel->card()->button(RsvpStatus::accepted)->isEnabled());
        drainEvents();
        auto* replyTo = named<QLabel>(panel, QStringLiteral("invite-reply-to"));
        QVERIFY(replyTo);
        QCOMPARE(replyTo->text(), QStringLiteral("Your answer is e-mailed to margaret@apollo.example"));
        // Showing the card must not send anything; only the click may.
        QVERIFY(sentMessages(rig).isEmpty());

        QTest::mouseClick(panel->card()->button(RsvpStatus::accepted), Qt::LeftButton);
        QTRY_COMPARE(rig.toastText(), QStringLiteral("Going: Guidance review · sent to the organizer"));
        // Unlike a calendar answer, a mailed one is not offered for undoing.
        QVERIFY(!rig.toastHasUndo());
        const QList<const FakeGmail::Message*> sent = sentMessages(rig);
        QCOMPARE(sent.size(), 1);
        const QByteArray raw = sent.first()->raw;
        // The line breaks on both sides make this match the complete header line, so a second
        // recipient after the first would fail it. The next check searches the rest of the raw
        // message.
        QVERIFY(raw.contains("\r\nTo: margaret@apollo.example\r\n"));
        QVERIFY(!raw.contains("attacker"));
        const FakeGmail::Part* part = calendarPart(sent.first()->payload);
        QVERIFY(part);
        // The reply is read back with the parser that read the invitation. Its uid must equal the
        // invitation's, since that is what ties an iCalendar reply to its event.
        const std::optional<MailInvite> reply = MailInvite::parse(QString::fromUtf8(part->data));
        QVERIFY(reply);
        QCOMPARE(reply->method, QStringLiteral("REPLY"));
        QCOMPARE(reply->answer, std::optional(QStringLiteral("ACCEPTED")));
        QCOMPARE(reply->uid, message->invite->uid);
        QTRY_VERIFY(panel->card()->button(RsvpStatus::accepted)->chosen());
        // The chosen answer is locked but the others stay open, so a change of mind is still
        // possible.
        QVERIFY(panel->card()->button(RsvpStatus::declined)->isEnabled());
    }

    // Each answer keeps its whole label, the chosen one with its check mark,
    // at every width a host gives the card: from its own minimum up to the
    // calendar banner's 560 px.
    void answerButtonsFitTheirLabels_data()
    {
        // RsvpStatus travels as an int so that -1 can stand for a card whose answer is left unset,
        // which is a different case from needsAction.
        QTest::addColumn<int>("answer");  // -1: none
        QTest::addColumn<bool>("series");
        QTest::newRow("unanswered") << -1 << false;
        QTest::newRow("waiting") << int(RsvpStatus::needsAction) << false;
        QTest::newRow("series waiting") << int(RsvpStatus::needsAction) << true;
        QTest::newRow("accepted") << int(RsvpStatus::accepted) << false;
        QTest::newRow("accepted series") << int(RsvpStatus::accepted) << true;
        QTest::newRow("maybe") << int(RsvpStatus::tentative) << false;
        QTest::newRow("declined") << int(RsvpStatus::declined) << false;
    }
    void answerButtonsFitTheirLabels()
    {
        QFETCH(int, answer);
        QFETCH(bool, series);
        // The card is built from these inputs alone, without a rig, a server or a calendar.
        InviteCardInputs in;
        in.identifier = QStringLiteral("x");
        in.headline = QStringLiteral("Margaret Hamilton");
        in.title = QStringLiteral("Guidance review");
        in.whenLine = QStringLiteral("Wed, Mar 4 · 3 – 4 PM");
        if (answer >= 0)
            in.answer = RsvpStatus(answer);
        in.series = series;
        in.onAnswer = [](RsvpStatus) {};
        InviteCard card(in);
        const int least = card.minimumSizeHint().width();
        QVERIFY2(least <= 520, qPrintable(QString::number(least)));  // the reader's and the list's widest card
        // Widths below the card's minimum are raised to it: were the minimum 400, the 360 step
        // would be measured at 400.
        for (const int width : {least, card.sizeHint().width(), 360, 440, 520, 560}) {
            const int w = std::max(width, least);
            card.resize(w, std::max(card.heightForWidth(w), card.minimumSizeHint().height()));
            card.show();
            // Positions are read only after the window is exposed, when the layout for this width
            // has been applied.
            QVERIFY(QTest::qWaitForWindowExposed(&card));
            // Holds the first free x after the previous button. QRect::right() is left + width -
            // 1, hence the + 1 below: a button at 14 that is 100 wide ends at 113, and the next
            // may begin at 114.
            int right = 0;
            for (const RsvpStatus status : {RsvpStatus::accepted, RsvpStatus::tentative, RsvpStatus::declined}) {
                InviteAnswerButton* button = card.button(status);
                const QString at = button->text() + QStringLiteral(" at ") + QString::number(card.width());
                // shownLabel is what fits on the button; it differs from text() as soon as the
                // label has been shortened.
                QVERIFY2(button->shownLabel() == button->text(),
                         qPrintable(at + QStringLiteral(": ") + button->shownLabel()));
                QVERIFY2(button->width() >= button->minimumSizeHint().width(), qPrintable(at));
                QVERIFY2(button->geometry().left() >= right, qPrintable(at));
                right = button->geometry().right() + 1;
            }
            // After the last button at least 14 px must remain to the card's right edge.
            QVERIFY(right <= card.width() - 14);
        }
        if (answer == int(RsvpStatus::accepted))
            QVERIFY(card.button(RsvpStatus::accepted)->chosen());
    }

    void invitationsListAndDot()
    {
        EventRig rig;
        FakeCalendarSamples samples = rig.samples();
        // An event that is already answered: the calendar is not empty, yet nothing is waiting.
        samples.designReview();

        // Button and dot are locals that also have parents. Being declared after the rig, the dot
        // is destroyed first, then the button, then the window, so each leaves its parent before
        // that parent would delete it.
        QWidget button(&rig.window);
        button.resize(36, 36);
        InvitationDot dot(rig.calendar.get(), &button, 9);
        QVERIFY(dot.isHidden());

        // Nothing waiting yet.
        auto empty = showInvitations(rig.home, rig.calendar.get());
        drainEvents();
        QWidget* list = named(rig.topCard(), QStringLiteral("invitations"));
        QVERIFY(list);
        QCOMPARE(named<QLabel>(list, QStringLiteral("invitations-empty"))->text(),
                 QStringLiteral("Nothing waiting for an answer."));
        // Popping the route closes the list, which lets its task end.
        QVERIFY(rig.navigator->pop());
        drainEvents();
        waitTask(std::move(empty));

        const QString invitation = samples.invitation();
        // The sample changed only the server, so the controller has to load before the dot can
        // react.
        waitTask(rig.calendar->loadInvitations());
        drainEvents();
        QVERIFY(!dot.isHidden());
        // The dot sits in the top right corner: 36 wide, minus the inset of 9, minus its own 8
        // gives x = 19, with the same inset of 9 from the top.
        QCOMPARE(dot.geometry(), QRect(36 - 9 - 8, 9, 8, 8));
        // Clicks on the dot have to reach the button under it.
        QVERIFY(dot.testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(dot.objectName(), QStringLiteral("invitation-dot"));

        auto popup = showInvitations(rig.home, rig.calendar.get());
        drainEvents();
        list = named(rig.topCard(), QStringLiteral("invitations"));
        auto* card = named<InviteCard>(list, QStringLiteral("invitation-") + invitation);
        QVERIFY(card);
        QCOMPARE(card->inputs().headline, QStringLiteral("Margaret Hamilton"));  // one account: no address
        QVERIFY(!named(list, QStringLiteral("invitations-empty")));

        QTest::mouseClick(card->button(RsvpStatus::accepted), Qt::LeftButton);
        drainEvents();
        // The card leaves the list and the dot hides before the server has stored the answer,
        // which is polled only afterwards.
        QVERIFY(named(list, QStringLiteral("invitations-empty")));
        QVERIFY(dot.isHidden());
        QTRY_COMPARE(rig.status(invitation), QStringLiteral("accepted"));
        QTRY_COMPARE(rig.toastText(), QStringLiteral("Going: Guidance review"));
        rig.pressToastAction();
        QTRY_COMPARE(rig.status(invitation), QStringLiteral("needsAction"));
        // Undo has to bring back three things: the server's status, the card in the list that is
        // still open, and the dot.
        QTRY_VERIFY(named<InviteCard>(list, QStringLiteral("invitation-") + invitation));
        QVERIFY(!dot.isHidden());
        QVERIFY(rig.navigator->pop());
        drainEvents();
        waitTask(std::move(popup));
    }

    void render_data()
    {
        QTest::addColumn<QString>("palette");
        // One row for each known palette, so a palette added to the list is rendered without a
        // change here.
        for (const auto* p : mailPalettes())
            QTest::newRow(qPrintable(p->id)) << p->id;
    }
    void render()
    {
        const QString dir = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
        // The images are for looking at: the test only checks that they could be saved, so it is
        // skipped unless a folder is named.
        if (dir.isEmpty())
            QSKIP("set MIRL_WIDGET_RENDER_DIR to render the cards");
        QFETCH(QString, palette);
        QDir().mkpath(dir);
        // Both the mail palette and the application palette are set before the rig exists, so its
        // widgets are built in the right colours.
        mailPalette().setValue(mailPaletteById(palette));
        qApp->setPalette(buildMailTheme().palette);
        // Puts the palette id first, so the rows do not overwrite each other's images: "details"
        // becomes "<palette>-event-details.png".
        const auto out = [&](const QString& name) { return dir + u'/' + palette + QStringLiteral("-event-") + name + ".png"; };

        EventRig rig;
        FakeCalendarSamples samples = rig.samples();
        const QString review = samples.designReview();
        const QString invitation = samples.invitation();
        rig.loadWeek();
        auto details = showEventDetails(rig.home, rig.calendar.get(), *rig.event(review));
        drainEvents();
        QVERIFY(rig.window.grab().save(out("details")));
        rig.type(Qt::Key_Escape);
        waitTask(std::move(details));

        auto popup = showInvitations(rig.home, rig.calendar.get());
        drainEvents();
        QVERIFY(rig.window.grab().save(out("invitations")));
        rig.type(Qt::Key_Escape);
        waitTask(std::move(popup));

        MailMessagePtr message;
        const MailThreadPtr thread = invitationThread(rig, &message);
        auto* panel = new InviteMessagePanel(thread, message, EventRig::me, rig.calendar.get(), rig.home);
        panel->resize(520, 200);
        panel->show();
        drainEvents();
        QVERIFY(panel->grab().save(out("card")));
        QTRY_VERIFY(panel->card()->button(RsvpStatus::accepted)->isEnabled());
        QTest::mouseClick(panel->card()->button(RsvpStatus::accepted), Qt::LeftButton);
        QTRY_VERIFY(panel->card()->button(RsvpStatus::accepted)->chosen());
        // As narrow as a host may make it.
        panel->resize(panel->card()->minimumSizeHint().width(), 200);
        drainEvents();
        QVERIFY(panel->grab().save(out("card-accepted")));
        // Sets the first palette again, so that what runs next does not depend on the row rendered
        // last.
        mailPalette().setValue(mailPaletteById(mailPalettes().first()->id));
        qApp->setPalette(buildMailTheme().palette);
    }
};

QTEST_MAIN(TestEventDetails)
#include "tst_event_details.moc"
