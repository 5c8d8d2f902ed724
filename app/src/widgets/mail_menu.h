#pragma once

#include <QCoroTask>
#include <QColor>
#include <QIcon>
#include <QList>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

// Size limits of a menu card.
struct MailMenuConstraints
{
    int minWidth = 0;
    int maxWidth = QWIDGETSIZE_MAX;
    int minHeight = 0;
    int maxHeight = QWIDGETSIZE_MAX;
};

// One entry of a mail menu: a row (label, optional icon or leading widget,
// then a check mark, a submenu chevron or a shortcut hint) or a divider.
struct MailMenuEntry
{
    enum class Kind { item, divider };

    Kind kind = Kind::item;
    QVariant value;
    bool enabled = true;
    std::function<void()> onTap;
    QString key;  // object name of the row
    int height = 40;

    QString label;
    QIcon icon;
    std::function<QWidget*()> leading;  // shown in place of the icon
    QString shortcut;
    bool checked = false;
    bool submenu = false;

    bool isDivider() const { return kind == Kind::divider; }
};

struct MailMenuItemOptions
{
    bool checked = false;
    bool enabled = true;
    QIcon icon;
    QString key;
    std::function<QWidget*()> leading;
    std::function<void()> onTap;
    QString shortcut;
    bool submenu = false;
    QVariant value;
};

// A row entry 40 high.
MailMenuEntry mailMenuItem(QString label, MailMenuItemOptions options = {});
// A divider entry: no value, never the initial entry.
MailMenuEntry MailMenuDivider();

// The card's outline: corner radius 18 and a 1 px border in the line colour.
struct MailMenuShape
{
    double radius = 18;
    double borderWidth = 1;
    QColor borderColor;
};
MailMenuShape mailMenuShape();

struct MailMenuOptions
{
    bool below = false;  // the card starts at the anchor's bottom instead of covering it
    std::optional<QVariant> initialValue;  // that entry is scrolled to the middle and focused
    QPoint offset;  // added to the anchor
};

// Where the card of `cardSize` goes inside an overlay of `overlaySize` for
// the (already shifted) anchor; `insets` keep it off the edges.
QRect mailMenuPlacement(QSize overlaySize, QMargins insets, QRect anchor, bool below, QSize cardSize);

// Shows a menu over the navigator of `context` and completes with the chosen
// entry's value, or with nothing when it is dismissed (click outside, Escape).
// `anchor` is in the navigator's coordinates (a zero-size rectangle at the
// pointer for context menus). The chosen entry's onTap runs after the menu
// closed and before the caller sees the value.
QCoro::Task<std::optional<QVariant>> showMailMenu(QRect anchor, std::optional<MailMenuConstraints> constraints,
                                                  QWidget* context, QList<MailMenuEntry> entries,
                                                  MailMenuOptions options = {});
