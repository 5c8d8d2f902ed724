#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

// When a window that belongs to `main` goes (the file dialog, a print
// dialog), `main` is made the active window again and the keys go back to
// where they were. Some window managers leave the focus on no window at all
// after such a dialog closes, and every key is then lost.
class WindowFocusReturn : public QObject
{
    Q_OBJECT

public:
    explicit WindowFocusReturn(QWidget* main);

    // A separate window whose parent is inside `main`.
    bool belongsToMain(const QWidget* window) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr int kActivationWait = 150;  // ms

    void giveBack();
    void restoreFocus();

    QPointer<QWidget> m_main;
    QPointer<QWidget> m_focusBefore;
    bool m_pending = false;
};
