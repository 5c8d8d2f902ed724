#pragma once

class QScrollBar;

// A thin thumb in the palette's faint ink on a clear track, in place of the
// desktop's scroll bar; call again when the palette changes.
void styleThinScrollBar(QScrollBar* bar);
