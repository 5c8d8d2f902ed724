#pragma once

#include "models/calendar_models.h"

#include <QList>
#include <QMargins>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class CalendarController;
class QScrollArea;

// One signed-in account as the calendar screens list it: the id the
// controller keeps its calendars under and the e-mail address shown.
struct CalendarAccountEntry
{
    QString id;
    QString label;
};

// The calendars of every account in "My calendars" and "Other calendars"
// groups, each with a check box in the calendar's colour that shows or hides
// it on this device. One painted widget: rows are drawn, not made of widgets.
class CalendarList : public QWidget
{
    Q_OBJECT

public:
    struct Group
    {
        QString account;
        QList<MailCalendar> items;
        QString key;  // account "/" group id
        QString title;
    };

    // One painted line, top to bottom.
    struct Row
    {
        enum Kind { heading, header, calendar, message } kind = calendar;
        QRectF rect;
        QString text;
        QString key;  // the group key of a header, the visibility key of a calendar
        MailCalendar item;
        bool shown = false;
    };

    CalendarList(CalendarController* controller, QList<CalendarAccountEntry> accounts, bool autofocus,
                 QMargins insets = QMargins(), QWidget* parent = nullptr);

    static QList<Group> groupsFor(const CalendarController& controller, const QList<CalendarAccountEntry>& accounts);
    // Whether the check mark on `colour` is white (else black at 87 %).
    static bool darkColour(QRgb colour);

    const QList<Row>& rows() const { return m_rows; }
    // The rectangle of "calendar-group-" + group key or "calendar-toggle-" + visibility key.
    std::optional<QRectF> elementRect(const QString& key) const;
    const std::optional<QString>& highlighted() const { return m_highlight; }
    bool collapsed(const QString& groupKey) const { return m_collapsed.contains(groupKey); }

    void moveHighlight(int delta);
    void toggleHighlighted();
    void toggleGroup(const QString& groupKey);
    void toggle(const MailCalendar& calendar, bool shown);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    QList<MailCalendar> reachable() const;
    int rowAt(QPointF pos) const;

    QPointer<CalendarController> m_controller;
    QList<CalendarAccountEntry> m_accounts;
    bool m_autofocus;
    QMargins m_insets;
    QSet<QString> m_collapsed;
    std::optional<QString> m_highlight;
    QList<Group> m_groups;
    QList<Row> m_rows;
    int m_height = 0;
    int m_pressed = -1;
    bool m_focusTaken = false;
};

// The desktop side panel around the list: a "Calendars" header with a close
// button, one line of explanation and the list, scrolling when tall.
class CalendarListPanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidth = 378;

    CalendarListPanel(CalendarController* controller, QList<CalendarAccountEntry> accounts,
                      std::function<void()> onClose, QWidget* parent = nullptr);

    CalendarList* list() const { return m_list; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> m_onClose;
    CalendarList* m_list = nullptr;
    QScrollArea* m_scroll = nullptr;
};
