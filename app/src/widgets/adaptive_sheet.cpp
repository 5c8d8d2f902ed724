/*
 * Shows content modally and waits for its answer, in a form chosen once per call: a bottom sheet
 * on a phone, an overlay elsewhere. Both coroutines find the navigator from `context`, wrap the
 * content, push the result as an overlay route and await that route's result. Since they take
 * ownership, they delete the content themselves if there is no navigator, and then complete with
 * nothing.
 */
#include "adaptive_sheet.h"

#include "adaptive_sheet_frame.h"
#include "bottom_sheet.h"
#include "modal_overlay.h"
#include "navigator.h"
#include "popup_card.h"

#include "platform/form_factor.h"

QCoro::Task<std::optional<QVariant>> showAdaptiveSheet(QWidget* context, QWidget* content,
                                                       AdaptiveSheetOptions options)
{
    auto* navigator = Navigator::of(context);
    if (!navigator) {
        delete content;
        co_return std::nullopt;
    }
    QWidget* shown = nullptr;
    if (isPhoneForm()) {
        // Content that does not scroll itself gets a scroll area, so it stays reachable when the
        // sheet is shorter than it.
        QWidget* body = options.scrollsItself ? content : new SheetScrollArea(content);
        BottomSheetOptions sheetOptions;
        sheetOptions.recessed = options.recessed;
        // The grab bar is outside the scroll area and so stays put while the body scrolls; the
        // keyboard margin goes around both.
        shown = new BottomSheet(aboveKeyboard(context, withGrabBar(body)), sheetOptions);
    } else {
        shown = new ModalOverlay(new AdaptiveSheetFrame(content, options));
    }
    auto* route = navigator->pushOverlay(shown);
    // The result is taken before the wait, so the route pointer is not used after the coroutine
    // resumes.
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
    QWidget* overlay = nullptr;
    if (isPhoneForm()) {
        // On a phone the card is its bare child (PopupCard draws no frame there), at the sheet's width.
        card->setMaximumWidth(QWIDGETSIZE_MAX);
        overlay = new BottomSheet(aboveKeyboard(context, withGrabBar(card)), {}, barrierColor);
    } else {
        // The card's own alignment and insets win; the centre and the default insets stand in for
        // whichever it leaves unset.
        overlay = new ModalOverlay(card, barrierColor, card->alignment().value_or(Qt::AlignCenter),
                                   card->insets().value_or(ModalOverlay::defaultInsets));
    }
    auto* route = navigator->pushOverlay(overlay);
    auto result = route->result();
    co_return co_await std::move(result);
}
