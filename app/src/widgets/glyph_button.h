#pragma once

#include "painted_icon.h"

#include <QAbstractButton>

// A compact icon button: a painted glyph centred in a rounded box, muted,
// or in the accent colour on a faint accent background while active. It
// takes no keyboard focus, so a click leaves the focus where it was.
class GlyphButton : public QAbstractButton
{
    Q_OBJECT

public:
    using ColorFunction = QColor (*)();

    GlyphButton(PaintedIcon::PaintFunction glyph, double glyphSize, QSize box, double radius,
                QWidget* parent = nullptr);

    void setActive(bool active);
    bool isActive() const { return m_active; }
    // The glyph colour while not active (textMuted by default).
    void setGlyphColor(ColorFunction color);
    // The tooltip, also the accessible name.
    void setHint(const QString& hint);

    QSize sizeHint() const override { return m_box; }
    QSize minimumSizeHint() const override { return m_box; }
    QColor glyphColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    PaintedIcon::PaintFunction m_glyph;
    double m_glyphSize;
    QSize m_box;
    double m_radius;
    ColorFunction m_color;
    bool m_active = false;
    bool m_hovered = false;
};
