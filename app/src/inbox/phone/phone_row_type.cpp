/*
 * Builds the fonts, pens, brushes and text metrics the phone rows are painted with and keeps them
 * in one shared object. The palette accessors go through synced(), which replaces that object once
 * the current palette is a different one, while the account dots sit in a hash of their own. A
 * reference from a palette accessor points into the shared object, so fetch it again for each
 * paint and do not store it.
 */
#include "inbox/phone/phone_row_type.h"

#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/avatar_painting.h"

#include <QGuiApplication>

#include <memory>

namespace {

int g_builds = 0;

RowType::Text style(double pixelSize, int weight, double lineRatio, const QColor& color)
{
    RowType::Text t;
    t.font = avatar::fontAt(QGuiApplication::font(), pixelSize, weight);
    // Letter spacing and stretch set on the application font are undone here, before the metrics
    // and the key are taken from the font.
    t.font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    t.font.setStretch(100);
    t.color = color;
    t.pen = QPen(color);
    t.lineHeight = pixelSize * lineRatio;
    t.metrics = QFontMetricsF(t.font);
    t.fontKey = t.font.key();
    return t;
}

}  // namespace

RowType::RowType(const MailPalette& palette) : m_palette(&palette)
{
    ++g_builds;
    // Each ratio is line height over pixel size, so style() gets whole pixels back: 15 * (19.0 /
    // 15) = 19.
    m_sender = style(15, 600, 19.0 / 15, MailColors::text());
    m_subject = style(14, 400, 18.0 / 14, MailColors::text());
    m_preview = style(13, 400, 18.0 / 13, MailColors::textMuted());
    m_time = style(12, 400, 16.0 / 12, MailColors::textMuted());
    m_section = style(13, 500, 18.0 / 13, MailColors::textMuted());
    m_divider = MailColors::line();
    m_unreadDot = QBrush(MailColors::lavender());
    QColor selected = MailColors::surface();
    // Scales the surface colour's own alpha: an opaque surface ends at 0.84.
    selected.setAlphaF(float(selected.alphaF() * 0.84));
    m_selectedBg = selected;
    m_background = MailColors::background();
}

const RowType& RowType::synced()
{
    static std::unique_ptr<RowType> cache;
    const MailPalette& palette = mailPalette().value();
    if (!cache || cache->m_palette != &palette)
        cache.reset(new RowType(palette));
    return *cache;
}

const RowType::Text& RowType::senderColored() { return synced().m_sender; }
const RowType::Text& RowType::subjectColored() { return synced().m_subject; }
const RowType::Text& RowType::previewColored() { return synced().m_preview; }
const RowType::Text& RowType::timeColored() { return synced().m_time; }
const RowType::Text& RowType::sectionColored() { return synced().m_section; }
const QColor& RowType::divider() { return synced().m_divider; }
const QBrush& RowType::unreadDot() { return synced().m_unreadDot; }
const QColor& RowType::selectedBg() { return synced().m_selectedBg; }
const QColor& RowType::background() { return synced().m_background; }
int RowType::builds() { return g_builds; }

const QBrush& RowType::accountDot(const QColor& color)
{
    static QHash<QRgb, QBrush> dots;
    // The key includes alpha, so two strengths of one colour get separate brushes. A later insert
    // may move the hash's entries, so use the returned reference at once.
    const QRgb key = color.rgba();
    auto it = dots.find(key);
    if (it == dots.end())
        it = dots.insert(key, QBrush(color));
    return *it;
}
