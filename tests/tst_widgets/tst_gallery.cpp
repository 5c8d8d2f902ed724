// Renders every shared component in each palette to PNG files for a visual
// check. Runs only when MIRL_WIDGET_RENDER_DIR names an output folder.
#include "widgets/account_avatar.h"
#include "widgets/account_badged.h"
#include "widgets/adaptive_sheet.h"
#include "widgets/all_accounts_avatar.h"
#include "widgets/brand_verified_check.h"
#include "widgets/mirl_mark.h"
#include "widgets/navigator.h"
#include "widgets/popup_card.h"
#include "widgets/sender_avatar.h"
#include "widgets/sender_images.h"
#include "widgets/toast_host.h"
#include "widgets/triage_icon.h"
#include "widgets/write_email_icon.h"

#include "models/mail_models.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"

#include "manual_clock.h"
#include "test_async.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QtTest>

namespace {

class GalleryImages : public SenderImageProvider
{
public:
    std::optional<SenderLogo> logoFor(const QString& key) const override
    {
        if (key != QStringLiteral("news@brand.com"))
            return std::nullopt;
        auto picture = std::make_shared<QPicture>();
        // The painter records its commands into the QPicture. It has to end before the picture is
        // handed out, because the recording is complete only then.
        QPainter p(picture.get());
        p.fillRect(QRectF(0, 0, 20, 20), QColor(0x22, 0x22, 0x22));
        p.setBrush(QColor(0xff, 0xc1, 0x07));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(5, 5, 10, 10));
        p.end();
        return SenderLogo{picture, QSizeF(20, 20), true};
    }
};

// Returns a filled page with rows 0 to 11. It has no parent, so whoever receives it must take
// ownership; the labels belong to it through the layout.
QWidget* page(const QString& text)
{
    auto* w = new QWidget;
    w->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(w);
    for (int i = 0; i < 12; ++i)
        layout->addWidget(new QLabel(text + QStringLiteral(" row ") + QString::number(i)));
    return w;
}

QWidget* sheetContent()
{
    auto* w = new QWidget;
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* title = new QLabel(QStringLiteral("Accounts"));
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 600;"));
    layout->addWidget(title);
    for (int i = 0; i < 20; ++i)
        layout->addWidget(new QLabel(QStringLiteral("A line of the sheet number %1").arg(i)));
    return w;
}

}  // namespace

class TstGallery : public QObject
{
    Q_OBJECT

private slots:
    void render_data();
    void render();
};

// Makes one row per palette, tagged with its id, so render() runs once for each and a failure
// names the palette.
void TstGallery::render_data()
{
    QTest::addColumn<QString>("palette");
    for (const auto* p : mailPalettes())
        QTest::newRow(qPrintable(p->id)) << p->id;
}

void TstGallery::render()
{
    // Read before anything else, so a skipped run leaves the palette and the application
    // untouched.
    const QString dir = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
    if (dir.isEmpty())
        QSKIP("set MIRL_WIDGET_RENDER_DIR to render the gallery");
    QFETCH(QString, palette);
    QDir().mkpath(dir);
    // buildMailTheme() takes no argument, so the current palette has to be chosen before it is
    // called.
    mailPalette().setValue(mailPaletteById(palette));
    const MailTheme theme = buildMailTheme();
    qApp->setPalette(theme.palette);
    // The palette id leads the file name, so that rows do not overwrite each other: palette
    // mirl-dark and name popup-card give mirl-dark-popup-card.png in the folder.
    const auto out = [&](const QString& name) { return dir + QLatin1Char('/') + palette + QLatin1Char('-') + name + QStringLiteral(".png"); };

    // Nothing advances this clock, so no toast runs out of time before its picture is taken.
    ManualClock clock;
    QWidget window;
    window.resize(900, 640);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* nav = new Navigator;
    layout->addWidget(nav);
    ToastHost toasts(&window, clock);
    nav->push(page(QStringLiteral("Inbox")));
    window.show();
    drainEvents();

    auto sheet = showAdaptiveSheet(&window, sheetContent());
    toasts.showSnackBar(mailSnackBar(QStringLiteral("Archived"), SnackBarAction{QStringLiteral("Undo"), [] {}}));
    drainEvents();
    QVERIFY(window.grab().save(out(QStringLiteral("sheet-toast"))));
    // Popping the route ends the sheet's task. Waiting for it makes sure this sheet has finished
    // before the next one opens.
    nav->pop();
    waitTask(std::move(sheet));

    auto recessed = showAdaptiveSheet(&window, sheetContent(), AdaptiveSheetOptions{true, false});
    // With the clock standing still, the earlier toast would stay up and the long one would only
    // wait in the queue, missing from the picture.
    toasts.clearSnackBars();
    toasts.showSnackBar(mailSnackBar(QStringLiteral("Searching everywhere is not part of Mirl Mail yet, and this message wraps onto a second line")));
    drainEvents();
    QVERIFY(window.grab().save(out(QStringLiteral("recessed-longtoast"))));
    nav->pop();
    waitTask(std::move(recessed));

    auto* cardChild = new QLabel(QStringLiteral("A popup card with a border"));
    cardChild->setMinimumSize(300, 120);
    cardChild->setAlignment(Qt::AlignCenter);
    auto card = showPopupCard(&window, new PopupCard(cardChild, 16, Qt::AlignTop | Qt::AlignHCenter));
    drainEvents();
    QVERIFY(window.grab().save(out(QStringLiteral("popup-card"))));
    nav->pop();
    waitTask(std::move(card));

    GalleryImages images;
    setSenderImages(&images);
    QWidget strip;
    strip.setAutoFillBackground(true);
    auto* row = new QHBoxLayout(&strip);
    row->setSpacing(16);
    MailAccount account;
    account.id = account.email = QStringLiteral("ann@work.org");
    account.name = QStringLiteral("Ann Kay");
    account.initials = QStringLiteral("AK");
    account.accent = MailColors::peach().rgba();
    row->addWidget(new AccountAvatar(account, 40));
    row->addWidget(new AccountAvatar(account, 40, true));
    row->addWidget(new AllAccountsAvatar(40));
    // Only the name differs between these avatars: a leading space, a lower-case first letter and
    // an empty name are the edge cases to compare by eye.
    for (const auto* name : {"Ann", " Ann", "Bob", "zoe", ""})
        row->addWidget(new SenderAvatar(QString::fromUtf8(name), QStringLiteral("x@y.org"), false, 40));
    row->addWidget(new SenderAvatar(QStringLiteral("News"), QStringLiteral("news@brand.com"), true, 40));
    row->addWidget(new AccountBadged(BadgeAccount::from(account), 46,
                                     new SenderAvatar(QStringLiteral("Bob"), QStringLiteral("bob@x.org"), true, 46)));
    row->addWidget(new BrandVerifiedCheck(QStringLiteral("news@brand.com"), true, 16));
    row->addWidget(new TriageIcon(16));
    row->addWidget(new TriageIcon(48));
    row->addWidget(new WriteEmailIcon(24));
    row->addWidget(new WriteEmailIcon(48, MailColors::lavender()));
    auto* button = new QPushButton;
    button->setMinimumSize(40, 40);
    auto* inButton = new TriageIcon(16, std::nullopt, button);
    // Centres the icon by hand, as the button has no layout: (40 - 16) / 2 = 12 on both axes.
    inButton->move(12, 12);
    row->addWidget(button);
    row->addWidget(new MirlMark(54));
    row->addWidget(new MirlMark(68));
    strip.show();
    drainEvents();
    QVERIFY(strip.grab().save(out(QStringLiteral("avatars-icons"))));
    // The same strip at a pixel ratio of 2 (painted straight into a sharp image).
    QImage sharp(strip.size() * 2, QImage::Format_ARGB32_Premultiplied);
    // The image has twice the pixels each way, and the ratio keeps painting in the strip's own
    // coordinates. A strip 60 high fills 120 pixel rows.
    sharp.setDevicePixelRatio(2);
    // A new QImage holds undefined pixels, so it is filled before the strip is painted over it.
    sharp.fill(MailColors::background());
    strip.render(&sharp);
    QVERIFY(sharp.save(out(QStringLiteral("avatars-icons-2x"))));
    // The provider is a local object registered by address, so it is unregistered before it goes
    // out of scope.
    setSenderImages(nullptr);
}

// Lets a runner create the tests without seeing the class. The caller owns the object.
QObject* newGalleryTests()
{
    return new TstGallery;
}

#include "tst_gallery.moc"
