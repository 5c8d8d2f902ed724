/*
 * Shows the palettes side by side as scaled-down inboxes and lets a click pick one. A click
 * applies the palette and starts storing it; the palette notifier then makes ThemePreviews refresh
 * all its previews. No preview keeps a selected flag: it compares its palette with the current one
 * when asked. The miniature uses its own palette's colours, while the frame, name and check mark
 * use the current ones.
 */
#include "settings/theme_previews.h"

#include "platform/async.h"
#include "settings/settings_font.h"
#include "settings/settings_glyphs.h"
#include "settings/theme_choice.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/folder_glyphs.h"
#include "widgets/mail_glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kGap = 12;
constexpr int kNameGap = 8;

QColor rgb(QRgb value, double alpha = 1)
{
    // The factor scales the alpha the colour already has: a half-opaque colour with 0.5 ends at
    // about 0.25.
    QColor c = QColor::fromRgba(value);
    c.setAlphaF(c.alphaF() * alpha);
    return c;
}

int nameHeight()
{
    // Measured at weight 600 even though unselected names are drawn at 500, so the height does not
    // depend on the selection.
    return QFontMetrics(settingsFont(15, 600)).height();
}

void glyphAt(QPainter& painter, void (*glyph)(QPainter&, double, const QColor&), QPointF centre, double size,
             const QColor& color)
{
    painter.save();
    // Moves the origin to the top left of a box around the centre: for centre (17, 23) and size 13
    // that is (10.5, 16.5). The restore undoes it for the next drawing.
    painter.translate(centre - QPointF(size / 2, size / 2));
    glyph(painter, size, color);
    painter.restore();
}

}  // namespace

ThemePreview::ThemePreview(const MailPalette& palette, QWidget* parent) : QAbstractButton(parent), m_palette(&palette)
{
    setObjectName(QStringLiteral("theme-choice-") + palette.id);
    setAccessibleName(palette.name);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    connect(this, &QAbstractButton::clicked, this, [this] {
        const MailPalette& chosen = *m_palette;
        applyPalette(chosen);
        fireAndForget(storePaletteChoice(chosen.id), QStringLiteral("Storing the theme failed"));
    });
}

bool ThemePreview::isSelected() const
{
    // Compares addresses, so a different object with equal colours does not count as selected.
    return &mailPalette().value() == m_palette;
}

QSize ThemePreview::sizeHint() const
{
    return {150, heightForWidth(150)};
}

int ThemePreview::heightForWidth(int width) const
{
    // The card height is rounded up: a width of 150 gives 110.3, so 111, plus the gap of 8 and the
    // name.
    return int(std::ceil(width / kRatio)) + kNameGap + nameHeight();
}

void ThemePreview::paintMiniature(QPainter& painter, const MailPalette& p, bool selected)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(QPointF(0, 0), kMiniature), rgb(p.surface));
    // Rail with its four tiles; the first is on.
    painter.fillRect(QRectF(0, 0, 34, kMiniature.height()), rgb(p.rail));
    using Glyph = void (*)(QPainter&, double, const QColor&);
    const Glyph tiles[] = {&glyphs::envelope, &folderglyphs::star, &folderglyphs::paperPlane, &glyphs::archiveBox};
    double y = 12;
    // The tiles start at y 12, 38, 64 and 90, and the last ends at 112, inside the height of 125.
    // Six pixels on either side of a 22 px tile make up the rail's 34.
    for (int i = 0; i < 4; ++i) {
        const QRectF tile(6, y, 22, 22);
        if (i == 0) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(rgb(p.rowSelected));
            painter.drawRoundedRect(tile, 6, 6);
        }
        glyphAt(painter, tiles[i], tile.center(), 13, rgb(i == 0 ? p.lavender : p.textMuted));
        y += 22 + 4;
    }
    // Top bar, line and three rows.
    const double left = 34 + 10;
    // The content runs from x 44 to 160. All numbers here are miniature units, which paintEvent
    // scales to the real card.
    const double right = kMiniature.width() - 10;
    QFont title = settingsFont(11, 600);
    painter.setFont(title);
    painter.setPen(rgb(p.text));
    const QRectF bar(left, 8, right - left, 24);
    painter.drawText(bar, Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Inbox"));
    const double titleWidth = QFontMetricsF(title).horizontalAdvance(QStringLiteral("Inbox"));
    glyphAt(painter, &glyphs::expandMore, QPointF(left + titleWidth + 7, bar.center().y()), 12, rgb(p.text));
    glyphAt(painter, &glyphs::pencil, QPointF(right - 5.5, bar.center().y()), 11, rgb(p.textMuted));
    // Counted from the right: 11 for the pencil, a gap of 6, then half of the magnifier's 12. It
    // covers 131 to 143 and the pencil 149 to 160.
    glyphAt(painter, &glyphs::magnifier, QPointF(right - 11 - 6 - 6, bar.center().y()), 12, rgb(p.textMuted));
    painter.fillRect(QRectF(left, bar.bottom(), right - left, 1), rgb(p.line));
    const QRgb avatars[] = {p.peach, p.mint, p.lavender};
    // The bar ends at 32 and its line takes one unit, so the rows start at 33, 63 and 93 and end
    // at 123. The last one gets no divider.
    double rowTop = bar.bottom() + 1;
    for (int i = 0; i < 3; ++i) {
        const QRectF row(left, rowTop, right - left, 30);
        if (i < 2)
            painter.fillRect(QRectF(row.left(), row.bottom() - 1, row.width(), 1), rgb(p.line, 0.5));
        painter.setPen(Qt::NoPen);
        painter.setBrush(rgb(avatars[i], 0.55));
        painter.drawEllipse(QPointF(row.left() + 8.5, row.center().y()), 8.5, 8.5);
        const double barsLeft = row.left() + 17 + 7;
        const double barsRight = row.right() - 10 - 6;
        // The avatar and its gap take 24 on the left, the dot and its gap 16 on the right. That
        // leaves 76 of 116: the upper bar is 48 long and the lower 64.6.
        const double available = barsRight - barsLeft;
        painter.setBrush(rgb(p.textFaint, 0.7));
        painter.drawRoundedRect(QRectF(barsLeft, row.center().y() - 7, std::min(48.0, available), 5), 3, 3);
        painter.setBrush(rgb(p.textFaint, 0.45));
        painter.drawRoundedRect(QRectF(barsLeft, row.center().y() + 2, 0.85 * available, 5), 3, 3);
        painter.setBrush(rgb(p.mint));
        painter.drawEllipse(QPointF(row.right() - 3, row.center().y()), 3, 3);
        rowTop += 30;
    }
    if (selected) {
        // A circle of radius 10 with 8 units between it and the right and bottom edges, centred at
        // (152, 107).
        const QPointF centre(kMiniature.width() - 8 - 10, kMiniature.height() - 8 - 10);
        painter.setPen(Qt::NoPen);
        painter.setBrush(MailColors::lavender());
        painter.drawEllipse(centre, 10, 10);
        glyphAt(painter, &settingsglyphs::check, centre, 14, MailColors::onAccent());
    }
    painter.restore();
}

void ThemePreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool selected = isSelected();
    const double w = width();
    const QRectF card(0, 0, w, w / kRatio);
    QPainterPath clip;
    clip.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    painter.save();
    // The miniature paints square corners, so it is clipped to the rounded card. The frame is
    // drawn after the restore, so that the clip does not cut into it.
    painter.setClipPath(clip);
    painter.fillRect(card, rgb(m_palette->surface));
    // 170 / 125 equals kRatio, so both quotients agree and the miniature fills the card: at width
    // 150 the scale is about 0.88. If either constant changes, the smaller quotient keeps it whole
    // and centred on the surface colour.
    const double scale = std::min(card.width() / kMiniature.width(), card.height() / kMiniature.height());
    painter.translate(card.center() - QPointF(kMiniature.width(), kMiniature.height()) * scale / 2);
    painter.scale(scale, scale);
    paintMiniature(painter, *m_palette, selected);
    painter.restore();
    const double border = selected ? 2 : 1;
    painter.setPen(QPen(selected ? MailColors::lavender() : MailColors::line(), border));
    painter.setBrush(Qt::NoBrush);
    // Insetting by half the pen width keeps the stroke inside the card, whether it is 1 or 2 px
    // wide.
    painter.drawRoundedRect(card.adjusted(border / 2, border / 2, -border / 2, -border / 2), 14, 14);
    painter.setFont(settingsFont(15, selected ? 600 : 500));
    painter.setPen(MailColors::text());
    painter.drawText(QRectF(0, card.bottom() + kNameGap, w, nameHeight()), Qt::AlignLeft | Qt::AlignVCenter,
                     m_palette->name);
}

ThemePreviews::ThemePreviews(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("theme-previews"));
    QList<const MailPalette*> ordered;
    // Two passes instead of a sort keep the list's order within each group.
    for (const MailPalette* p : mailPalettes())
        if (p->brightness == MailBrightness::light)
            ordered.append(p);
    for (const MailPalette* p : mailPalettes())
        if (p->brightness != MailBrightness::light)
            ordered.append(p);
    for (const MailPalette* p : ordered)
        m_previews.append(new ThemePreview(*p, this));
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, [this] {
        // All previews are refreshed, since a change can deselect one and select another, and
        // every name is drawn in the current text colour.
        for (ThemePreview* preview : std::as_const(m_previews)) {
            preview->setAccessibleDescription(preview->isSelected() ? QStringLiteral("selected") : QString());
            preview->update();
        }
    });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

int ThemePreviews::heightForWidth(int width) const
{
    const int n = int(m_previews.size());
    // With three previews in 480 px each gets (480 - 24) / 3 = 152. The max avoids dividing by
    // zero when there are none. place() uses the same formula; keep the two in step so the
    // reserved height fits.
    const double each = (width - kGap * (n - 1)) / double(std::max(1, n));
    return m_previews.isEmpty() ? 0 : m_previews.first()->heightForWidth(int(each));
}

QSize ThemePreviews::sizeHint() const
{
    return {480, heightForWidth(480)};
}

void ThemePreviews::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void ThemePreviews::place()
{
    const int n = int(m_previews.size());
    const double each = (width() - kGap * (n - 1)) / double(std::max(1, n));
    for (int i = 0; i < n; ++i)
        m_previews.at(i)->setGeometry(int(std::lround(i * (each + kGap))), 0, int(each),
                                      m_previews.at(i)->heightForWidth(int(each)));
}
