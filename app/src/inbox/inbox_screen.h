#pragma once

#include "inbox/inbox_screen_inputs.h"

#include <QWidget>

class Clock;
class DesktopMailRowDelegate;
class InboxThreadListModel;
class QListView;

// A plain stand-in for the inbox: the controller's visible threads in the
// desktop rows, without the screen's keys, toolbar and panes yet. It keeps
// the inputs for the full screen that replaces it.
class InboxScreen : public QWidget
{
    Q_OBJECT
public:
    InboxScreen(InboxScreenInputs inputs, Clock& clock, QWidget* parent = nullptr);
    ~InboxScreen() override;

    const InboxScreenInputs& inputs() const { return m_inputs; }
    QListView* threadList() const { return m_list; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyColors();

    InboxScreenInputs m_inputs;
    InboxThreadListModel* m_model;
    DesktopMailRowDelegate* m_delegate;
    QListView* m_list;
};
