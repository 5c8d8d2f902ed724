#pragma once

#include "models/mail_models.h"

#include <QWidget>

struct DesktopRailInputs
{
    MailAccount account;
    bool foldersOpen = false;
    bool hasCalendar = false;
    bool invitationsWaiting = false;
    bool triageReady = false;
    bool besideTriage = false;
    bool operator==(const DesktopRailInputs& o) const
    {
        return account.id == o.account.id && foldersOpen == o.foldersOpen && hasCalendar == o.hasCalendar
            && invitationsWaiting == o.invitationsWaiting && triageReady == o.triageReady
            && besideTriage == o.besideTriage;
    }
};

class DesktopRail : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 43;
    explicit DesktopRail(QWidget* parent = nullptr) : QWidget(parent) { setFixedWidth(kWidth); }
    void setInputs(const DesktopRailInputs& inputs) { m_inputs = inputs; }

signals:
    void mailboxesClicked();
    void searchClicked();
    void composeClicked();
    void calendarClicked();
    void triageClicked();
    void commandPaletteClicked();
    void shortcutsClicked();
    void accountClicked();

private:
    DesktopRailInputs m_inputs;
};
