#pragma once

#include <QPointer>
#include <QWidget>

class TriageSession;

// A button with the small danger-coloured dot that says new triage groups
// are waiting: `child` fills this widget, and while the session is ready an
// 8 px circle lies over its top-right corner, `top` from its top and `right`
// from its right edge. The dot takes no pointer input.
class TriageReadyDot : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDot = 8;

    TriageReadyDot(TriageSession* session, QWidget* child, int top, int right, QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }
    QWidget* dot() const { return m_dot; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void follow();

    QPointer<TriageSession> m_session;
    QWidget* m_child;
    QWidget* m_dot;
    int m_top;
    int m_right;
};
