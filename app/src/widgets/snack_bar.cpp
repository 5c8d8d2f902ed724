/*
 * Packs a message, its optional button and duration into one value.
 */
#include "snack_bar.h"

SnackBar mailSnackBar(QString text, std::optional<SnackBarAction> action, std::chrono::milliseconds duration)
{
    return SnackBar{std::move(text), std::move(action), duration};
}
