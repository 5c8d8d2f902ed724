#pragma once

#include "navigator_route.h"

#include <QCoroTask>
#include <QList>
#include <QVariant>
#include <QWidget>

#include <optional>

class QStackedLayout;

// The route stack of one window. Pages hide the routes below them; overlays
// (sheets, cards, menus: transparent widgets the size of the navigator) keep
// the routes below them visible up to the topmost page. Every change is
// reported by a signal after the route list has changed and while the
// leaving route's widgets still exist, so an observer can still see where
// the focus was. A route that leaves is completed, then its widget deleted.
class Navigator : public QWidget
{
    Q_OBJECT

public:
    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    // The navigator `w` lies in, else the first navigator inside `w`'s window.
    static Navigator* of(const QWidget* w);

    // Takes ownership of `widget` and shows it on top.
    NavigatorRoute* push(QWidget* widget);
    NavigatorRoute* pushOverlay(QWidget* overlay);
    // Pushes and completes with the value the route is closed with.
    QCoro::Task<std::optional<QVariant>> pushAndWait(QWidget* widget);

    // Closes the topmost route with `result`; the first route is never popped.
    bool pop(std::optional<QVariant> result = std::nullopt);
    bool canPop() const { return m_routes.size() > 1; }
    // Closes `route` with `result` when it is the topmost one, else removes it.
    void close(NavigatorRoute* route, std::optional<QVariant> result = std::nullopt);
    // Closes the route that holds `w` (a sheet's content closing its sheet).
    static bool closeRouteOf(const QWidget* w, std::optional<QVariant> result = std::nullopt);
    // Pops every route above the first one.
    void popToFirst();
    // Takes `route` out from anywhere in the stack; it completes with nothing.
    void remove(NavigatorRoute* route);
    // Puts `widget` in the place of `old` (or of everything when the stack is
    // empty and `old` is null); `old` completes with nothing.
    NavigatorRoute* replace(NavigatorRoute* old, QWidget* widget);
    // Removes every route and shows `widget` alone (a new phase of the app).
    NavigatorRoute* resetTo(QWidget* widget);

    NavigatorRoute* currentRoute() const { return m_routes.isEmpty() ? nullptr : m_routes.last(); }
    const QList<NavigatorRoute*>& routes() const { return m_routes; }
    // The route whose widget is `w` or holds it; null when none does.
    NavigatorRoute* routeOf(const QWidget* w) const;

signals:
    void pushed(NavigatorRoute* route, NavigatorRoute* previousRoute);
    void popped(NavigatorRoute* route, NavigatorRoute* previousRoute);
    void removed(NavigatorRoute* route, NavigatorRoute* previousRoute);
    void replaced(NavigatorRoute* newRoute, NavigatorRoute* oldRoute);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void takeBackCoveredFocus();
    NavigatorRoute* insert(QWidget* widget, NavigatorRoute::Kind kind, int index);
    void retire(NavigatorRoute* route, std::optional<QVariant> result, bool wasTop);
    void restoreFocus(QWidget* before);
    void restack();
    void onWidgetDestroyed(QObject* widget);

    QStackedLayout* m_layout;
    QList<NavigatorRoute*> m_routes;
};
