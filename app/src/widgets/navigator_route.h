#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

class Navigator;

// One entry on a Navigator: a full page, or an overlay (sheet, card, menu)
// drawn over the routes below it. It ends once, with the value it was closed
// with, or with nothing when it was dismissed or removed.
class NavigatorRoute : public QObject
{
    Q_OBJECT

public:
    enum class Kind { page, overlay };

    QWidget* widget() const { return m_widget; }
    Kind kind() const { return m_kind; }
    bool isOverlay() const { return m_kind == Kind::overlay; }
    bool isFinished() const { return m_state->done; }
    Navigator* navigator() const;

    // Completes with the route's value once it has left its navigator;
    // at once when it already has. Never throws.
    QCoro::Task<std::optional<QVariant>> result() const;

private:
    friend class Navigator;
    NavigatorRoute(QWidget* widget, Kind kind, Navigator* navigator);
    void finish(std::optional<QVariant> value);
    // Completes with nothing from the event loop (the navigator is going away).
    void finishLater();

    struct State
    {
        bool done = false;
        std::optional<QVariant> value;
        std::vector<std::coroutine_handle<>> waiters;
    };
    static void complete(const std::shared_ptr<State>& state, std::optional<QVariant> value);

    struct Awaiter
    {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
        void await_resume() const noexcept {}
    };

    QPointer<QWidget> m_widget;
    // Where the keyboard focus was when this route came on top; it goes back
    // there when the route leaves.
    QPointer<QWidget> m_focusBefore;
    QPointer<QWidget> m_lastFocus;  // the last widget of this route that had the focus
    Kind m_kind;
    QPointer<Navigator> m_navigator;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
