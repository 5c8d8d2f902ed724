/*
 * Turns the palette in force into QColor values and does the arithmetic that depends on it. The
 * accessors at the top each read one palette field. Below them, luminance feeds contrastRatio,
 * which labelTextOn uses to choose readable chip text. The last part treats five palette fields as
 * slots, so that an accent saved under one palette can be found by value and read again from
 * another.
 */
#include "mail_colors.h"

#include <algorithm>
#include <cmath>

#include "mail_palette.h"

// fromRgba keeps the alpha byte, which the QColor constructor taking a QRgb ignores. The
// translucent entries need it: the dark palette's shadow, 0x52000000, would otherwise come out as
// solid black.
QColor MailColors::background() { return QColor::fromRgba(mailPalette().value().background); }
QColor MailColors::contextPane() { return QColor::fromRgba(mailPalette().value().contextPane); }
QColor MailColors::rail() { return QColor::fromRgba(mailPalette().value().rail); }
QColor MailColors::surface() { return QColor::fromRgba(mailPalette().value().surface); }
QColor MailColors::panel() { return QColor::fromRgba(mailPalette().value().panel); }
QColor MailColors::surfaceRaised() { return QColor::fromRgba(mailPalette().value().surfaceRaised); }
QColor MailColors::surfaceSoft() { return QColor::fromRgba(mailPalette().value().surfaceSoft); }
QColor MailColors::rowSelected() { return QColor::fromRgba(mailPalette().value().rowSelected); }
QColor MailColors::line() { return QColor::fromRgba(mailPalette().value().line); }
QColor MailColors::text() { return QColor::fromRgba(mailPalette().value().text); }
QColor MailColors::textMuted() { return QColor::fromRgba(mailPalette().value().textMuted); }
QColor MailColors::textFaint() { return QColor::fromRgba(mailPalette().value().textFaint); }
QColor MailColors::lavender() { return QColor::fromRgba(mailPalette().value().lavender); }
QColor MailColors::onAccent() { return QColor::fromRgba(mailPalette().value().onAccent); }
QColor MailColors::blue() { return QColor::fromRgba(mailPalette().value().blue); }
QColor MailColors::peach() { return QColor::fromRgba(mailPalette().value().peach); }
QColor MailColors::mint() { return QColor::fromRgba(mailPalette().value().mint); }
QColor MailColors::warning() { return QColor::fromRgba(mailPalette().value().warning); }
QColor MailColors::danger() { return QColor::fromRgba(mailPalette().value().danger); }
QColor MailColors::labelText() { return QColor::fromRgba(mailPalette().value().labelText); }
QColor MailColors::avatarInitial() { return QColor::fromRgba(mailPalette().value().avatarInitial); }
QColor MailColors::errorText() { return QColor::fromRgba(mailPalette().value().errorText); }
QColor MailColors::errorSurface() { return QColor::fromRgba(mailPalette().value().errorSurface); }
QColor MailColors::errorBorder() { return QColor::fromRgba(mailPalette().value().errorBorder); }
QColor MailColors::errorSurfaceText() { return QColor::fromRgba(mailPalette().value().errorSurfaceText); }
QColor MailColors::swipeArchive() { return QColor::fromRgba(mailPalette().value().swipeArchive); }
QColor MailColors::swipeRemind() { return QColor::fromRgba(mailPalette().value().swipeRemind); }
QColor MailColors::readerCard() { return QColor::fromRgba(mailPalette().value().readerCard); }
QColor MailColors::readerCardText() { return QColor::fromRgba(mailPalette().value().readerCardText); }
QColor MailColors::readerLink() { return QColor::fromRgba(mailPalette().value().readerLink); }
QColor MailColors::toastBackground() { return QColor::fromRgba(mailPalette().value().toastBackground); }
QColor MailColors::onLight() { return QColor::fromRgba(mailPalette().value().onLight); }
QColor MailColors::toastAction() { return QColor::fromRgba(mailPalette().value().toastAction); }
QColor MailColors::shadow() { return QColor::fromRgba(mailPalette().value().shadow); }
QColor MailColors::shadowSoft() { return QColor::fromRgba(mailPalette().value().shadowSoft); }
QColor MailColors::scrim() { return QColor::fromRgba(mailPalette().value().scrim); }
QColor MailColors::onScrim() { return QColor::fromRgba(mailPalette().value().onScrim); }
QColor MailColors::onScrimMuted() { return QColor::fromRgba(mailPalette().value().onScrimMuted); }
QColor MailColors::illustrationGlow() { return QColor::fromRgba(mailPalette().value().illustrationGlow); }
// In all three palettes this is the background colour with alpha 0, so the two entries need
// changing together to keep the match.
QColor MailColors::illustrationGlowEnd() { return QColor::fromRgba(mailPalette().value().illustrationGlowEnd); }
QColor MailColors::illustrationHillBack() { return QColor::fromRgba(mailPalette().value().illustrationHillBack); }
QColor MailColors::illustrationHillFront() { return QColor::fromRgba(mailPalette().value().illustrationHillFront); }
QColor MailColors::illustrationEnvelope() { return QColor::fromRgba(mailPalette().value().illustrationEnvelope); }
QColor MailColors::illustrationEnvelopeLine() { return QColor::fromRgba(mailPalette().value().illustrationEnvelopeLine); }

namespace {

// Converts one sRGB channel, 0 to 1, to linear light; 0.5 becomes about 0.214. Very dark values
// take the straight-line branch.
double channel(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white gives 1. Alpha plays no part.
double luminance(const QColor& c)
{
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

}  // namespace

double MailColors::contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // Putting the lighter colour on top makes the argument order irrelevant. The 0.05 keeps black
    // from dividing by zero: white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor MailColors::labelTextOn(const QColor& fill)
{
    const QColor own = labelText();
    // The palette's own text wins as soon as it reaches 4.5, even if the alternative would
    // contrast more. White on the light palette's mint gives only about 2.1, so near-black, at
    // about 8.0, is used there.
    if (contrastRatio(own, fill) >= 4.5)
        return own;
    const QColor other = luminance(own) > 0.5 ? QColor(0x1B, 0x1D, 0x21) : QColor(Qt::white);
    // The winner may still fall short of 4.5: on a fill of luminance 0.2, white gives 4.2 and
    // near-black about 4.0, so white is kept. A tie also keeps the palette's text.
    return contrastRatio(other, fill) > contrastRatio(own, fill) ? other : own;
}

namespace {
using Slot = QRgb MailPalette::*;
// The highlights an account's accent is taken from, in the order accounts take them.
constexpr Slot kSlots[] = {&MailPalette::peach, &MailPalette::mint, &MailPalette::blue, &MailPalette::lavender,
                           &MailPalette::warning};
}  // namespace

// The list is a snapshot in slot order; after a palette switch it has to be fetched again.
QList<QRgb> MailColors::accentChoices()
{
    const MailPalette& now = mailPalette().value();
    QList<QRgb> out;
    for (Slot slot : kSlots)
        out.append(now.*slot);
    return out;
}

// With the light palette in force, the dark peach 0xFFFFB58F matches none of its slots, is found
// in the dark palette and comes back as the light peach 0xFFC47C63. Passing that result in again
// returns it unchanged.
QRgb MailColors::highlightNow(QRgb kept)
{
    const MailPalette& now = mailPalette().value();
    for (Slot slot : kSlots) {
        if (now.*slot == kept)
            return kept;
    }
    // The match is exact, alpha included. Editing a highlight in a palette therefore strands
    // accents saved with the old value: they match no slot and are returned as they are.
    for (const MailPalette* palette : mailPalettes()) {
        for (Slot slot : kSlots) {
            if (palette->*slot == kept)
                return now.*slot;
        }
    }
    return kept;
}
