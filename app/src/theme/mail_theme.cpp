/*
 * Turns the current palette into a complete widget theme and holds the rules for combining text
 * styles. buildMailTheme() reads mailPalette() once, converts its colours and passes the text
 * styles through compactTextTheme(), which uses merged() to put the narrow width under them. The
 * result is a plain value with no link back to the palette, so a palette change shows only in a
 * theme built afterwards. MailTextStyle::font() lays the set parts of a style over a base font.
 */
#include "mail_theme.h"

#include <QApplication>
#include <QFontDatabase>

namespace {

constexpr int kCompactWidth = 88;

// An unset `from` leaves `into` as it was, so a merge can replace a part but can't clear one.
template<typename T>
void take(std::optional<T>& into, const std::optional<T>& from)
{
    if (from)
        into = from;
}

// Every style of the result carries the narrower width axis under whatever
// `theme` sets; a style `theme` lacks is the bare width-axis style.
MailTextTheme compactTextTheme(const MailTextTheme& theme)
{
    // With `compact` as the base a style's own width wins: size 20 without a width becomes size 20
    // at width 88, while a style of width 100 keeps 100.
    MailTextStyle compact;
    compact.widthAxis = kCompactWidth;
    MailTextTheme out;
    for (size_t i = 0; i < out.styles.size(); ++i)
        out.styles[i] = theme.styles[i] ? compact.merged(*theme.styles[i]) : compact;
    return out;
}

// Leaves widthAxis unset; compactTextTheme() supplies it later.
MailTextStyle style(double size, int weight, QColor color, std::optional<double> letterSpacing = {},
                    std::optional<double> height = {})
{
    MailTextStyle s;
    s.size = size;
    s.weight = weight;
    s.color = color;
    s.letterSpacing = letterSpacing;
    s.height = height;
    return s;
}

QPalette widgetPalette(const MailPalette& p)
{
    const auto c = [](QRgb rgba) { return QColor::fromRgba(rgba); };
    QPalette pal;
    pal.setColor(QPalette::Window, c(p.background));
    pal.setColor(QPalette::WindowText, c(p.text));
    pal.setColor(QPalette::Base, c(p.surface));
    pal.setColor(QPalette::AlternateBase, c(p.surfaceSoft));
    pal.setColor(QPalette::Text, c(p.text));
    pal.setColor(QPalette::PlaceholderText, c(p.textFaint));
    pal.setColor(QPalette::Button, c(p.surfaceSoft));
    pal.setColor(QPalette::ButtonText, c(p.text));
    pal.setColor(QPalette::BrightText, c(p.danger));
    pal.setColor(QPalette::Highlight, c(p.lavender));
    pal.setColor(QPalette::HighlightedText, c(p.onAccent));
    pal.setColor(QPalette::ToolTipBase, c(p.surfaceRaised));
    pal.setColor(QPalette::ToolTipText, c(p.text));
    pal.setColor(QPalette::Link, c(p.lavender));
    pal.setColor(QPalette::LinkVisited, c(p.lavender));
    pal.setColor(QPalette::Light, c(p.surfaceRaised));
    pal.setColor(QPalette::Midlight, c(p.surfaceSoft));
    pal.setColor(QPalette::Mid, c(p.line));
    pal.setColor(QPalette::Dark, c(p.line));
    pal.setColor(QPalette::Shadow, c(p.shadow));
    // setColor() without a group writes all colour groups, so the disabled colours must come after
    // the calls above or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(QPalette::Disabled, role, c(p.textFaint));
    return pal;
}

}  // namespace

// A QFont has no place for `height` and `color`, so whoever paints the text must apply those two
// itself.
QFont MailTextStyle::font(QFont base) const
{
    // QFont wants whole pixels above zero: 13.5 becomes 14, and 0.2 is raised to 1.
    if (size)
        base.setPixelSize(qMax(1, qRound(*size)));
    if (weight)
        base.setWeight(QFont::Weight(*weight));
    if (letterSpacing)
        base.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing);
    // Stretch is a percentage of the normal width, so 88 asks for glyphs 12% narrower.
    if (widthAxis)
        base.setStretch(*widthAxis);
    return base;
}

MailTextStyle MailTextStyle::merged(const MailTextStyle& over) const
{
    MailTextStyle out = *this;
    take(out.size, over.size);
    take(out.weight, over.weight);
    take(out.letterSpacing, over.letterSpacing);
    take(out.height, over.height);
    take(out.color, over.color);
    take(out.widthAxis, over.widthAxis);
    return out;
}

MailTheme buildMailTheme()
{
    const MailPalette& p = mailPalette().value();
    const auto c = [](QRgb rgba) { return QColor::fromRgba(rgba); };

    MailTheme theme;
    theme.brightness = p.brightness;
    theme.palette = widgetPalette(p);
    theme.windowBackground = c(p.background);
    theme.divider = c(p.line);

    MailTextTheme text;
    text[MailTextRole::headlineSmall] = style(28, 600, c(p.text), -0.6);
    text[MailTextRole::titleLarge] = style(20, 600, c(p.text), -0.2);
    text[MailTextRole::titleMedium] = style(17, 600, c(p.text));
    text[MailTextRole::bodyLarge] = style(17, 400, c(p.text), {}, 1.38);
    text[MailTextRole::bodyMedium] = style(15, 400, c(p.textMuted), {}, 1.35);
    text[MailTextRole::labelLarge] = style(14, 600, c(p.text));
    theme.textTheme = compactTextTheme(text);
    // An empty theme still yields a style for every role, each setting nothing but the width.
    theme.primaryTextTheme = compactTextTheme(MailTextTheme{});

    theme.popupMenu.background = c(p.surfaceRaised);
    theme.popupMenu.borderColor = c(p.line);
    theme.popupMenu.shadow = c(p.shadowSoft);

    theme.toast.background = c(p.toastBackground);
    theme.toast.actionText = c(p.toastAction);
    theme.toast.content.color = c(p.onLight);
    theme.toast.content.weight = 600;
    // This style doesn't pass through compactTextTheme(), so the width is set here.
    theme.toast.content.widthAxis = kCompactWidth;

    theme.bottomSheet.background = c(p.surfaceRaised);
    theme.bottomSheet.modalBackground = c(p.surfaceRaised);
    return theme;
}

MailTextStyle buttonText(const MailTextTheme& theme)
{
    return theme[MailTextRole::labelLarge].value_or(MailTextStyle{});
}

void installMailFont()
{
    static const QString family = QStringLiteral("Inter");
    if (!QFontDatabase::hasFamily(family))
        return;
    // Starting from the present application font replaces the family alone and keeps its size and
    // weight.
    QFont font = QApplication::font();
    font.setFamily(family);
    QApplication::setFont(font);
}
