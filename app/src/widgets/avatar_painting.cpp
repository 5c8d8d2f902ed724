/*
 * Supplies the colours, letters and fonts that the round avatars draw with. The contrast functions
 * build on each other: channel() linearises one component, luminance() weighs the three,
 * contrastRatio() compares two colours, and readableUnder() darkens a colour until white text
 * stands out on it. The only state kept between calls is the cache in readableUnder(), which has
 * no lock, so calls must come from one thread at a time.
 */
#include "avatar_painting.h"

#include "models/mail_models.h"
#include "theme/mail_colors.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QScreen>

#include <cmath>

namespace avatar {

namespace {

// Undoes the sRGB curve for a component from 0 to 255; values up to 10 take the linear branch,
// higher ones the power.
double channel(int c)
{
    const double v = c / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c)
{
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// Component-wise towards opaque black, truncated like the colour type it mirrors.
QColor towardsBlack(const QColor& from, double t)
{
    const auto lerp = [t](int a, int b) { return int(a + (b - a) * t); };
    return QColor(lerp(from.red(), 0), lerp(from.green(), 0), lerp(from.blue(), 0), lerp(from.alpha(), 255));
}

}  // namespace

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the argument order does not matter and the ratio runs
    // from 1 to 21. The 0.05 also keeps black from dividing by zero.
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

QColor readableUnder(const QColor& colour)
{
    static QHash<quint64, QRgb> readable;
    const QColor white(255, 255, 255);
    const quint64 key = (quint64(white.rgba()) << 32) | colour.rgba();
    const auto it = readable.constFind(key);
    if (it != readable.constEnd())
        return QColor::fromRgba(*it);
    QColor current = colour;
    // The test comes before the darkening, so a colour that already passes is returned unchanged.
    // Each step starts from the original colour, so steps do not compound: white ends at grey 140
    // after nine steps (255 less 45 %). The twentieth step reaches black.
    for (int i = 1; i <= 20; ++i) {
        if (contrastRatio(white, current) >= 3)
            break;
        current = towardsBlack(colour, 0.05 * i);
    }
    readable.insert(key, current.rgba());
    return current;
}

QColor initialColour(const QString& displayName)
{
    const QColor colours[] = {MailColors::peach(), MailColors::blue(), MailColors::mint(), MailColors::lavender(),
                              MailColors::warning()};
    // Sums the UTF-16 units, so a name gets the same slot each time: "Al" is 65 + 108 = 173, slot
    // 3, lavender. An empty name gets slot 0.
    quint64 sum = 0;
    for (const QChar c : displayName)
        sum += c.unicode();
    return colours[sum % 5];
}

QString initialLetter(const QString& displayName)
{
    const QString trimmed = displayName.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("?") : QString(trimmed.at(0).toUpper());
}

QFont fontAt(QFont base, double pixelSize, int weight)
{
    // Point sizes carry fractions; pixel sizes are whole.
    const auto* screen = QGuiApplication::primaryScreen();
    // Without a screen 96 dpi is assumed; there 12.8 px becomes 9.6 points.
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    base.setPointSizeF(pixelSize * 72.0 / dpi);
    base.setWeight(QFont::Weight(weight));
    return base;
}

void paintCenteredLetter(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                         double pixelSize, const QColor& colour)
{
    // Measured for the device being painted on, so the width used for centring fits the text as
    // drawn.
    const QFontMetricsF fm(font, painter.device());
    const double x = rect.left() + (rect.width() - fm.horizontalAdvance(text)) / 2;
    // The baseline sits 0.35 of the size below the middle.
    const double baseline = rect.top() + rect.height() / 2 + 0.35 * pixelSize;
    painter.save();
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(QPointF(x, baseline), text);
    painter.restore();
}

}  // namespace avatar

// Everything up to the first @ is dropped, and an address without one is used whole. If only
// blanks remain, as when the @ comes last, the name is used instead.
QString accountBadgeLetter(const MailAccount& account)
{
    QString text = account.email;
    const auto at = text.indexOf(QLatin1Char('@'));
    if (at >= 0)
        text = text.mid(at + 1);
    if (text.trimmed().isEmpty())
        text = account.name;
    text = text.trimmed();
    return text.isEmpty() ? QStringLiteral("?") : QString(text.at(0).toUpper());
}
