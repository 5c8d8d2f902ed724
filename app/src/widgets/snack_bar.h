#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// The button of a toast: pressing it closes the toast, then calls onPressed.
struct SnackBarAction
{
    QString label;
    std::function<void()> onPressed;
};

// One toast, shown through a ToastHost's queue.
struct SnackBar
{
    QString text;
    std::optional<SnackBarAction> action;
    std::chrono::milliseconds duration{4000};
};

// The one look of every short message and Undo offer.
SnackBar mailSnackBar(QString text, std::optional<SnackBarAction> action = std::nullopt,
                      std::chrono::milliseconds duration = std::chrono::seconds(4));

enum class SnackBarClosedReason { timeout, action, hide, remove };
