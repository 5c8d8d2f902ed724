/*
 * Reports where the on-screen keyboard is and how much of a window it hides. A simulated
 * rectangle, once set, overrides the input method and silences its signals, so listeners of
 * changed() hear only about the source in use.
 */
#include "keyboard_inset.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QWidget>

#include <cmath>

KeyboardInset::KeyboardInset()
{
    if (QInputMethod* input = QGuiApplication::inputMethod()) {
        connect(input, &QInputMethod::keyboardRectangleChanged, this, [this] {
            if (!m_simulated)
                emit changed();
        });
        connect(input, &QInputMethod::visibleChanged, this, [this] {
            if (!m_simulated)
                emit changed();
        });
    }
}

KeyboardInset& KeyboardInset::instance()
{
    // Never deleted, so no destructor runs during static teardown, after the application object
    // has gone.
    static KeyboardInset* inset = new KeyboardInset;
    return *inset;
}

QRectF KeyboardInset::keyboardRectangle() const
{
    if (m_simulated)
        return *m_simulated;
    const QInputMethod* input = QGuiApplication::inputMethod();
    if (!input || !input->isVisible())
        return {};
    return input->keyboardRectangle();
}

void KeyboardInset::simulate(std::optional<QRectF> rectangle)
{
    if (m_simulated == rectangle)
        return;
    m_simulated = rectangle;
    emit changed();
}

int KeyboardInset::coveredHeight(const QWidget* widget) const
{
    if (!widget)
        return 0;
    const QRectF keyboard = keyboardRectangle();
    if (keyboard.isEmpty())
        return 0;
    const QWidget* window = widget->window();
    const QRectF covered = keyboard.intersected(QRectF(QPointF(0, 0), QSizeF(window->size())));
    if (covered.isEmpty())
        return 0;
    // Only a keyboard along the window's bottom pushes content up.
    if (covered.bottom() < window->height() - 0.5)
        return 0;
    // Rounded up so that no partly covered row is missed. In a window 800 high, a keyboard from
    // 500.2 to 800 covers 299.8, which gives 300.
    return int(std::ceil(covered.height()));
}
