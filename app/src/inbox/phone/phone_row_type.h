#pragma once

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QPen>

struct MailPalette;

// The styles the phone inbox rows draw with, built once per palette and
// shared by every row. Each accessor but accountDot() first compares the
// palette by identity and builds the styles again after a change.
class RowType
{
public:
    struct Text
    {
        QFont font;
        QColor color;
        QPen pen;
        double lineHeight = 0;  // the fixed line height of the style
        QFontMetricsF metrics{QFont()};
        QString fontKey;  // the font's key, made once: making it is a string build
    };

    static const Text& senderColored();
    static const Text& subjectColored();
    static const Text& previewColored();
    static const Text& timeColored();
    // The day heading: the preview style at weight 500.
    static const Text& sectionColored();
    static const QColor& divider();
    static const QBrush& unreadDot();
    static const QColor& selectedBg();
    static const QColor& background();
    // A circle brush per account colour, made once and kept.
    static const QBrush& accountDot(const QColor& color);
    // How many times the palette styles were built (tests).
    static int builds();

private:
    static const RowType& synced();
    explicit RowType(const MailPalette& palette);

    const MailPalette* m_palette;
    Text m_sender;
    Text m_subject;
    Text m_preview;
    Text m_time;
    Text m_section;
    QColor m_divider;
    QBrush m_unreadDot;
    QColor m_selectedBg;
    QColor m_background;
};
