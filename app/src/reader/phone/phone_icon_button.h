#pragma once

#include "widgets/painted_icon.h"

#include <QAbstractButton>

#include <functional>

// A touch-sized button showing one glyph: in its colour while enabled, in
// the faint text colour at half opacity while disabled.
class PhoneIconButton : public QAbstractButton
{
    Q_OBJECT

public:
    using ColorFunction = QColor (*)();

    PhoneIconButton(PaintedIcon::PaintFunction glyph, double glyphSize, ColorFunction color, const QString& tooltip,
                    QWidget* parent = nullptr);

    // Runs on a click; none disables the button.
    void setOperation(std::function<void()> operation);
    void setColor(ColorFunction color);
    QColor glyphColor() const;
    double glyphSize() const { return m_size; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PaintedIcon::PaintFunction m_glyph;
    double m_size;
    ColorFunction m_color;
    std::function<void()> m_operation;
};
