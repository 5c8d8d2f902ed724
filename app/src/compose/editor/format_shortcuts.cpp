/*
 * Builds the key bindings that toggle inline styles on a controller, and decides whether a key
 * event fits a binding.
 */
#include "format_shortcuts.h"

#include "rich_body_controller.h"

#include <QKeyEvent>
#include <QPointer>

bool BodyKeyBinding::matches(const QKeyEvent* event) const
{
    // Drops just the keypad bit; a further modifier, such as Shift, makes the comparison fail.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    return event->key() == keys.key() && modifiers == keys.keyboardModifiers();
}

BodyKeyBindings formatShortcuts(RichBodyController* controller)
{
    BodyKeyBindings out;
    QPointer<RichBodyController> guard(controller);
    const std::pair<Qt::Key, InlineStyle> keys[] = {
        {Qt::Key_B, InlineStyle::bold}, {Qt::Key_I, InlineStyle::italic}, {Qt::Key_U, InlineStyle::underline}};
    for (const auto& [key, style] : keys) {
        for (const Qt::KeyboardModifier modifier : {Qt::ControlModifier, Qt::MetaModifier}) {
            // The weak pointer turns the action into a no-op once the controller is gone.
            out.append({QKeyCombination(modifier, key), [guard, style = style] {
                            if (guard)
                                guard->toggle(style);
                        }});
        }
    }
    return out;
}
