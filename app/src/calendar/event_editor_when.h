#pragma once

#include "calendar/event_editor_times.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>

class EditorBoxButton;
class EditorCheck;
class MailMenuButton;
class EditorBox;
class MutedGlyph;
class QLabel;
class WrapRow;

// The date row (day, last day, all day, number of days) and the time row
// (start, end, length) of the event editor. They change the editor's times
// and ask it to redraw through `onChanged`.
class EventEditorWhen : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kIconColumn = 42;

    EventEditorWhen(EventEditorTimes& times, std::function<void()> onChanged, QWidget* parent = nullptr);

    // Shows the times as they stand.
    void refresh();

    // The day and last-day pickers (a cancelled picker changes nothing).
    QCoro::Task<> pickDay();
    QCoro::Task<> pickLastDay();
    void setStart(const Timestamp& time);
    void setEnd(const Timestamp& time);
    void setAllDay(bool on);

private:
    void changed();

    EventEditorTimes& m_times;
    std::function<void()> m_onChanged;
    WrapRow* m_dateParts = nullptr;
    EditorBoxButton* m_day = nullptr;
    MutedGlyph* m_dayArrow = nullptr;
    EditorBoxButton* m_lastDay = nullptr;
    EditorCheck* m_allDay = nullptr;
    QLabel* m_days = nullptr;
    QWidget* m_timeRow = nullptr;
    WrapRow* m_timeParts = nullptr;
    MailMenuButton* m_start = nullptr;
    MailMenuButton* m_end = nullptr;
    EditorBox* m_startBox = nullptr;
    EditorBox* m_endBox = nullptr;
    QLabel* m_length = nullptr;
};
