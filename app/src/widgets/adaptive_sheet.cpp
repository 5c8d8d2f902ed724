#include "adaptive_sheet.h"

#include "adaptive_sheet_frame.h"
#include "modal_overlay.h"
#include "navigator.h"
#include "popup_card.h"

QCoro::Task<std::optional<QVariant>> showAdaptiveSheet(QWidget* context, QWidget* content,
                                                       AdaptiveSheetOptions options)
{
    auto* navigator = Navigator::of(context);
    if (!navigator) {
        delete content;
        co_return std::nullopt;
    }
    auto* frame = new AdaptiveSheetFrame(content, options);
    auto* route = navigator->pushOverlay(new ModalOverlay(frame));
    auto result = route->result();
    co_return co_await std::move(result);
}

QCoro::Task<std::optional<QVariant>> showPopupCard(QWidget* context, PopupCard* card,
                                                   std::optional<QColor> barrierColor)
{
    auto* navigator = Navigator::of(context);
    if (!navigator) {
        delete card;
        co_return std::nullopt;
    }
    auto* overlay = new ModalOverlay(card, barrierColor, card->alignment().value_or(Qt::AlignCenter),
                                     card->insets().value_or(ModalOverlay::defaultInsets));
    auto* route = navigator->pushOverlay(overlay);
    auto result = route->result();
    co_return co_await std::move(result);
}
