#pragma once

#include "storage/phone_reader_actions.h"
#include "widgets/painted_icon.h"

// The icon of each button of the phone reader's action bar: archive box,
// clock, reply arrow, three dots, block sign, reply-all arrow.
PaintedIcon::PaintFunction readerActionGlyph(PhoneReaderAction action);

namespace glyphs {
void threeDots(QPainter& painter, double size, const QColor& color);
void blockSign(QPainter& painter, double size, const QColor& color);
void replyAll(QPainter& painter, double size, const QColor& color);
}  // namespace glyphs
