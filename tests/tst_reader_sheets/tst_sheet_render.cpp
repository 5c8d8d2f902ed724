// Renders the reader's sheets in each palette to PNG files for a visual
// check. Runs only when MIRL_WIDGET_RENDER_DIR names an output folder.
#include "reader/attachments/attachment_body.h"
#include "reader/attachments/attachment_strip.h"
#include "reader/attachments/attachment_viewer.h"
#include "reader/attachments/attachment_viewer_env.h"
#include "reader/mail_fact_bar.h"
#include "reader/reminder_picker.h"
#include "reader/unsubscribe_pane.h"
#include "platform/app_exception.h"
#include "platform/async.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"

#include "fake_launcher.h"
#include "sheets_rig.h"

#include <QBuffer>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPromise>
#include <QCoroFuture>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QWebEngineView>
#include <QtTest>

namespace {

// Builds a stand-alone page of 14 labelled rows to fill the home area behind the sheets. It has no
// parent yet; render() hands it over by adding it to the home layout, which then owns it. Filling
// its own background makes it paint the current palette's window color.
QWidget* inboxPage()
{
    auto* w = new QWidget;
    w->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(w);
    for (int i = 0; i < 14; ++i)
        layout->addWidget(new QLabel(QStringLiteral("Inbox row %1 — a message you have not read yet").arg(i)));
    return w;
}

// The thread carries everything one-click needs, namely an https address, the exact post value and
// a verified DKIM flag, plus an https page. render() runs both webPage and oneClick on it, so
// dropping one of these fields would change the pictures.
MailThreadPtr newsThread()
{
    auto message = std::make_shared<MailMessage>(QStringLiteral("The Weekly Garden Newsletter of Northern Europe"),
                                                 QStringLiteral("news@garden.example"), QStringLiteral("me"),
                                                 QStringLiteral("9:00 AM"), QStringLiteral("hi"));
    auto thread = std::make_shared<MailThread>(QStringLiteral("t1"), message->sender, message->senderEmail,
                                               QStringLiteral("Spring"), QString(), QString(), QStringLiteral("9:00 AM"),
                                               QList<MailMessagePtr>{message});
    MailUnsubscribeInfo info;
    info.oneClickUrl = QStringLiteral("https://list.garden.example/u/1");
    info.oneClickPost = QStringLiteral("List-Unsubscribe=One-Click");
    info.webUrl = QStringLiteral("https://garden.example/prefs");
    info.dkimVerified = true;
    thread->unsubscribe = info;
    return thread;
}

// Draws into an image and encodes it as PNG in memory, so the test needs no picture file. The
// gradient must cover the whole rectangle, since a new QImage starts with undefined pixels.
QByteArray photo()
{
    QImage image(640, 400, QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 640, 400);
    g.setColorAt(0, QColor("#2b6cb0"));
    g.setColorAt(1, QColor("#f6ad55"));
    p.fillRect(image.rect(), g);
    p.setBrush(QColor("#fefcbf"));
    p.drawEllipse(QPointF(480, 110), 50, 50);
    // The painter has to be finished before the image is saved.
    p.end();
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    image.save(&b, "PNG");
    return bytes;
}

// Suspends for good: the promise lives in the coroutine frame and nothing finishes it. This keeps
// an unsubscribe run in progress long enough to be drawn.
QCoro::Task<> never()
{
    QPromise<void> gate;
    gate.start();
    QFuture<void> f = gate.future();
    co_await f;
}

}  // namespace

// Qt Test calls render() once for each row that render_data() adds, so every palette gets its own
// set of files.
class TstSheetRender : public QObject
{
    Q_OBJECT

private slots:
    void render_data();
    void render();
};

// The palette id serves as row name, as test value and, in render(), as part of the file names.
void TstSheetRender::render_data()
{
    QTest::addColumn<QString>("palette");
    for (const auto* p : mailPalettes())
        QTest::newRow(qPrintable(p->id)) << p->id;
}

void TstSheetRender::render()
{
    const QString dir = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
    if (dir.isEmpty())
        QSKIP("set MIRL_WIDGET_RENDER_DIR to render the sheets");
    QFETCH(QString, palette);
    QDir().mkpath(dir);
    // buildMailTheme() takes no palette argument, so the choice is stored in mailPalette() before
    // the theme is built.
    mailPalette().setValue(mailPaletteById(palette));
    const MailTheme theme = buildMailTheme();
    qApp->setPalette(theme.palette);
    // With dir /tmp/shots and a palette id of dark, out("reminder") gives
    // /tmp/shots/dark-sheets-reminder.png.
    const auto out = [&](const QString& name) { return dir + u'/' + palette + QStringLiteral("-sheets-") + name + ".png"; };

    // Declared before the window, so the folder is removed only after the window and its widgets
    // are gone.
    QTemporaryDir tmp;
    setAttachmentViewerEnvironment({AppPaths::under(tmp.path()), std::make_shared<FakeLauncher>()});
    SheetsWindow w(QSize(1000, 720));
    w.home->setLayout(new QVBoxLayout);
    w.home->layout()->addWidget(inboxPage());

    // Unsubscribe pane: focused first action, then a failure.
    const MailThreadPtr thread = newsThread();
    bool fail = false;
    // The lambda is not a coroutine itself: with fail set it throws during the call, otherwise it
    // hands back the endless task. It holds fail by reference, so flipping the flag below changes
    // what the pane's next run does.
    UnsubscribePerform perform = [&fail](MailUnsubscribeMethod) -> QCoro::Task<> {
        if (fail)
            throw AppException(QStringLiteral("Could not open the unsubscribe page."));
        return never();
    };
    auto pane = showUnsubscribePane(w.home, thread, perform);
    drainEvents();
    QVERIFY(w.window.grab().save(out("unsubscribe")));
    fail = true;
    auto* paneWidget = w.topCard()->findChild<UnsubscribePane*>();
    // This run ends by itself because the operation throws, so it can be waited on. The pane stays
    // open and shows the message.
    waitTask(paneWidget->execute(MailUnsubscribeMethod::webPage));
    drainEvents();
    QVERIFY(w.window.grab().save(out("unsubscribe-error")));
    fail = false;
    // This run never ends, so it is started without waiting; a wait here would not return
    // normally.
    fireAndForget(paneWidget->execute(MailUnsubscribeMethod::oneClick), "render");
    drainEvents();
    QVERIFY(w.topCard()->grab().save(out("unsubscribe-running")));
    // Popping the sheet settles the task from showUnsubscribePane() even though the operation is
    // still pending.
    w.navigator->pop();
    waitTask(std::move(pane));

    auto blockOnly = showUnsubscribePane(w.home, thread, perform, true);
    drainEvents();
    QVERIFY(w.topCard()->grab().save(out("unsubscribe-block-only")));
    w.navigator->pop();
    waitTask(std::move(blockOnly));

    // Reminder picker and its date and time cards.
    w.clock.setNow(Timestamp::local(2026, 1, 6, 14, 10));
    auto reminder = showReminderPicker(w.home, &w.clock);
    drainEvents();
    QVERIFY(w.window.grab().save(out("reminder")));
    auto* sheet = w.topCard()->findChild<ReminderSheet*>();
    // The fourth choice opens the date card on top of the picker, which is why two pops follow:
    // the first removes the date card, the second the picker, and only then is the reminder task
    // waited on.
    QTest::mouseClick(sheet->choices()[3], Qt::LeftButton);
    drainEvents();
    QVERIFY(w.window.grab().save(out("reminder-date")));
    w.navigator->pop();
    drainEvents();
    w.navigator->pop();
    waitTask(std::move(reminder));
    auto time = showTimePicker(w.home, QTime(9, 0));
    drainEvents();
    QVERIFY(w.topCard()->grab().save(out("reminder-time")));
    w.navigator->pop();
    waitTask(std::move(time));

    // Fact bars on the reader's background.
    QWidget facts;
    facts.setAutoFillBackground(true);
    // The window color is replaced by the reader's background, and this palette is used again for
    // the phone and tile widgets below.
    QPalette bg = facts.palette();
    bg.setColor(QPalette::Window, MailColors::background());
    facts.setPalette(bg);
    auto* column = new QVBoxLayout(&facts);
    MailFact parcel{MailFactKind::package, "Out for delivery", "UPS · Arrives today by 8 PM",
                    QUrl("https://track.example"), "Track package", "1Z999AA10123456784XY", "Tracking number"};
    MailFact flight{MailFactKind::flight, "Berlin → Lisbon", "Fri, Mar 6 · 7:05 AM · Seat 14C",
                    QUrl("https://air.example"), "Check in now and choose your seat", "QX7K2P", "Confirmation"};
    // The empty detail, code and code label show how a bar looks with only a title and a link.
    MailFact receipt{MailFactKind::receipt, "€42.90 at Corner Books", "", QUrl("https://shop.example"), "View receipt", "", ""};
    column->addWidget(new MailFactBar(parcel));
    column->addWidget(new MailFactBar(flight));
    column->addWidget(new MailFactBar(receipt));
    facts.resize(680, facts.sizeHint().height());
    facts.show();
    drainEvents();
    QVERIFY(facts.grab().save(out("fact-bars")));
    QWidget phone;
    phone.setAutoFillBackground(true);
    phone.setPalette(bg);
    auto* phoneColumn = new QVBoxLayout(&phone);
    phoneColumn->addWidget(new MailFactBar(parcel, true));
    // A narrow 380 pixel widget, with the bar's second argument set, against 680 pixels for the
    // column above.
    phone.resize(380, phone.sizeHint().height());
    phone.show();
    drainEvents();
    QVERIFY(phone.grab().save(out("fact-bar-phone")));

    // Attachment viewer: a photo, a text file, an SVG and a file without preview.
    MailAttachment pic{"a1", "m", "holiday-photo.png", "image/png", 0, {}, {},
                       QString::fromLatin1(photo().toBase64(QByteArray::Base64UrlEncoding))};
    // The text and the SVG use the standard base64 alphabet, while the photo and the PDF use the
    // URL-safe one, so both forms pass through the viewer.
    MailAttachment text{"a2", "m", "notes.txt", "text/plain", 0, {}, {},
                        QString::fromLatin1(QByteArray("Shopping list\n- apples\n- bread\n").toBase64())};
    MailAttachment svg{"a3", "m", "logo.svg", "image/svg+xml", 0, {}, {},
                       QString::fromLatin1(QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='120' height='60'>"
                                                      "<circle cx='30' cy='30' r='25' fill='#e53e3e'/>"
                                                      "<rect x='65' y='8' width='48' height='44' fill='#3182ce'/></svg>")
                                               .toBase64())};
    MailAttachment zip{"a4", "m", "archive.zip", "application/zip", 0, {}, {}, QStringLiteral("UEsDBA")};
    // The tile row under a message.
    QWidget tiles;
    tiles.setAutoFillBackground(true);
    tiles.setPalette(bg);
    auto* tilesColumn = new QVBoxLayout(&tiles);
    MailAttachment song{"a6", "m", "a-very-long-recording-name-from-the-band.mp3", "audio/mpeg", 0, {}, {}, {}};
    MailAttachment report{"a7", "m", "report.pdf", "application/pdf", 0, {}, {}, {}};
    auto* strip = new AttachmentStrip({pic, report, zip, song, svg}, nullptr);
    tilesColumn->addWidget(strip);
    // The strip's height depends on its width. Of the 700 pixels, 20 are left for the side
    // margins, and 24 are added for those above and below.
    tiles.resize(700, strip->heightForWidth(680) + 24);
    tiles.show();
    // The photo is first in the list, so its tile is at index 0. Its thumbnail may arrive late,
    // and the macro keeps processing events until it does.
    QTRY_VERIFY(strip->tiles()[0]->showsThumbnail());
    drainEvents();
    QVERIFY(tiles.grab().save(out("attachment-strip")));

    auto viewer = showAttachmentViewer(w.home, {pic, text, svg, zip}, nullptr, 0);
    drainEvents();
    auto* v = qobject_cast<AttachmentViewer*>(w.topCard());
    QTRY_VERIFY(v->body()->state() != AttachmentBody::State::loading);
    QVERIFY(w.window.grab().save(out("viewer-image")));
    // The names follow the attachment order after the photo: each move(1) steps to the text, the
    // SVG, then the zip. The wait accepts any state but loading, because the zip ends without a
    // preview.
    for (const char* name : {"viewer-text", "viewer-svg", "viewer-none"}) {
        v->move(1);
        QTRY_VERIFY(v->body()->state() != AttachmentBody::State::loading);
        drainEvents();
        QVERIFY(w.window.grab().save(out(QString::fromLatin1(name))));
    }
    w.navigator->pop();
    waitTask(std::move(viewer));

    // A PDF in the locked-down web view (scripts off).
    QFile pdfFile(QStringLiteral(MIRL_FIXTURES_DIR) + "/reader_sheets/one-page.pdf");
    QVERIFY(pdfFile.open(QIODevice::ReadOnly));
    MailAttachment pdf{"a5", "m", "one-page.pdf", "application/pdf", 0, {}, {},
                       QString::fromLatin1(pdfFile.readAll().toBase64(QByteArray::Base64UrlEncoding))};
    viewer = showAttachmentViewer(w.home, {pdf}, nullptr, 0);
    drainEvents();
    v = qobject_cast<AttachmentViewer*>(w.topCard());
    // The web view may appear only after some events, and the spy needs an existing object. The
    // spy records only signals sent after it is connected, so it is attached at once.
    QTRY_VERIFY(v->body()->webView());
    QSignalSpy loaded(v->body()->webView(), &QWebEngineView::loadFinished);
    QVERIFY(loaded.wait(30000));
    // The PDF viewer draws its page a while after the load (headless runs may show only its backdrop).
    const auto pageShown = [&] {
        const QImage shot = w.window.grab().toImage();
        // Walks down the middle column from y = 60 in steps of 4 (60, 64, 68 and so on) until it
        // meets a pure white pixel, taken as the page. The outcome only shortens the wait; the
        // picture is saved either way.
        for (int y = 60; y < shot.height(); y += 4) {
            if (shot.pixelColor(shot.width() / 2, y) == Qt::white)
                return true;
        }
        return false;
    };
    (void)QTest::qWaitFor(pageShown, 3000);
    QVERIFY(w.window.grab().save(out("viewer-pdf")));

    // The question opens on top of the PDF viewer. Dismissing it must count as a no, and the next
    // pop then closes the viewer itself.
    auto confirm = confirmOpenExecutable(w.home, QStringLiteral("install-tools.sh"));
    drainEvents();
    QVERIFY(w.window.grab().save(out("viewer-confirm")));
    w.navigator->pop();
    QCOMPARE(waitTask(std::move(confirm)), false);
    w.navigator->pop();
    waitTask(std::move(viewer));
}

// Returns the object as a plain QObject without a parent, so a caller can run these tests without
// seeing the class, which is defined only in this source file.
QObject* newSheetRenderTests()
{
    return new TstSheetRender;
}

#include "tst_sheet_render.moc"
