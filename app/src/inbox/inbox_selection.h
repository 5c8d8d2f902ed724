#pragma once

#include "models/mail_models.h"

#include <QList>
#include <QSet>
#include <QString>

// The inbox's cursor and multi-selection. The cursor is an index into the
// displayed rows, not a thread: after rows go away it stays where it is and
// is only pulled back onto the last row. The multi-selection holds thread
// ids, so a checked thread whose row is hidden for a while is checked again
// when it comes back.
class InboxSelection
{
public:
    // Outgoing threads (queued sends shown in Sent) are never acted on.
    static bool isOutgoing(const MailThread& thread);

    int selectedIndex() const { return m_selectedIndex; }
    void setSelectedIndex(int index) { m_selectedIndex = index; }

    // Set when the user moves the cursor, clicks, checks a row or opens the row menu.
    bool selectionShown() const { return m_selectionShown; }
    void setSelectionShown(bool shown) { m_selectionShown = shown; }

    // The cursor clamped to `rows` (and stored); none with no rows, where the
    // index is kept, or when the cursor row is an outgoing thread.
    MailThreadPtr selectedThread(const QList<MailThreadPtr>& rows);
    // The cursor as a row of `rows`, without storing; -1 with no rows.
    int clampedIndex(qsizetype rowCount) const;
    // A cursor at or past the end goes to the last row; true when it moved.
    bool followRows(qsizetype rowCount);

    const QSet<QString>& checkedIds() const { return m_checkedIds; }
    bool hasChecked() const { return !m_checkedIds.isEmpty(); }
    bool isChecked(const QString& threadId) const { return m_checkedIds.contains(threadId); }
    // Adds or removes the thread; false (and nothing changes) for an outgoing thread.
    bool toggleChecked(const MailThread& thread);
    void clearChecked() { m_checkedIds.clear(); }
    // The displayed rows whose ids are checked, in row order.
    QList<MailThreadPtr> checkedThreads(const QList<MailThreadPtr>& rows) const;

private:
    int m_selectedIndex = 0;
    bool m_selectionShown = false;
    QSet<QString> m_checkedIds;
};
