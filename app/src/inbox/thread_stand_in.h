#pragma once

#include "models/mail_models.h"

#include <QWidget>

// A plain page for one thread until the full reader is in place: the
// subject, then each message's sender and plain text. Escape goes back.
class ThreadStandIn : public QWidget
{
    Q_OBJECT

public:
    explicit ThreadStandIn(MailThreadPtr thread, QWidget* parent = nullptr);
    MailThreadPtr thread() const { return m_thread; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    MailThreadPtr m_thread;
};
