/*
 * Stacks a tray glyph over a line of text, held in the middle by equal stretches above and below,
 * and replaces only the text when the folder changes.
 */
#include "inbox/empty_folder.h"

#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/mail_glyphs.h"
#include "widgets/painted_icon.h"
#include "widgets/painted_text.h"

#include <QVBoxLayout>

EmptyFolder::EmptyFolder(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("empty-folder"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(0);
    column->addStretch(1);
    m_glyph = new PaintedIcon(&glyphs::inboxTray, 38, MailColors::textFaint(), this);
    column->addWidget(m_glyph, 0, Qt::AlignHCenter);
    column->addSpacing(14);
    m_text = new PaintedText(16, 600, &MailColors::textMuted, this);
    m_text->setObjectName(QStringLiteral("empty-folder-text"));
    m_text->setMaxLines(0);
    m_text->setAlignment(Qt::AlignHCenter);
    m_text->setText(QStringLiteral("Nothing in "));
    column->addWidget(m_text);
    column->addStretch(1);
    // The glyph was given a colour value, which goes stale with the palette, so it is set again
    // here. The text was given the colour function instead and needs no new value.
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, [this] {
        m_glyph->setColor(MailColors::textFaint());
        update();
    });
}

void EmptyFolder::setFolderName(const QString& name)
{
    m_text->setText(QStringLiteral("Nothing in ") + name);
}
