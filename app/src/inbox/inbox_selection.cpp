/*
 * Applies the cursor and the checked ids to a row list that the caller passes in each time, as no
 * rows are kept here. Checked ids without a matching row stay stored and are merely skipped.
 * Outgoing threads, told by their id prefix, can be neither selected nor checked.
 */
#include "inbox/inbox_selection.h"

#include <algorithm>

bool InboxSelection::isOutgoing(const MailThread& thread)
{
    return thread.id.startsWith(QLatin1String("outgoing:"));
}

int InboxSelection::clampedIndex(qsizetype rowCount) const
{
    if (rowCount <= 0)
        return -1;
    // With 3 rows, index 7 gives 2 and -1 gives 0.
    return std::clamp(m_selectedIndex, 0, int(rowCount) - 1);
}

MailThreadPtr InboxSelection::selectedThread(const QList<MailThreadPtr>& rows)
{
    if (rows.isEmpty())
        return nullptr;
    m_selectedIndex = clampedIndex(rows.size());
    const MailThreadPtr& thread = rows[m_selectedIndex];
    return isOutgoing(*thread) ? nullptr : thread;
}

bool InboxSelection::followRows(qsizetype rowCount)
{
    if (rowCount <= 0 || m_selectedIndex < rowCount)
        return false;
    m_selectedIndex = int(rowCount) - 1;
    return true;
}

bool InboxSelection::toggleChecked(const MailThread& thread)
{
    if (isOutgoing(thread))
        return false;
    // remove() reports whether the id was present, so a miss means it must be added.
    if (!m_checkedIds.remove(thread.id))
        m_checkedIds.insert(thread.id);
    return true;
}

QList<MailThreadPtr> InboxSelection::checkedThreads(const QList<MailThreadPtr>& rows) const
{
    QList<MailThreadPtr> result;
    if (m_checkedIds.isEmpty())
        return result;
    for (const MailThreadPtr& t : rows) {
        if (m_checkedIds.contains(t->id))
            result.append(t);
    }
    return result;
}
