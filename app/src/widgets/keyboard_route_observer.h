#pragma once

#include <QObject>
#include <QPointer>

class Navigator;
class NavigatorRoute;
class QWidget;

// Watches one navigator: a route that leaves takes a text focus inside it
// along, and after each change (once the next frame is drawn) a text field
// that is not on the topmost route loses the focus and the on-screen
// keyboard is hidden, unless the user is typing on the topmost route.
class KeyboardRouteObserver : public QObject
{
    Q_OBJECT

public:
    explicit KeyboardRouteObserver(QObject* parent = nullptr);

    // Observes `navigator` (one at a time).
    void observe(Navigator* navigator);

    void didPush(NavigatorRoute* route, NavigatorRoute* previousRoute);
    void didPop(NavigatorRoute* route, NavigatorRoute* previousRoute);
    void didRemove(NavigatorRoute* route, NavigatorRoute* previousRoute);
    void didReplace(NavigatorRoute* newRoute, NavigatorRoute* oldRoute);

    // A text field that takes typed text (line and text edits, spin boxes, other input-method users).
    static bool isEditableText(const QWidget* w);

private:
    void leave(NavigatorRoute* route);
    void hideUnlessTyping();
    void check();

    QPointer<Navigator> m_navigator;
    bool m_checkPending = false;
};
