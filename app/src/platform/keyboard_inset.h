#pragma once

#include <QObject>
#include <QRectF>

#include <optional>

class QWidget;

// Where the on-screen keyboard is: the input method's keyboard rectangle (in
// window coordinates), or a rectangle a test or host sets in its place.
// `changed` fires whenever either moves.
class KeyboardInset : public QObject
{
    Q_OBJECT

public:
    static KeyboardInset& instance();

    QRectF keyboardRectangle() const;
    // Stands in for the input method's rectangle; nothing gives it back.
    void simulate(std::optional<QRectF> rectangle);

    // How much of the bottom of `widget`'s window the keyboard covers (0 when
    // it is hidden or floats clear of the window).
    int coveredHeight(const QWidget* widget) const;

signals:
    void changed();

private:
    KeyboardInset();

    std::optional<QRectF> m_simulated;
};
