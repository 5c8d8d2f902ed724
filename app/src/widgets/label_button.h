#pragma once

#include "painted_icon.h"

#include <QAbstractButton>
#include <QFont>
#include <QMargins>

// A text button with an optional painted glyph in front of its label, in one
// palette colour, plain or outlined with the line colour. It takes no
// keyboard focus, so a click leaves the focus where it was.
class LabelButton : public QAbstractButton
{
    Q_OBJECT

public:
    using ColorFunction = QColor (*)();

    struct Look
    {
        PaintedIcon::PaintFunction glyph = nullptr;
        double glyphSize = 16;
        int glyphGap = 8;
        double textSize = 14;
        int weight = 600;
        ColorFunction color = nullptr;
        bool outlined = false;
        QMargins padding{12, 8, 12, 8};
        double radius = 8;
        // Given less width than it asks for, the label breaks between words
        // onto more lines instead of being cut.
        bool wraps = false;
    };

    LabelButton(const QString& text, Look look, QWidget* parent = nullptr);

    const QFont& labelFont() const { return m_font; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_look.wraps; }
    int heightForWidth(int width) const override;
    // The label's lines as drawn at the current width.
    QStringList shownLines() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QStringList linesFor(double room) const;
    double glyphWidth() const { return m_look.glyph ? m_look.glyphSize + m_look.glyphGap : 0; }

    Look m_look;
    QFont m_font;
    bool m_hovered = false;
};
