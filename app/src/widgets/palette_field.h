#pragma once

#include "widgets/painted_icon.h"

#include <QString>
#include <QWidget>

class QLineEdit;
class QVBoxLayout;

// A one-pixel rule in the theme's line colour; it follows palette changes.
class DividerLine : public QWidget
{
public:
    explicit DividerLine(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The filter row at the top of a palette card (a muted glyph, then a frameless
// 15 px field) followed by a divider, added to `column`. Returns the field.
QLineEdit* addPaletteField(QVBoxLayout* column, QWidget* owner, int height, PaintedIcon::PaintFunction glyph,
                           const QString& objectName, const QString& placeholder);
