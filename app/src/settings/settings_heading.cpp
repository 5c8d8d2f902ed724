/*
 * Paints a section title in capitals. Measuring and painting both take their font from
 * headingFont, so the size hint matches the text drawn.
 */
#include "settings/settings_heading.h"

#include "settings/settings_font.h"
#include "theme/mail_colors.h"

#include <QPainter>

namespace {
QFont headingFont()
{
    QFont font = settingsFont(12.5, 600);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    return font;
}
}  // namespace

SettingsHeading::SettingsHeading(const QString& title, QWidget* parent) : QWidget(parent), m_text(title.toUpper())
{
    setAccessibleName(m_text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize SettingsHeading::sizeHint() const
{
    const QFontMetrics metrics(headingFont());
    // Leaves 4 px at each side, 16 above and 8 below. A line of 15 px gives a height of 39, from
    // which paintEvent takes 24 off again.
    return {metrics.horizontalAdvance(m_text) + 8, 16 + metrics.height() + 8};
}

void SettingsHeading::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(headingFont());
    p.setPen(MailColors::textMuted());
    p.drawText(QRect(4, 16, width() - 8, height() - 24), Qt::AlignLeft | Qt::AlignVCenter, m_text);
}
