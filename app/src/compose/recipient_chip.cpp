/*
 * Draws a rounded box with an elided label and a cross button at its right end. The address text
 * is parsed in the constructor, once for the label and once for the tooltip. sizeHint, resizeEvent
 * and paintEvent share the constants below, so a change to the geometry in one must be carried
 * into the others.
 */
#include "recipient_chip.h"

#include "compose/compose_style.h"
#include "platform/ecma_regex.h"
#include "theme/mail_colors.h"
#include "widgets/glyph_button.h"
#include "widgets/mail_glyphs.h"

#include <QFontMetricsF>
#include <QPainter>

namespace {

constexpr int kLeft = 12;
constexpr int kRight = 6;
constexpr int kGap = 4;
constexpr int kCloseBox = 22;  // the 16 glyph with its margin of 3

// The first group is lazy, so a closing quote and the spaces before the bracket stay out of it:
// "Ann Lee" <x> gives Ann Lee and x.
const QRegularExpression& namedAddress()
{
    static const QRegularExpression re = ecma::regex(QStringLiteral("^\\s*\"?([^\"<]+?)\"?\\s*<([^>]+)>\\s*$"));
    return re;
}

}  // namespace

RecipientChip::RecipientChip(QString address, std::optional<QString> name, bool compact,
                             std::function<void()> onRemove, QWidget* parent)
    : QWidget(parent), m_address(std::move(address)), m_compact(compact)
{
    setObjectName(QStringLiteral("recipient-chip"));
    // A given name wins even when it is empty; only a missing one falls back to the text. The
    // parameter was moved from above, so the body has to read m_address.
    m_label = name ? *name : labelFor(m_address);
    setToolTip(bareAddressFor(m_address));
    m_font = compose::font(compact ? 14 : 14.5, compact ? 600 : 400);
    m_remove = new GlyphButton(&glyphs::cross, 16, QSize(kCloseBox, kCloseBox), kCloseBox / 2.0, this);
    m_remove->setObjectName(QStringLiteral("recipient-chip-remove"));
    m_remove->setGlyphColor(&MailColors::textMuted);
    m_remove->setEnabled(bool(onRemove));
    if (onRemove)
        connect(m_remove, &GlyphButton::clicked, this, [onRemove] { onRemove(); });
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString RecipientChip::labelFor(const QString& address)
{
    const QRegularExpressionMatch m = namedAddress().match(address);
    return m.hasMatch() ? ecma::trim(m.captured(1)) : address;
}

QString RecipientChip::bareAddressFor(const QString& address)
{
    const QRegularExpressionMatch m = namedAddress().match(address);
    return m.hasMatch() ? m.captured(2) : address;
}

QSize RecipientChip::sizeHint() const
{
    const QFontMetricsF fm(m_font);
    const int vertical = m_compact ? 7 : 6;
    const int height = std::max(int(std::ceil(fm.height())), kCloseBox - 4) + 2 * vertical;
    // A label 80.2 wide is rounded up to 81 and gives 12 + 81 + 4 + 22 - 3 + 6 = 122. resizeEvent
    // then puts the cross at 122 - 6 - 22 + 3 = 97, which leaves paintEvent 97 - 4 - 12 = 81 for
    // the text, so nothing is cut at this width.
    const int width = kLeft + int(std::ceil(fm.horizontalAdvance(m_label))) + kGap + kCloseBox - 3 + kRight;
    return {width, height};
}

QSize RecipientChip::minimumSizeHint() const
{
    return {kLeft + 24 + kGap + kCloseBox + kRight, sizeHint().height()};
}

void RecipientChip::resizeEvent(QResizeEvent*)
{
    m_remove->move(width() - kRight - kCloseBox + 3, (height() - kCloseBox) / 2);
}

void RecipientChip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fill = m_compact ? compose::withAlpha(MailColors::rowSelected(), 0.55)
                                  : compose::withAlpha(MailColors::lavender(), 0.14);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    p.setFont(m_font);
    p.setPen(MailColors::text());
    const QRectF textBox(kLeft, 0, m_remove->x() - kGap - kLeft, height());
    const QString shown = QFontMetricsF(m_font).elidedText(m_label, Qt::ElideRight, textBox.width());
    p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft, shown);
}
