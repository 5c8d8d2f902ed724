/*
 * Stacks the rows in a layout and paints the card and its dividers behind them. The dividers are
 * worked out from the rows' geometry at each paint, so they follow the layout without being
 * stored.
 */
#include "settings/settings_card.h"

#include "theme/mail_colors.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

SettingsCard::SettingsCard(QList<QWidget*> children, QWidget* parent) : QWidget(parent), m_rows(std::move(children))
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // One pixel between rows for the divider.
    m_layout->setSpacing(1);
    // Adding a row makes the card its parent, which SettingsRow relies on to clip its feedback to
    // the card.
    for (QWidget* row : m_rows)
        m_layout->addWidget(row);
}

QList<QLineF> SettingsCard::dividers() const
{
    QList<QLineF> lines;
    for (qsizetype i = 1; i < m_rows.size(); ++i) {
        // The middle of the one-pixel gap: a row starting at 61 has its divider at 60.5.
        const double y = m_rows.at(i)->geometry().top() - 0.5;
        lines.append(QLineF(kDividerIndent, y, width(), y));
    }
    return lines;
}

void SettingsCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor line = MailColors::line();
    line.setAlphaF(0.6);
    p.setPen(QPen(line, 1));
    p.setBrush(MailColors::surface());
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    p.setRenderHint(QPainter::Antialiasing, false);
    for (const QLineF& divider : dividers())
        p.drawLine(divider);
}
