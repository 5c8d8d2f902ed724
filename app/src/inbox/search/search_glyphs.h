#pragma once

#include "inbox/search/search_suggestions.h"

#include <QColor>
#include <QRectF>

class QPainter;

// Paints a suggestion's glyph as an outline in the square `box`.
void paintSearchGlyph(QPainter& painter, SearchGlyph glyph, const QRectF& box, const QColor& color);
