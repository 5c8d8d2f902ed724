/*
 * Checks the small mail widgets and the plain functions behind them: shortcut text, initials and
 * badge letters, avatars, the verified tick and the drawn icons. The widgets are not put on
 * screen; render() paints one into a transparent image and single pixels are compared with
 * expected colours, so the coordinates depend on each widget's exact size. Pictures come from
 * m_images, which a test registers with setSenderImages() before it builds the widgets that need
 * it, and cleanup() unregisters and empties it afterwards. Functions ending in _data supply the
 * rows for the test of the same name.
 */
#include "widgets/account_avatar.h"
#include "widgets/account_badged.h"
#include "widgets/all_accounts_avatar.h"
#include "widgets/avatar_painting.h"
#include "widgets/brand_verified_check.h"
#include "widgets/mirl_mark.h"
#include "widgets/sender_avatar.h"
#include "widgets/sender_images.h"
#include "widgets/tavrin_shortcuts.h"
#include "widgets/triage_icon.h"
#include "widgets/write_email_icon.h"

#include "models/mail_models.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"

#include <QPainter>
#include <QPushButton>
#include <QtTest>

#include <map>

namespace {

// Pictures the tests hand out by address.
class FakeSenderImages : public SenderImageProvider
{
public:
    // A null image stands for a photo that has not loaded yet. The requested size is recorded but
    // not applied, so a stored image comes back at its own size.
    QImage photo(const QString& url, int pixels) const override
    {
        lastPixels = pixels;
        return loaded.count(url) ? loaded.at(url) : QImage();
    }
    // No value means the sender has no contact photo at all. That differs from an address whose
    // image is still absent from loaded: the first lets an avatar fall back to the logo, the
    // second keeps it on the initial.
    std::optional<QString> contactPhotoUrl(const QString& key) const override
    {
        return contacts.count(key) ? std::optional<QString>(contacts.at(key)) : std::nullopt;
    }
    std::optional<SenderLogo> logoFor(const QString& key) const override
    {
        return logos.count(key) ? std::optional<SenderLogo>(logos.at(key)) : std::nullopt;
    }
    // Editing the maps tells nobody. A test calls this afterwards so that widgets listening to
    // changed() look again.
    void notify() { emit changed(); }

    std::map<QString, QImage> loaded;
    std::map<QString, QString> contacts;
    std::map<QString, SenderLogo> logos;
    // Mutable because photo() is const yet has to note the size it was asked for.
    mutable int lastPixels = 0;
};

SenderLogo makeLogo(bool verified)
{
    auto picture = std::make_shared<QPicture>();
    QPainter p(picture.get());
    p.fillRect(QRectF(0, 0, 10, 10), Qt::red);
    // Ending the painter completes the recording, so it must happen before the picture is handed
    // out.
    p.end();
    return {picture, QSizeF(10, 10), verified};
}

QImage solid(QColor c)
{
    QImage image(30, 30, QImage::Format_ARGB32);
    image.fill(c);
    return image;
}

// The widget alone, on a transparent image (no window background).
QImage render(QWidget& w)
{
    // Polishing normally happens when a widget is first shown, and these widgets are not.
    w.ensurePolished();
    QImage image(w.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Leaving out DrawWindowBackground keeps unpainted pixels at alpha 0, which the checks on
    // corners and gaps depend on.
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Compares channel by channel with an inclusive limit: at tolerance 3, a red of 100 matches 103
// but not 104. Alpha is ignored, so tests that care about transparency check it separately.
bool near(QColor a, QColor b, int tolerance = 3)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace

class TstComponents : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void platformKeys_data();
    void platformKeys();
    void shortcutTable();
    void readableUnderDarkensInSteps_data();
    void readableUnderDarkensInSteps();
    void senderInitials_data();
    void senderInitials();
    void accountBadgeLetter_data();
    void accountBadgeLetter();
    void senderAvatarPicksPicture();
    void verifiedCheck();
    void accountBadgedGeometry();
    void accountAvatarPaint();
    void allAccountsAvatarPaint();
    void triageIconColour();
    void iconsScaleWithSize();
    void mirlMarkRoundedAndSharp();

private:
    // Lives as long as the test object, while the widgets are locals of one test, so the
    // registered pointer outlasts every widget that may use it.
    FakeSenderImages m_images;
};

// QtTest calls this after each test function and after each data row. The provider and the palette
// are shared beyond this object, so they are put back here to keep one test's pictures and colours
// out of the next. The provider is unregistered before its maps are emptied.
void TstComponents::cleanup()
{
    setSenderImages(nullptr);
    m_images.loaded.clear();
    m_images.contacts.clear();
    m_images.logos.clear();
    mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-dark")));
}

// Covers both modifiers and plain text. Command and Control both become Ctrl, so a chord holding
// the two gives one Ctrl in either order, and a doubled Shift is written once. Arrows, ranges,
// "then" sequences and the empty string pass through unchanged.
void TstComponents::platformKeys_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("shown");
    // The key text doubles as the row's name, so a failure report shows which shortcut broke.
    const auto row = [](const char* keys, const char* shown) {
        QTest::newRow(keys) << QString::fromUtf8(keys) << QString::fromUtf8(shown);
    };
    row("⌘⇧A", "Ctrl+Shift+A");
    row("⌘K", "Ctrl+K");
    row("⇧J / ⇧K", "Shift+J / Shift+K");
    row("⌘1–9", "Ctrl+1–9");
    row("⌥1–9", "Alt+1–9");
    row("⌘⇧Enter", "Ctrl+Shift+Enter");
    row("⌘↑ / ⌘↓", "Ctrl+↑ / Ctrl+↓");
    row("⌘:smile", "Ctrl+:smile");
    row("⌘K → Shortcuts", "Ctrl+K → Shortcuts");
    row("⌘⌃Q", "Ctrl+Q");
    row("⌃⌘Q", "Ctrl+Q");
    row("⌘⇧⇧X", "Ctrl+Shift+X");
    row("↩", "Enter");
    row("G then L", "G then L");
    row("Esc", "Esc");
    row("/", "/");
    row("", "");
}

// The leading :: is needed because this slot has the same name as the free function and would hide
// it. On the two Apple targets the stored form must come back untouched.
void TstComponents::platformKeys()
{
    QFETCH(QString, keys);
    QFETCH(QString, shown);
    QCOMPARE(::platformKeys(keys, TargetPlatform::linuxDesktop), shown);
    QCOMPARE(::platformKeys(keys, TargetPlatform::windows), shown);
    QCOMPARE(::platformKeys(keys), shown);  // this system is not an Apple one
    QCOMPARE(::platformKeys(keys, TargetPlatform::macOS), keys);
    QCOMPARE(::platformKeys(keys, TargetPlatform::iOS), keys);
}

// Walks the table once, counting supported rows and building groups and counts side by side. The
// nine group sizes add up to the 105 rows, so adding or moving a shortcut means changing the
// totals, the group's count and possibly the numbered checks below.
void TstComponents::shortcutTable()
{
    const auto& rows = tavrinShortcuts();
    QCOMPARE(rows.size(), 105);
    int supported = 0;
    QStringList groups;
    QList<int> counts;
    for (const auto& r : rows) {
        supported += r.supported ? 1 : 0;
        if (groups.isEmpty() || groups.last() != r.group) {
            // A group name that turns up again after another group has started fails here, so each
            // group must be one unbroken run.
            QVERIFY2(!groups.contains(r.group), qPrintable(r.group));
            groups << r.group;
            counts << 0;
        }
        ++counts.last();
    }
    QCOMPARE(supported, 52);
    QCOMPARE(groups, QStringList({"Actions", "Conversations", "Messages", "Folders", "Labels", "Filters",
                                  "Navigation", "Compose", "Calendar"}));
    QCOMPARE(counts, QList<int>({9, 9, 8, 13, 6, 4, 17, 24, 15}));
    // Spot checks along the order, keys in their stored form.
    const auto check = [&](int number, const char* action, const char* keys, bool offered) {
        const auto& r = rows.at(number - 1);
        QCOMPARE(r.action, QString::fromUtf8(action));
        QCOMPARE(r.keys, QString::fromUtf8(keys));
        QCOMPARE(r.supported, offered);
    };
    check(1, "Command palette", "⌘K", true);
    check(6, "Add to selection", "⇧J / ⇧K", false);
    check(18, "Unsubscribe", "⌘U", true);
    check(27, "Go to Inbox / Important", "G then I", true);
    check(35, "Go to Snippets", "G then ;", false);
    check(50, "Move focus", "← → ↑ ↓", true);
    check(63, "Switch tabs", "⌘1–9", false);
    check(74, "Discard draft", "⌘⇧,", true);
    check(80, "Insert emoji", "⌘:smile", false);
    check(91, "Show day calendar in the sidebar", "0", true);
    check(105, "Delete event (in event)", "Del", true);
}

void TstComponents::readableUnderDarkensInSteps_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::newRow("light peach") << QColor(0xff, 0xd8, 0xbe);
    QTest::newRow("white") << QColor(Qt::white);
    QTest::newRow("already dark") << QColor(0x30, 0x30, 0x60);
    QTest::newRow("mint") << QColor(0xa6, 0xe3, 0xa1);
}

// Rebuilds the expected darkening independently and looks for the step that equals the answer. The
// result must reach a contrast of 3 against white and also be the lightest step that does, so a
// colour that is darker than necessary fails too.
void TstComponents::readableUnderDarkensInSteps()
{
    QFETCH(QColor, colour);
    const QColor white(Qt::white);
    const QColor got = avatar::readableUnder(colour);
    QVERIFY(avatar::contrastRatio(white, got) >= 3);
    // The first 5 % step that reads: the one before it did not.
    const auto darkened = [&](double t) {
        // Fades a channel towards black and cuts off the fraction. For light peach at step 1, 255,
        // 216 and 190 become 242.25, 205.2 and 180.5, giving 242, 205 and 180. Rounding
        // differently here would miss an exact match.
        const auto lerp = [t](int a) { return int(a + (0 - a) * t); };
        return QColor(lerp(colour.red()), lerp(colour.green()), lerp(colour.blue()));
    };
    int step = -1;
    for (int i = 0; i <= 20; ++i) {
        const QColor c = darkened(0.05 * i);
        if (c == got) {
            step = i;
            break;
        }
    }
    // Still -1 when no step matched, meaning the answer is not on the 5 % scale from the original
    // colour to black.
    QVERIFY(step >= 0);
    if (step > 0) {
        const QColor before = darkened(0.05 * (step - 1));
        QVERIFY(avatar::contrastRatio(white, before) < 3);
    } else {
        // Step 0 is the unchanged colour, allowed only if it was readable to begin with.
        QVERIFY(avatar::contrastRatio(white, colour) >= 3);
    }
    QCOMPARE(avatar::readableUnder(colour), got);  // cached answer is the same
}

// The colour index is the sum of the character codes modulo 5, taken from the name as given, while
// the letter ignores leading spaces. "Ann" sums to 285 and gives 0; " Ann" adds 32, and 317 gives
// 2. An empty name sums to 0.
void TstComponents::senderInitials_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("letter");
    QTest::addColumn<int>("colourIndex");
    QTest::newRow("Ann") << "Ann" << "A" << 0;
    QTest::newRow("space Ann") << " Ann" << "A" << 2;
    QTest::newRow("empty") << "" << "?" << 0;
    QTest::newRow("blank") << "   " << "?" << 1;  // 96 % 5
    QTest::newRow("lower") << "zoe" << "Z" << 4;  // 122 + 111 + 101 = 334
}

void TstComponents::senderInitials()
{
    QFETCH(QString, name);
    QFETCH(QString, letter);
    QFETCH(int, colourIndex);
    // The order matters: colourIndex points into this list, so it has to follow the order that
    // initialColour() picks from.
    const QColor colours[] = {MailColors::peach(), MailColors::blue(), MailColors::mint(), MailColors::lavender(),
                              MailColors::warning()};
    QCOMPARE(avatar::initialLetter(name), letter);
    QCOMPARE(avatar::initialColour(name), colours[colourIndex]);

    // The painted badge: the readable colour behind the letter.
    SenderAvatar w(name, QString(), true, 40);
    const QImage image = render(w);
    // The point (20, 3) lies inside the top of the 40 px circle and above the letter, so it shows
    // plain badge colour. The corner lies outside the circle and stays transparent.
    QVERIFY(near(image.pixelColor(20, 3), avatar::readableUnder(colours[colourIndex])));
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
}

// The letter comes from the part after the @, then from the name if that part is empty or blank,
// and is "?" when nothing is left. An address without an @ is used from its start, so "plain"
// gives P even though a name is set.
void TstComponents::accountBadgeLetter_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("letter");
    QTest::newRow("domain") << "ann@example.com" << "Ann" << "E";
    QTest::newRow("nothing after @") << "ann@" << "zed" << "Z";
    QTest::newRow("blank after @") << "ann@  " << " kim" << "K";
    QTest::newRow("no @") << "plain" << "Ann" << "P";
    QTest::newRow("nothing") << "" << "" << "?";
}

void TstComponents::accountBadgeLetter()
{
    QFETCH(QString, email);
    QFETCH(QString, name);
    QFETCH(QString, letter);
    MailAccount account;
    account.email = email;
    account.name = name;
    QCOMPARE(::accountBadgeLetter(account), letter);
}

// Order of choice: contact photo, then logo, then initial. Ann has both a photo address and a
// logo, which shows that a known but unloaded photo blocks the logo. The address is matched
// trimmed and in lower case, as her untidy spelling proves.
void TstComponents::senderAvatarPicksPicture()
{
    setSenderImages(&m_images);
    m_images.contacts[QStringLiteral("ann@brand.com")] = QStringLiteral("https://photos/ann");
    m_images.logos[QStringLiteral("ann@brand.com")] = makeLogo(true);
    m_images.logos[QStringLiteral("news@brand.com")] = makeLogo(false);

    // Contact photo still loading: the initial, never the logo.
    SenderAvatar ann(QStringLiteral("Ann"), QStringLiteral("  Ann@Brand.com "), true, 40);
    QCOMPARE(ann.content(), SenderAvatar::Content::initial);
    m_images.loaded[QStringLiteral("https://photos/ann")] = solid(Qt::green);
    m_images.notify();
    QCOMPARE(ann.content(), SenderAvatar::Content::photo);
    QCOMPARE(ann.objectName(), QStringLiteral("sender-photo"));
    QCOMPARE(render(ann).pixelColor(20, 20), QColor(Qt::green));
    // The avatar asks for three times its 40 px side.
    QCOMPARE(m_images.lastPixels, 120);

    SenderAvatar news(QStringLiteral("News"), QStringLiteral("news@brand.com"), true, 40);
    // This logo is unverified, so an avatar does not need verification to show one; that matters
    // to the tick alone. Passing false as the third argument turns logos off, and the same sender
    // falls back to the initial.
    QCOMPARE(news.content(), SenderAvatar::Content::logo);
    QCOMPARE(news.objectName(), QStringLiteral("sender-logo"));
    QCOMPARE(render(news).pixelColor(20, 20), QColor(Qt::red));
    SenderAvatar noLogo(QStringLiteral("News"), QStringLiteral("news@brand.com"), false, 40);
    QCOMPARE(noLogo.content(), SenderAvatar::Content::initial);
    SenderAvatar nobody(QString(), QString(), true, 40);
    QCOMPARE(nobody.content(), SenderAvatar::Content::initial);
    QVERIFY(near(render(nobody).pixelColor(20, 3), avatar::readableUnder(MailColors::peach())));
}

// The tick needs both its flag and a verified logo. Until then its size hint is empty, so it takes
// no room in a layout. The notify() calls are what make it look again.
void TstComponents::verifiedCheck()
{
    setSenderImages(&m_images);
    BrandVerifiedCheck off(QStringLiteral("news@brand.com"), false, 16);
    BrandVerifiedCheck on(QStringLiteral("news@brand.com"), true, 16);
    QCOMPARE(on.sizeHint(), QSize(0, 0));
    m_images.logos[QStringLiteral("news@brand.com")] = makeLogo(false);
    m_images.notify();
    QVERIFY(!on.isShown());
    // A verified logo arriving later shows the tick without anything else changing.
    m_images.logos[QStringLiteral("news@brand.com")] = makeLogo(true);
    m_images.notify();
    QVERIFY(on.isShown());
    QVERIFY(!off.isShown());
    QCOMPARE(off.sizeHint(), QSize(0, 0));
    // A 5 px gap on the left plus the 16 px tick makes 21. The pixel checks below use the same
    // split: x = 5 + 8 is the middle of the tick, x = 2 is in the gap.
    QCOMPARE(on.size(), QSize(21, 16));
    QCOMPARE(on.objectName(), QStringLiteral("sender-verified"));
    QCOMPARE(on.toolTip(), QStringLiteral("Verified: the sender owns brand.com and the logo in their profile image"));
    const QImage image = render(on);
    QVERIFY(near(image.pixelColor(5 + 8, 3), MailColors::blue(), 40));
    QCOMPARE(image.pixelColor(2, 8).alpha(), 0);  // the gap
}

// The 22 px badge sticks out by 0.18 of its width, 3.96 px, to the right and below. Its edge is
// thus at 49.96, and the whole widget rounds up from 46 to 50. Without an account there is no
// badge and the size stays 46.
void TstComponents::accountBadgedGeometry()
{
    MailAccount account;
    account.id = QStringLiteral("ann@work.org");
    account.email = QStringLiteral("ann@work.org");
    account.name = QStringLiteral("Ann");
    account.accent = qRgb(0x40, 0x80, 0xff);
    AccountBadged badged(BadgeAccount::from(account), 46,
                         new SenderAvatar(QStringLiteral("Bob"), QStringLiteral("bob@x.org"), true, 46));
    QVERIFY(badged.badge());
    QCOMPARE(badged.badge()->objectName(), QStringLiteral("account-badge-ann@work.org"));
    QCOMPARE(badged.badge()->toolTip(), QStringLiteral("ann@work.org"));
    const QRectF circle = AccountBadged::badgeRect(QRectF(0, 0, 46, 46));
    QCOMPARE(circle.width(), 22.0);
    QCOMPARE(circle.right(), 46 + 0.18 * 22);
    QCOMPARE(circle.bottom(), 46 + 0.18 * 22);
    QCOMPARE(badged.size(), QSize(50, 50));
    const QImage image = render(badged);
    // Centre of the badge's ring and fill.
    const QPointF c = circle.center();
    // The ring is sampled just below the circle's top: 27.96 + 0.8 falls in pixel row 28. The fill
    // is sampled 4 px in from the left edge, past the ring.
    QVERIFY(near(image.pixelColor(int(c.x()), int(circle.top() + 0.8)), MailColors::background(), 30));
    QVERIFY(near(image.pixelColor(int(circle.left() + 4), int(c.y())), QColor(0x40, 0x80, 0xff), 30));

    AccountBadged bare(std::nullopt, 46, new SenderAvatar(QStringLiteral("Bob"), QString(), true, 46));
    QVERIFY(!bare.badge());
    QCOMPARE(bare.size(), QSize(46, 46));
}

void TstComponents::accountAvatarPaint()
{
    MailAccount account;
    account.initials = QStringLiteral("AK");
    account.accent = qRgb(0xe0, 0x60, 0x40);
    AccountAvatar plain(account, 40);
    QCOMPARE(plain.size(), QSize(40, 40));
    QImage image = render(plain);
    QVERIFY(near(image.pixelColor(20, 0), QColor(0xe0, 0x60, 0x40), 40));  // the ring
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);

    AccountAvatar badged(account, 40, true);
    // The dot's 1 px overhang widens the avatar to 41 but leaves its height alone. The dot
    // therefore spans 31 to 41 across and 29 to 39 down, with its centre at (36, 34).
    QCOMPARE(badged.size(), QSize(41, 40));
    image = render(badged);
    // The dot: 10 across, its right edge 1 px past the avatar, its bottom 1 px above.
    QVERIFY(near(image.pixelColor(36, 34), MailColors::mint(), 30));

    // A photo replaces the initials once it has loaded.
    account.pictureUrl = QStringLiteral("https://photos/me");
    setSenderImages(&m_images);
    AccountAvatar photo(account, 40);
    QVERIFY(!photo.showsPhoto());
    m_images.loaded[QStringLiteral("https://photos/me")] = solid(Qt::blue);
    // No notify() is sent here: showsPhoto() has to find the newly loaded image when asked.
    QVERIFY(photo.showsPhoto());
    QCOMPARE(render(photo).pixelColor(20, 20), QColor(Qt::blue));
}

void TstComponents::allAccountsAvatarPaint()
{
    AllAccountsAvatar all;
    QCOMPARE(all.size(), QSize(40, 40));
    QCOMPARE(all.objectName(), QStringLiteral("all-accounts-avatar"));
    const QImage image = render(all);
    QVERIFY(near(image.pixelColor(20, 0), MailColors::lavender(), 40));
}

// An explicit colour wins, then the button text colour of the button the icon sits in, then the
// theme's text colour. The two icons made with new are children of the button, which deletes them.
void TstComponents::triageIconColour()
{
    QPushButton button;
    QPalette pal = button.palette();
    pal.setColor(QPalette::ButtonText, QColor(200, 10, 10));
    button.setPalette(pal);
    auto* inButton = new TriageIcon(16, std::nullopt, &button);
    QCOMPARE(inButton->effectiveColor(), QColor(200, 10, 10));
    auto* given = new TriageIcon(16, QColor(10, 200, 10), &button);
    QCOMPARE(given->effectiveColor(), QColor(10, 200, 10));
    TriageIcon alone(16);
    QCOMPARE(alone.effectiveColor(), MailColors::text());
    WriteEmailIcon write(16);
    QCOMPARE(write.effectiveColor(), MailColors::text());
}

// Icons must be drawn again for each size from the same shape, so a point painted at 24 px has to
// be painted at twice its coordinates at 48 px, and an empty point has to stay empty. The alpha
// limit of 200 leaves room for softened edges.
void TstComponents::iconsScaleWithSize()
{
    const QColor red(Qt::red);
    const QImage small = TriageIcon::pixmap(24, red, 1).toImage();
    const QImage large = TriageIcon::pixmap(48, red, 1).toImage();
    QCOMPARE(large.size(), QSize(48, 48));
    // A point on the first line, the arrow shaft and the disc, then the same points doubled.
    for (const QPoint p : {QPoint(8, 6), QPoint(18, 12), QPoint(18, 5)}) {
        QVERIFY(small.pixelColor(p).alpha() > 200);
        QVERIFY(large.pixelColor(p * 2).alpha() > 200);
    }
    QCOMPARE(small.pixelColor(8, 9).alpha(), 0);
    QCOMPARE(large.pixelColor(16, 18).alpha(), 0);
    // Sharp at a pixel ratio of 2: twice the pixels for the same logical size.
    const QPixmap sharp = WriteEmailIcon::pixmap(24, red, 2);
    QCOMPARE(sharp.size(), QSize(48, 48));
    QCOMPARE(sharp.deviceIndependentSize(), QSizeF(24, 24));
    const QImage write = WriteEmailIcon::pixmap(24, red, 1).toImage();
    QVERIFY(write.pixelColor(3, 12).alpha() > 200);  // the box's left side
    QVERIFY(write.pixelColor(12, 11).alpha() > 200);  // the pencil
    QCOMPARE(write.pixelColor(19, 9).alpha(), 0);  // the open corner
}

// At a pixel ratio of 2 the 68 px mark has 136 pixels a side. The pixel near the corner must be
// clear because the corner is rounded, while the centre and a point near the top must be fully
// opaque.
void TstComponents::mirlMarkRoundedAndSharp()
{
    MirlMark mark(68);
    QCOMPARE(mark.size(), QSize(68, 68));
    const QImage image = MirlMark::pixmap(68, 2).toImage();
    QCOMPARE(image.size(), QSize(136, 136));
    QCOMPARE(image.pixelColor(1, 1).alpha(), 0);
    QVERIFY(image.pixelColor(68, 68).alpha() == 255);
    QVERIFY(image.pixelColor(68, 20).alpha() == 255);
}

// Gives other source files a way to create the tests, as the class is defined in this one. The
// object has no parent, so the caller owns it.
QObject* newComponentTests()
{
    return new TstComponents;
}

#include "tst_components.moc"
