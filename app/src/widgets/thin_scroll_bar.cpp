/*
 * Gives a vertical scroll bar its look through one style sheet string.
 */
#include "widgets/thin_scroll_bar.h"

#include "theme/mail_colors.h"

#include <QScrollBar>

void styleThinScrollBar(QScrollBar* bar)
{
    QColor thumb = MailColors::textFaint();
    thumb.setAlphaF(0.45f);
    // The 10px width less two 2px margins leaves a 6px thumb, so a 3px radius rounds its ends;
    // HexArgb keeps the 0.45 alpha.
    bar->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }"
                       "QScrollBar::handle:vertical { background: %1; min-height: 32px; border-radius: 3px;"
                       " margin: 2px 2px 2px 2px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(thumb.name(QColor::HexArgb)));
}
