#pragma once

#include <QWidget>

#include <functional>

// An empty placeholder that runs its operation once, after the frame in
// which it was first shown, and never once it is gone or hidden.
class ShowNextFrame : public QWidget
{
    Q_OBJECT

public:
    explicit ShowNextFrame(std::function<void()> operation, QWidget* parent = nullptr);

    bool hasRun() const { return m_ran; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::function<void()> m_operation;
    bool m_scheduled = false;
    bool m_ran = false;
};

// Runs `operation` in a later pass of the event loop than this one, after the
// frame this pass paints, unless `context` is gone. A queued call or a due
// timer would run in the same pass; a timer a few milliseconds out does not.
void inALaterPass(QObject* context, std::function<void()> operation);
