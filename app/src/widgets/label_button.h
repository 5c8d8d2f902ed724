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
    };

    LabelButton(const QString& text, Look look, QWidget* parent = nullptr);

    const QFont& labelFont() const { return m_font; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Look m_look;
    QFont m_font;
    bool m_hovered = false;
};
