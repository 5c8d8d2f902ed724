#pragma once

#include "models/mail_models.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>

class CalendarController;
class Clock;
class GlyphButton;
class MailMenuButton;
class PaintedText;
class QLabel;

// What the phone inbox shows in its header.
struct PhoneInboxHeaderInputs
{
    MailAccount account;
    bool unified = false;
    QString title;
    int unreadCount = 0;
    bool unreadOnly = false;
    std::optional<int> backlog;
    bool triageReady = false;
    CalendarController* calendar = nullptr;

    bool operator==(const PhoneInboxHeaderInputs& o) const;
};

// The phone inbox's two-line header: account button, folder title, triage,
// search and calendar buttons; then the unread summary, the triage backlog
// link and the unread filter menu.
class PhoneInboxHeader : public QWidget
{
    Q_OBJECT

public:
    PhoneInboxHeader(Clock& clock, QWidget* parent = nullptr);

    void setInputs(const PhoneInboxHeaderInputs& inputs);
    const PhoneInboxHeaderInputs& inputs() const { return m_inputs; }

    // "All accounts · 3 unread", "All read".
    static QString unreadSummary(bool unified, int unreadCount);
    QString unreadSummaryText() const;
    // The backlog link's text, empty while it is not shown.
    QString backlogText() const;
    QAbstractButton* accountButton() const { return m_account; }
    QAbstractButton* folderButton() const { return m_folder; }
    GlyphButton* triageButton() const { return m_triage; }
    GlyphButton* searchButton() const { return m_search; }
    GlyphButton* calendarButton() const { return m_calendarButton; }
    MailMenuButton* unreadFilter() const { return m_filter; }
    QString unreadFilterText() const;

signals:
    void folderPickerRequested();
    void unreadOnlyRequested(bool on);
    void searchRequested();
    void calendarRequested();
    void todayPanelToggleRequested();
    void accountTapped();
    void accountHeld();
    void triageRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyInputs();

    Clock& m_clock;
    PhoneInboxHeaderInputs m_inputs;
    bool m_applied = false;
    QAbstractButton* m_account;
    QAbstractButton* m_folder;
    GlyphButton* m_triage;
    QWidget* m_triageDot;
    GlyphButton* m_search;
    GlyphButton* m_calendarButton = nullptr;
    QWidget* m_calendarBox;
    PaintedText* m_summary;
    QAbstractButton* m_backlog;
    MailMenuButton* m_filter;
    QWidget* m_filterFace;
};

// Runs `action` when the widget is held for 500 ms on the clock; the click
// that would follow the hold is swallowed.
class LongPressFilter : public QObject
{
    Q_OBJECT

public:
    LongPressFilter(QWidget* target, Clock& clock, std::function<void()> action);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Clock& m_clock;
    std::function<void()> m_action;
    std::unique_ptr<class ClockTimer> m_timer;
    bool m_fired = false;
};
