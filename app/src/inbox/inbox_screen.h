#pragma once

#include "inbox/inbox_screen_inputs.h"

#include <QWidget>

class QListView;
class InboxThreadListModel;

// A plain stand-in for the inbox: the controller's visible threads, one row
// each with sender and subject. It keeps the inputs for the full screen
// that replaces it.
class InboxScreen : public QWidget
{
    Q_OBJECT
public:
    explicit InboxScreen(InboxScreenInputs inputs, QWidget* parent = nullptr);
    ~InboxScreen() override;

    const InboxScreenInputs& inputs() const { return m_inputs; }
    QListView* threadList() const { return m_list; }

private:
    void applyColors();

    InboxScreenInputs m_inputs;
    InboxThreadListModel* m_model;
    QListView* m_list;
};
