/*
 * Focuses a visible widget directly, and otherwise leaves a one-shot event filter on it that waits
 * for its first Show event.
 */
#include "focus_once_shown.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace {

class FocusOnShow : public QObject
{
public:
    explicit FocusOnShow(QWidget* node) : QObject(node) { node->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            auto* node = static_cast<QWidget*>(watched);
            // deleteLater acts only once control returns to the event loop; without this removal,
            // another Show before then would take the focus again.
            node->removeEventFilter(this);
            node->setFocus(Qt::OtherFocusReason);
            deleteLater();
        }
        return false;
    }
};

}  // namespace

void requestFocusOnceShown(QWidget*, QWidget* node)
{
    if (!node)
        return;
    if (node->isVisible())
        node->setFocus(Qt::OtherFocusReason);
    else
        new FocusOnShow(node);
}
