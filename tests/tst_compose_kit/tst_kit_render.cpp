// Renders the compose controls in each palette to PNG files for a visual
// check. Runs only when MIRL_WIDGET_RENDER_DIR names an output folder.
#include "compose/attachment_drop_target.h"
#include "compose/compose_attachment_tile.h"
#include "compose/draft_status.h"
#include "compose/recipient_chip.h"
#include "compose/send_later_sheet.h"
#include "compose/split_send_button.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"
#include "widgets/adaptive_sheet_frame.h"

#include "kit_rig.h"

#include <QBuffer>
#include <QDir>
#include <QDragEnterEvent>
#include <QLinearGradient>
#include <QMimeData>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextEdit>

namespace {

// Builds the image for the tile entirely in memory, so the rendering needs no file on disk. The
// gradient fills the whole rectangle, which matters because a new QImage of this size starts with
// undefined pixels.
QByteArray photo()
{
    QImage image(400, 260, QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 400, 260);
    g.setColorAt(0, QColor("#2b6cb0"));
    g.setColorAt(1, QColor("#f6ad55"));
    p.fillRect(image.rect(), g);
    // Painting ends here so that the image is complete before it is encoded.
    p.end();
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    image.save(&b, "PNG");
    return bytes;
}

// Gives each picture a background in the current palette. A plain child widget does not paint its
// Window colour by itself, hence the auto-fill. The colour is read once, at the call, so the mail
// palette must be chosen before this runs. With a null parent the page is a top-level widget that
// the caller deletes.
QWidget* page(QWidget* parent)
{
    auto* w = new QWidget(parent);
    w->setAutoFillBackground(true);
    QPalette colours = w->palette();
    colours.setColor(QPalette::Window, MailColors::surface());
    w->setPalette(colours);
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(36, 16, 36, 16);
    return w;
}

}  // namespace

class TstKitRender : public QObject
{
    Q_OBJECT

private slots:
    void render_data();
    void render();
};

// Makes one row per palette and carries only the id. render() looks the palette up again from that
// id and also uses it in the file names.
void TstKitRender::render_data()
{
    QTest::addColumn<QString>("palette");
    for (const auto* p : mailPalettes())
        QTest::newRow(qPrintable(p->id)) << p->id;
}

// Draws four scenes with one palette and saves each to its own PNG. Events are drained before each
// grab so that layout and queued updates have settled.
void TstKitRender::render()
{
    const QString dir = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
    if (dir.isEmpty())
        QSKIP("set MIRL_WIDGET_RENDER_DIR to render the compose controls");
    QFETCH(QString, palette);
    QDir().mkpath(dir);
    // The palette is selected first because buildMailTheme() takes no argument to say which one to
    // use, and the widgets below pick their colours after that.
    mailPalette().setValue(mailPaletteById(palette));
    const MailTheme theme = buildMailTheme();
    qApp->setPalette(theme.palette);
    // With the folder "/out" and a palette id "dusk", the name "recipients" gives
    // "/out/dusk-compose-recipients.png", so palettes do not overwrite each other.
    const auto out = [&](const QString& name) { return dir + u'/' + palette + QStringLiteral("-compose-") + name + ".png"; };

    KitWindow w(QSize(940, 760));
    QWidget* recipients = page(w.home);
    w.homeLayout->setContentsMargins(0, 0, 0, 0);
    w.homeLayout->addWidget(recipients);
    const QList<MailContact> contacts{{"Anna Berg", "anna@berg.example", {}}, {"", "andy@home.example", {}},
                                      {"Joanna Lee", "jl@lee.example", {}}};
    RecipientRig rig(recipients, contacts,
                     {"Bob Stone <bob@stone.example>, carol@corp.example, A very long display name indeed <long@x.io>",
                      "", ""});
    w.window.show();
    drainEvents();
    rig.fields[1]->input()->setFocus();
    // All three contacts match "an": Anna and andy at the start of a word, Joanna inside one. Row
    // 1, set below, is therefore andy, the contact without a name.
    QTest::keyClicks(rig.fields[1]->input(), "an");
    rig.highlighted = 1;
    rig.refresh();
    drainEvents();
    QVERIFY(recipients->grab().save(out("recipients")));

    // Compact lines and the problem panel.
    QWidget* compact = page(nullptr);
    compact->resize(600, 260);
    // The field keeps working on this line through a pointer. The line must outlive it, which
    // holds because the page is deleted before the function ends.
    RecipientLine guests(QStringLiteral("Anna Berg <anna@berg.example>, bob@stone.example"));
    RecipientFieldOptions o;
    o.label = QStringLiteral("Guests");
    o.compact = true;
    o.hint = QStringLiteral("Add guests");
    compact->layout()->addWidget(new RecipientField(&guests, o));
    auto* problem = new ContactSuggestions([](MailContact) {});
    // No contacts, not loading and an error text: this combination shows the problem message. The
    // panel below has the loading flag set and no error, which shows the loading state.
    problem->setInputs({{}, 0, false, QStringLiteral("People API has not been used")});
    compact->layout()->addWidget(problem);
    auto* loading = new ContactSuggestions([](MailContact) {});
    loading->setInputs({{}, 0, true, std::nullopt});
    compact->layout()->addWidget(loading);
    compact->show();
    drainEvents();
    QVERIFY(compact->grab().save(out("recipients-compact")));
    delete compact;

    // Attachment tiles and the drop overlay.
    QWidget* strip = page(nullptr);
    strip->resize(900, 260);
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(8);
    tiles->addWidget(new ComposeAttachmentTile({"beach.png", "image/png", photo(), std::nullopt}, [] {}));
    tiles->addWidget(new ComposeAttachmentTile({"Quarterly report with a very long name.pdf", "application/pdf",
                                                "x", std::nullopt},
                                               [] {}));
    tiles->addWidget(new ComposeAttachmentTile({"notes.txt", "text/plain", "x", std::nullopt}, {}));
    tiles->addStretch();
    // The cast is needed because QLayout has no addLayout(); that belongs to the box layouts.
    qobject_cast<QVBoxLayout*>(strip->layout())->addLayout(tiles);
    auto* body = new QTextEdit;
    body->setPlainText(QStringLiteral("Say hello"));
    auto* target = new AttachmentDropTarget(body, [](AttachmentRead) {}, [] { return qint64(0); });
    target->setMinimumHeight(160);
    strip->layout()->addWidget(target);
    strip->show();
    drainEvents();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/x.pdf"))});
    // The event stores only a pointer to the mime data, so the data must stay alive while it is
    // delivered. It goes to the viewport, where a text edit receives its drags. No leave or drop
    // follows, so the overlay is still up for the grab.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(body->viewport(), &enter);
    drainEvents();
    QVERIFY(strip->grab().save(out("attachments")));
    delete strip;

    // Send controls.
    QWidget* controls = page(nullptr);
    controls->resize(520, 200);
    controls->layout()->addWidget(new SplitSendButton({"a", "b", false, [] {}, [] {}}));
    controls->layout()->addWidget(new SplitSendButton({"a", "b", false, {}, {}}));
    controls->layout()->addWidget(new SplitSendButton({"a", "b", true, {}, {}}));
    // Without an alignment the column would stretch each button over the full width of the page.
    for (QWidget* b : controls->findChildren<SplitSendButton*>())
        controls->layout()->setAlignment(b, Qt::AlignLeft);
    auto* failed = new DraftStatus(nullptr);
    failed->setText(DraftStatus::textFor(DraftSaveState::failed));
    QPalette red = failed->palette();
    red.setColor(QPalette::WindowText, DraftStatus::colorFor(DraftSaveState::failed));
    failed->setPalette(red);
    controls->layout()->addWidget(failed);
    auto* saved = new DraftStatus(nullptr);
    saved->setText(DraftStatus::textFor(DraftSaveState::saved));
    controls->layout()->addWidget(saved);
    controls->show();
    drainEvents();
    QVERIFY(controls->grab().save(out("send-controls")));
    delete controls;

    // The send-later sheet as the window shows it.
    w.clock.setNow(Timestamp::local(2026, 1, 6, 22, 30));
    std::optional<QCoro::Task<std::optional<Timestamp>>> task;
    // The task is held, not awaited: waiting for an answer here would block, as nobody picks a
    // time.
    task.emplace(showSendLaterPicker(w.home, &w.clock));
    drainEvents();
    QVERIFY(w.topCard());
    QVERIFY(w.window.grab().save(out("send-later")));
    // Closing the sheet and draining lets the picker finish while the window and its clock still
    // exist.
    w.navigator->pop();
    drainEvents();
}

// The class is visible only in this source file, so this function is how a runner gets an
// instance. The object has no parent and belongs to the caller.
QObject* newKitRenderTests()
{
    return new TstKitRender;
}

#include "tst_kit_render.moc"
