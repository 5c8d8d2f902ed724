#pragma once

#include "models/mail_models.h"

#include <QWidget>

class AccountAvatar;
class GlyphButton;
class QAbstractButton;

// What the rail shows.
struct DesktopRailInputs
{
    MailAccount account;               // avatar at 27 px with its badge dot
    bool foldersOpen = false;          // the folder panel is not fully closed
    bool hasCalendar = false;          // the Calendar button shows only with a calendar
    bool invitationsWaiting = false;   // dot on the Calendar button
    bool triageReady = false;          // dot on the Triage button
    bool besideTriage = false;         // the rail stands beside the triage screen

    // The account is compared by the fields its avatar shows.
    bool operator==(const DesktopRailInputs& o) const;
};

// The 43 px column at the window's left: Mailboxes, Search, Compose,
// Calendar and Triage at the top, Command and Shortcuts at the bottom over
// the account avatar. Its buttons take no keyboard focus, so the list keeps it.
class DesktopRail : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidth = 43;
    static constexpr int kButtonBox = 36;
    static constexpr double kGlyph = 17;
    static constexpr double kBuiltGlyph = 18;
    static constexpr int kAvatar = 27;

    explicit DesktopRail(QWidget* parent = nullptr);

    void setInputs(const DesktopRailInputs& inputs);
    const DesktopRailInputs& inputs() const { return m_inputs; }

signals:
    void mailboxesClicked();
    void searchClicked();
    void composeClicked();
    void calendarClicked();
    void triageClicked();
    void commandPaletteClicked();
    void shortcutsClicked();
    void accountClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void apply(bool force);

    DesktopRailInputs m_inputs;
    GlyphButton* m_mailboxes;
    GlyphButton* m_calendar;
    GlyphButton* m_triage;
    QWidget* m_calendarSlot;
    QWidget* m_invitationDot;
    QWidget* m_triageDot;
    QAbstractButton* m_accountButton;
    AccountAvatar* m_avatar = nullptr;
};
