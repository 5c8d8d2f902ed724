/*
 * Checks the three mail palettes, the MailColors getters that read the current palette, and the
 * theme and button style built from it. The tests share one process-wide value, mailPalette(): a
 * test sets it, then reads colours through MailColors or buildMailTheme(), neither of which is
 * told which palette to use. That makes the order matter, as a colour read before setValue()
 * belongs to the palette set earlier. cleanup() puts the dark palette back, so a test can count on
 * where it starts. Expected colours are written out as numbers, so a changed palette entry has to
 * be changed here too.
 */
#include "storage_test.h"

#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"

#include <QSignalSpy>
#include <QtTest>

using Slot = QRgb MailPalette::*;
using Getter = QColor (*)();
// QTest columns store values by metatype, so both pointer types are declared before addColumn and
// QFETCH use them. A Slot picks one colour field of a palette still to be chosen; a Getter is a
// plain static function and needs no object.
Q_DECLARE_METATYPE(Slot)
Q_DECLARE_METATYPE(Getter)

class PaletteTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and after each data row, also when the test
    // failed. Without it a row would start with whatever palette the last one left set.
    void cleanup() { mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-dark"))); }
    void palettesInPickerOrder();
    void slotValues_data();
    void slotValues();
    void paletteById_data();
    void paletteById();
    void switchingChangesColoursAtOnce();
    void labelChipsReadAtFourAndAHalf_data();
    void labelChipsReadAtFourAndAHalf();
    void builtTheme();
    void buttonTextOfThemeWithoutLabelStyle();
};

// The order is a contract, not a detail: slotValues() matches indexes 0, 1 and 2 to its dark,
// light and white columns, and switchingChangesColoursAtOnce() picks palettes by index as well.
void PaletteTest::palettesInPickerOrder()
{
    const auto& all = mailPalettes();
    QCOMPARE(all.size(), 3);
    QCOMPARE(all[0]->id, "mirl-dark");
    QCOMPARE(all[0]->name, "Mirl Dark");
    QCOMPARE(all[0]->brightness, MailBrightness::dark);
    QCOMPARE(all[1]->id, "mirl-light");
    QCOMPARE(all[1]->name, "Mirl Light");
    QCOMPARE(all[1]->brightness, MailBrightness::light);
    QCOMPARE(all[2]->id, "mirl-white");
    QCOMPARE(all[2]->name, "Mirl White");
    QCOMPARE(all[2]->brightness, MailBrightness::light);
    // Compares addresses, not contents: value() has to refer to the very palette in the list, and
    // an equal copy would fail.
    QCOMPARE(&mailPalette().value(), all[0]);  // starts dark
}

// One row per colour: the palette field, the getter that should return it, then the value in the
// dark, light and white palette. Field and getter are named separately, so a getter wired to the
// wrong field shows up as soon as the two colours differ in one palette. A new colour needs a row
// here to be checked.
void PaletteTest::slotValues_data()
{
    QTest::addColumn<Slot>("slot");
    QTest::addColumn<Getter>("getter");
    // The numbers are read as 0xAARRGGBB. The u suffix matters because QTest wants the exact
    // column type: 0x52000000 without it would be an int and not match a uint column.
    QTest::addColumn<uint>("dark");
    QTest::addColumn<uint>("light");
    QTest::addColumn<uint>("white");
    QTest::newRow("background") << &MailPalette::background << &MailColors::background << 0xFF15191Cu << 0xFFF4F0E6u << 0xFFFFFFFFu;
    QTest::newRow("contextPane") << &MailPalette::contextPane << &MailColors::contextPane << 0xFF16191Bu << 0xFFF0EBE1u << 0xFFF8F9FBu;
    QTest::newRow("rail") << &MailPalette::rail << &MailColors::rail << 0xFF1B1F22u << 0xFFE4E9DFu << 0xFFF1F3F7u;
    QTest::newRow("surface") << &MailPalette::surface << &MailColors::surface << 0xFF1D2226u << 0xFFFFFCF7u << 0xFFFFFFFFu;
    QTest::newRow("panel") << &MailPalette::panel << &MailColors::panel << 0xFF22272Bu << 0xFFEBE5D9u << 0xFFF5F6F9u;
    QTest::newRow("surfaceRaised") << &MailPalette::surfaceRaised << &MailColors::surfaceRaised << 0xFF252A2Fu << 0xFFFFFFFFu << 0xFFFFFFFFu;
    QTest::newRow("surfaceSoft") << &MailPalette::surfaceSoft << &MailColors::surfaceSoft << 0xFF2C3137u << 0xFFE8EDE3u << 0xFFF0F2F6u;
    QTest::newRow("rowSelected") << &MailPalette::rowSelected << &MailColors::rowSelected << 0xFF41464Eu << 0xFFD6E2CFu << 0xFFE7E6FDu;
    QTest::newRow("line") << &MailPalette::line << &MailColors::line << 0xFF343A3Fu << 0xFFD8C8ADu << 0xFFDADDE5u;
    QTest::newRow("text") << &MailPalette::text << &MailColors::text << 0xFFF1F1EEu << 0xFF24372Du << 0xFF20232Bu;
    QTest::newRow("textMuted") << &MailPalette::textMuted << &MailColors::textMuted << 0xFFA4A6A6u << 0xFF4F5E50u << 0xFF515867u;
    QTest::newRow("textFaint") << &MailPalette::textFaint << &MailColors::textFaint << 0xFF73787Cu << 0xFF596653u << 0xFF626B7Au;
    QTest::newRow("lavender") << &MailPalette::lavender << &MailColors::lavender << 0xFFAAA0FFu << 0xFF143D29u << 0xFF5548B8u;
    QTest::newRow("onAccent") << &MailPalette::onAccent << &MailColors::onAccent << 0xFF1A1730u << 0xFFF4F0E6u << 0xFFFFFFFFu;
    QTest::newRow("blue") << &MailPalette::blue << &MailColors::blue << 0xFF61C6F0u << 0xFF32677Bu << 0xFF20679Cu;
    QTest::newRow("peach") << &MailPalette::peach << &MailColors::peach << 0xFFFFB58Fu << 0xFFC47C63u << 0xFFAA5339u;
    QTest::newRow("mint") << &MailPalette::mint << &MailColors::mint << 0xFF7ED6BBu << 0xFFA8B79Eu << 0xFF187260u;
    QTest::newRow("warning") << &MailPalette::warning << &MailColors::warning << 0xFFFFD36Bu << 0xFF755A24u << 0xFF865B10u;
    QTest::newRow("danger") << &MailPalette::danger << &MailColors::danger << 0xFFE06B72u << 0xFFA33F39u << 0xFFB53645u;
    QTest::newRow("labelText") << &MailPalette::labelText << &MailColors::labelText << 0xFF2B2522u << 0xFFFFFFFFu << 0xFFFFFFFFu;
    QTest::newRow("avatarInitial") << &MailPalette::avatarInitial << &MailColors::avatarInitial << 0xFFFFFFFFu << 0xFFFFFFFFu << 0xFFFFFFFFu;
    QTest::newRow("errorText") << &MailPalette::errorText << &MailColors::errorText << 0xFFF2A7ADu << 0xFF9C3F36u << 0xFFAD2E40u;
    QTest::newRow("errorSurface") << &MailPalette::errorSurface << &MailColors::errorSurface << 0xFF4A252Au << 0xFFF7E7E1u << 0xFFFFEFF1u;
    QTest::newRow("errorBorder") << &MailPalette::errorBorder << &MailColors::errorBorder << 0xFF865057u << 0xFFB87460u << 0xFFD28A95u;
    QTest::newRow("errorSurfaceText") << &MailPalette::errorSurfaceText << &MailColors::errorSurfaceText << 0xFFF2C5C8u << 0xFF7A3029u << 0xFF842639u;
    QTest::newRow("swipeArchive") << &MailPalette::swipeArchive << &MailColors::swipeArchive << 0xFF365E54u << 0xFF143D29u << 0xFF187260u;
    QTest::newRow("swipeRemind") << &MailPalette::swipeRemind << &MailColors::swipeRemind << 0xFF594E2Du << 0xFF755A24u << 0xFF865B10u;
    QTest::newRow("readerCard") << &MailPalette::readerCard << &MailColors::readerCard << 0xFFFFFFFFu << 0xFFFFFFFFu << 0xFFFFFFFFu;
    QTest::newRow("readerCardText") << &MailPalette::readerCardText << &MailColors::readerCardText << 0xFF2A2E33u << 0xFF24372Du << 0xFF20232Bu;
    QTest::newRow("readerLink") << &MailPalette::readerLink << &MailColors::readerLink << 0xFF1A62D6u << 0xFF143D29u << 0xFF185DC2u;
    QTest::newRow("toastBackground") << &MailPalette::toastBackground << &MailColors::toastBackground << 0xFFEEEDEAu << 0xFFE8EDE3u << 0xFFEDEDFCu;
    QTest::newRow("onLight") << &MailPalette::onLight << &MailColors::onLight << 0xFF202326u << 0xFF24372Du << 0xFF20232Bu;
    QTest::newRow("toastAction") << &MailPalette::toastAction << &MailColors::toastAction << 0xFF5D55A4u << 0xFF143D29u << 0xFF493DA5u;
    // Here the alpha byte starts to matter: 0x52 is 82 of 255, about 32 % opaque black. A getter
    // that built its colour with QColor(QRgb) would drop the alpha, return 0xFF000000 and fail.
    QTest::newRow("shadow") << &MailPalette::shadow << &MailColors::shadow << 0x52000000u << 0x29143D29u << 0x2920232Bu;
    QTest::newRow("shadowSoft") << &MailPalette::shadowSoft << &MailColors::shadowSoft << 0x40000000u << 0x1A143D29u << 0x1920232Bu;
    QTest::newRow("scrim") << &MailPalette::scrim << &MailColors::scrim << 0xFF000000u << 0xFF17261Eu << 0xFF171923u;
    QTest::newRow("onScrim") << &MailPalette::onScrim << &MailColors::onScrim << 0xFFFFFFFFu << 0xFFFFFFFFu << 0xFFFFFFFFu;
    QTest::newRow("onScrimMuted") << &MailPalette::onScrimMuted << &MailColors::onScrimMuted << 0xB3FFFFFFu << 0xB3FFFFFFu << 0xB3FFFFFFu;
    QTest::newRow("illustrationGlow") << &MailPalette::illustrationGlow << &MailColors::illustrationGlow << 0x66AAA0FFu << 0x66A8B79Eu << 0x66B6B0FFu;
    // The alpha is zero, yet the other three bytes still count: they repeat the background of the
    // same palette, 15191C, F4F0E6 and FFFFFF. The getter must keep them although the colour is
    // invisible.
    QTest::newRow("illustrationGlowEnd") << &MailPalette::illustrationGlowEnd << &MailColors::illustrationGlowEnd << 0x0015191Cu << 0x00F4F0E6u << 0x00FFFFFFu;
    QTest::newRow("illustrationHillBack") << &MailPalette::illustrationHillBack << &MailColors::illustrationHillBack << 0xFF34324Cu << 0xFFD8C8ADu << 0xFFE1E0F7u;
    QTest::newRow("illustrationHillFront") << &MailPalette::illustrationHillFront << &MailColors::illustrationHillFront << 0xFF222B30u << 0xFFA8B79Eu << 0xFFB9DCD6u;
    QTest::newRow("illustrationEnvelope") << &MailPalette::illustrationEnvelope << &MailColors::illustrationEnvelope << 0xFFE9E6DDu << 0xFFFFFCF7u << 0xFFFFFFFFu;
    QTest::newRow("illustrationEnvelopeLine") << &MailPalette::illustrationEnvelopeLine << &MailColors::illustrationEnvelopeLine << 0xFF9E98BCu << 0xFFB59A63u << 0xFF8279BDu;
}

// Checks each colour twice per palette: first straight from the palette object, then through the
// getter once that palette is current. If the first check fails the palette data differs; if just
// the second fails, the getter does.
void PaletteTest::slotValues()
{
    QFETCH(Slot, slot);
    QFETCH(Getter, getter);
    QFETCH(uint, dark);
    QFETCH(uint, light);
    QFETCH(uint, white);
    const uint expected[] = {dark, light, white};
    for (int i = 0; i < 3; ++i) {
        const MailPalette& palette = *mailPalettes()[i];
        QCOMPARE(uint(palette.*slot), expected[i]);
        // Must come before the getter call, which has no parameter and reads the current palette.
        mailPalette().setValue(palette);
        QCOMPARE(getter().rgba(), expected[i]);
    }
}

// An id has to match exactly, including case. Anything else, be it "MIRL-LIGHT", an empty string
// or no id at all, falls back to the dark palette, so a caller can pass on a stored value without
// checking it first.
void PaletteTest::paletteById_data()
{
    QTest::addColumn<std::optional<QString>>("id");
    QTest::addColumn<QString>("expected");
    QTest::newRow("light") << std::optional<QString>("mirl-light") << "mirl-light";
    QTest::newRow("white") << std::optional<QString>("mirl-white") << "mirl-white";
    QTest::newRow("other case") << std::optional<QString>("MIRL-LIGHT") << "mirl-dark";
    QTest::newRow("empty") << std::optional<QString>("") << "mirl-dark";
    QTest::newRow("none") << std::optional<QString>() << "mirl-dark";
}

void PaletteTest::paletteById()
{
    QFETCH(std::optional<QString>, id);
    // QTEST looks up the "expected" column of the current row itself, so that column is not
    // fetched above.
    QTEST(mailPaletteById(id).id, "expected");
}

// The getters must follow a switch at once, with no event loop run in between, and changed() must
// fire for real changes alone. The count goes 1 for dark to white, stays 1 for white to white,
// then 2 for white to light. The first step relies on the test not starting in white.
void PaletteTest::switchingChangesColoursAtOnce()
{
    QSignalSpy spy(&mailPalette(), &MailPaletteNotifier::changed);
    mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-white")));
    QCOMPARE(MailColors::text().rgba(), 0xFF20232Bu);
    QCOMPARE(spy.count(), 1);
    mailPalette().setValue(*mailPalettes()[2]);  // the same palette again: no change
    QCOMPARE(spy.count(), 1);
    mailPalette().setValue(*mailPalettes()[1]);
    QCOMPARE(MailColors::text().rgba(), 0xFF24372Du);
    QCOMPARE(spy.count(), 2);
}

void PaletteTest::labelChipsReadAtFourAndAHalf_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("from");
    QTest::addColumn<Slot>("slot");
    // A thread keeps the chip colour of the palette it was read in.
    const QList<std::pair<const char*, Slot>> chips{{"reminder", &MailPalette::lavender},
                                                    {"promotions", &MailPalette::peach},
                                                    {"updates", &MailPalette::blue},
                                                    {"retrying", &MailPalette::danger}};
    // Every pairing is tried, 3 shown palettes by 3 source palettes by 4 chips, which makes 36
    // rows. The ids in the row name tell which pairing failed.
    for (const MailPalette* shown : mailPalettes())
        for (const MailPalette* from : mailPalettes())
            for (const auto& [name, slot] : chips)
                QTest::addRow("%s in %s, coloured in %s", name, qPrintable(shown->id), qPrintable(from->id))
                    << shown->id << from->id << slot;
}

void PaletteTest::labelChipsReadAtFourAndAHalf()
{
    QFETCH(QString, shown);
    QFETCH(QString, from);
    QFETCH(Slot, slot);
    // The shown palette is made current because labelTextOn() gets the fill alone; the fill itself
    // may come from another palette.
    mailPalette().setValue(mailPaletteById(shown));
    const QColor fill = QColor::fromRgba(mailPaletteById(from).*slot);
    const QColor text = MailColors::labelTextOn(fill);
    // 4.5 to 1 is the usual minimum contrast for text of normal size. The message gives both
    // colours and the ratio reached, which a bare comparison would not.
    QVERIFY2(MailColors::contrastRatio(text, fill) >= 4.5,
             qPrintable(QStringLiteral("%1 on %2: %3").arg(text.name(), fill.name()).arg(MailColors::contrastRatio(text, fill))));
    // The ratio itself: black on white is 21, a colour on itself 1.
    QCOMPARE(qRound(MailColors::contrastRatio(Qt::black, Qt::white) * 100), 2100);
    // White has luminance 1 and black 0, so (1 + 0.05) / (0 + 0.05) gives the 21 above. With the
    // same colour on both sides the two terms are equal and the ratio is 1.
    QCOMPARE(MailColors::contrastRatio(fill, fill), 1.0);
}

// Builds the theme from the light palette, since the dark one is the default and could hide a
// fixed colour. The expected numbers are those of the light column in slotValues_data().
void PaletteTest::builtTheme()
{
    mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-light")));
    const MailTheme theme = buildMailTheme();
    QCOMPARE(theme.brightness, MailBrightness::light);
    QCOMPARE(theme.palette.color(QPalette::Window).rgba(), 0xFFF4F0E6u);
    QCOMPARE(theme.palette.color(QPalette::Base).rgba(), 0xFFFFFCF7u);
    QCOMPARE(theme.divider.rgba(), 0xFFD8C8ADu);

    // Style entries and their fields are optional. The dereferences here and below rest on the
    // theme having filled them in.
    const MailTextStyle body = *theme.textTheme[MailTextRole::bodyMedium];
    QCOMPARE(body.color->rgba(), 0xFF4F5E50u);  // textMuted
    QCOMPARE(*body.size, 15.0);
    QCOMPARE(*body.widthAxis, 88);
    QCOMPARE(*body.height, 1.35);
    const MailTextStyle display = *theme.textTheme[MailTextRole::displayLarge];
    QCOMPARE(display.widthAxis, std::optional<int>(88));
    // This role carries the width axis and nothing else; size, weight, colour and spacing stay
    // unset rather than zero.
    QVERIFY(!display.size && !display.weight && !display.color && !display.letterSpacing && !display.height);
    const MailTextStyle headline = *theme.textTheme[MailTextRole::headlineSmall];
    QCOMPARE(*headline.size, 28.0);
    QCOMPARE(*headline.weight, 600);
    QCOMPARE(*headline.letterSpacing, -0.6);
    for (const auto& style : theme.primaryTextTheme.styles)
        QCOMPARE(style->widthAxis, std::optional<int>(88));

    QCOMPARE(theme.popupMenu.background.rgba(), 0xFFFFFFFFu);
    QCOMPARE(theme.popupMenu.borderColor.rgba(), 0xFFD8C8ADu);
    // The value of shadowSoft, not of the stronger shadow, which would be 0x29143D29.
    QCOMPARE(theme.popupMenu.shadow.rgba(), 0x1A143D29u);
    QCOMPARE(theme.popupMenu.radius, 18.0);
    QCOMPARE(theme.toast.background.rgba(), 0xFFE8EDE3u);
    QCOMPARE(theme.toast.actionText.rgba(), 0xFF143D29u);
    QCOMPARE(theme.toast.content.color->rgba(), 0xFF24372Du);
    QCOMPARE(theme.bottomSheet.background.rgba(), 0xFFFFFFFFu);

    // Follows a style through to a real QFont. The width axis ends up as the font's stretch, a
    // percentage of the normal width, so 88 asks for slightly narrowed letters.
    const QFont font = buttonText(theme.textTheme).font();
    QCOMPARE(font.pixelSize(), 14);
    QCOMPARE(font.weight(), QFont::DemiBold);
    QCOMPARE(font.stretch(), 88);
}

// A default-constructed text theme has no label style to build on. buttonText() must then return a
// style with these fields unset instead of reading a missing entry.
void PaletteTest::buttonTextOfThemeWithoutLabelStyle()
{
    const MailTextStyle style = buttonText(MailTextTheme{});
    QVERIFY(!style.size && !style.weight && !style.color && !style.widthAxis);
}

// Built at program start, so the class is registered without being named elsewhere. The moc
// include below it is needed because Q_OBJECT stands in a .cpp file.
static RegisterStorageTest<PaletteTest> registerPaletteTest;
#include "palette_test.moc"
