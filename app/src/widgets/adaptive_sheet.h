#pragma once

#include <QColor>
#include <QCoroTask>
#include <QVariant>

#include <optional>

class PopupCard;
class QWidget;

struct AdaptiveSheetOptions
{
    bool recessed = false;  // content on the window background instead of the raised surface
    bool scrollsItself = false;  // the content scrolls on its own; no scroll view around it
};

// Shows `content` (ownership taken) in a modal dialog over the navigator of
// `context`: at most 520 wide, radius 20, the raised surface; on a phone as a
// modal bottom sheet under a grab bar, kept above the keyboard. Completes
// with the value the content closes it with (Navigator::closeRouteOf), or
// with nothing when dismissed by the barrier or Escape.
QCoro::Task<std::optional<QVariant>> showAdaptiveSheet(QWidget* context, QWidget* content,
                                                       AdaptiveSheetOptions options = {});

// Shows `card` (ownership taken) as a modal dialog over the navigator of
// `context` with the given barrier colour (the default barrier, black at 54 %,
// when absent); on a phone as a modal bottom sheet of the card's bare child.
QCoro::Task<std::optional<QVariant>> showPopupCard(QWidget* context, PopupCard* card,
                                                   std::optional<QColor> barrierColor = std::nullopt);
