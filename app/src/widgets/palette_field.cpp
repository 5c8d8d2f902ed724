/*
 * Builds the filter row of a palette card, a glyph and a line edit at a fixed height, and appends
 * it and a divider to the caller's column. The owner is the parent of both and also filters the
 * field's events.
 */
#include "widgets/palette_field.h"

#include "theme/mail_colors.h"
#include "widgets/avatar_painting.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

DividerLine::DividerLine(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(1);
}

void DividerLine::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), MailColors::line());
}

QLineEdit* addPaletteField(QVBoxLayout* column, QWidget* owner, int height, PaintedIcon::PaintFunction glyph,
                           const QString& objectName, const QString& placeholder)
{
    auto* fieldRow = new QWidget(owner);
    fieldRow->setFixedHeight(height);
    auto* fieldLayout = new QHBoxLayout(fieldRow);
    fieldLayout->setContentsMargins(18, 0, 18, 0);
    fieldLayout->setSpacing(12);
    fieldLayout->addWidget(new PaintedIcon(std::move(glyph), 18, MailColors::textMuted(), fieldRow));
    auto* field = new QLineEdit(fieldRow);
    field->setObjectName(objectName);
    field->setFrame(false);
    field->setPlaceholderText(placeholder);
    field->setFont(avatar::fontAt(QGuiApplication::font(), 15, 400));
    QPalette fieldPalette = field->palette();
    // A transparent base lets whatever the card paints show behind the text.
    fieldPalette.setColor(QPalette::Base, Qt::transparent);
    fieldPalette.setColor(QPalette::Text, MailColors::text());
    fieldPalette.setColor(QPalette::PlaceholderText, MailColors::textFaint());
    field->setPalette(fieldPalette);
    // The owner's eventFilter() gets the field's events before the field does and can keep them
    // from it by returning true.
    field->installEventFilter(owner);
    // The field takes the width the rest leaves: in a 400 px row, 400 - 36 - 18 - 12 = 334.
    fieldLayout->addWidget(field, 1);
    column->addWidget(fieldRow);
    column->addWidget(new DividerLine(owner));
    return field;
}
