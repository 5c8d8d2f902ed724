/*
 * Merges the controller's threads, queued sends, the unread filter and search results into one row
 * list and turns each new list into model signals. displayedRows picks the source, and applyRows
 * compares its list with the rows held and inserts, removes or resets. m_threads and m_rows run in
 * parallel, so both must change between the same begin and end calls. refreshInputs then looks for
 * kept rows that are drawn from changed values, while data fills in late what a row needs when it
 * is read. A refresh or a new search reads the cursor row before the rows change and calls
 * followCursor afterwards.
 */
#include "inbox/inbox_thread_list_model.h"

#include "controller/mail_controller.h"
#include "inbox/user_label_names.h"

#include <QColor>

#include <algorithm>

namespace {

const QString kSent = QStringLiteral("SENT");

// Past this many separate runs a reset is cheaper for the view than the signals.
constexpr qsizetype kMaxRuns = 32;

// The pointer test settles the common case without comparing strings. Equal ids with different
// objects still match, and applyRows swaps in the new object later.
bool sameRow(const MailThreadPtr& a, const MailThreadPtr& b)
{
    return a == b || a->id == b->id;
}

// A block of neighbouring rows that one begin/end pair can cover. removeMissing counts start in
// the old rows, insertMissing in the new ones.
struct Run
{
    qsizetype start;
    qsizetype count;
};

// Indexes must come in ascending order, because only the last run can grow. Adding 4, 5 and 9
// gives the runs {4, 2} and {9, 1}.
void addToRuns(std::vector<Run>& runs, qsizetype index)
{
    if (!runs.empty() && runs.back().start + runs.back().count == index)
        ++runs.back().count;
    else
        runs.push_back(Run{index, 1});
}

}  // namespace

// The thread and the account's folders are compared by address, so a new object counts as a change
// even when its content is equal. Pointers and numbers come before lists and strings because the
// chain stops at the first difference.
bool InboxThreadListModel::Inputs::operator==(const Inputs& o) const
{
    return thread == o.thread && unread == o.unread && partial == o.partial
        && messageCount == o.messageCount && accountAccent == o.accountAccent
        && accountFolders == o.accountFolders && labelIds == o.labelIds && accountId == o.accountId
        && accountEmail == o.accountEmail;
}

InboxThreadListModel::InboxThreadListModel(MailController& controller, Clock& clock, QObject* parent)
    : QAbstractListModel(parent), m_controller(controller), m_clock(clock)
{
    // refresh runs as a structural change here, so the account of each kept row is looked up
    // again.
    connect(&controller, &MailController::structureChanged, this, &InboxThreadListModel::refresh);
    connect(&controller, &MailController::metadataChanged, this, [this] {
        // Reading or unreading a thread changes which rows the unread filter lets through.
        if (m_unreadKept && !m_searchResults)
            refresh();
        else
            refreshInputs(false);
    });
    m_mixed = computeMixed();
    resetRows(displayedRows());
}

InboxThreadListModel::~InboxThreadListModel() = default;

// ---------------------------------------------------------------- model

int InboxThreadListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    // The loading item exists only in this count and in data; it has no entry in m_threads or
    // m_rows.
    return int(m_threads.size()) + (m_loadingMore ? 1 : 0);
}

QVariant InboxThreadListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.row() < 0)
        return {};
    const int r = index.row();
    // The one row allowed past the end is the loading item. It answers IsLoadingMoreRole and gives
    // an invalid value for the other roles, so a delegate must cope with missing texts there.
    if (r >= int(m_rows.size())) {
        if (m_loadingMore && r == int(m_rows.size()) && role == IsLoadingMoreRole)
            return true;
        return {};
    }
    const Row& row = m_rows[size_t(r)];
    // Must come before any role is read: in on-demand mode this may replace the inputs, drop the
    // cached texts and raise the revision returned below.
    bringUpToDate(row);
    const MailThread& t = *row.thread;
    switch (role) {
    case ThreadRole:
        return QVariant::fromValue(row.thread);
    case ThreadIdRole:
        return t.id;
    case SenderRole:
        return t.sender;
    case Qt::DisplayRole:
    case SubjectRole:
        return t.subject;
    case SnippetRole:
        return t.snippet;
    case TimeLabelRole:
        return shownOf(row).timeLabel;
    case UnreadRole:
        return t.unread;
    case HasAttachmentRole:
        return shownOf(row).hasAttachment;
    case LabelTextRole:
        return t.label ? QVariant(*t.label) : QVariant();
    case LabelColorRole:
        return t.labelColor ? QVariant(QColor::fromRgba(*t.labelColor)) : QVariant();
    case UserLabelNamesRole:
        return shownOf(row).userLabels;
    case AccountIdRole:
        return row.inputs.accountId;
    case AccountEmailRole:
        return row.inputs.accountEmail;
    case AccountAccentRole:
        return QColor::fromRgba(row.inputs.accountAccent);
    case ShowsAccountRole:
        return m_mixed;
    case IsOutgoingRole:
        return InboxSelection::isOutgoing(t);
    case IsCursorRole:
        // The cursor and check state is read straight from the selection and is not part of the
        // row's revision, so a paint cache keyed on the revision alone would miss it.
        return r == cursorRow();
    case IsCheckedRole:
        return m_selection.isChecked(t.id);
    case SelectingRole:
        return m_selection.hasChecked();
    case IsLoadingMoreRole:
        return false;
    case RevisionRole:
        return row.revision;
    default:
        return {};
    }
}

QHash<int, QByteArray> InboxThreadListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert({{ThreadRole, "thread"}, {ThreadIdRole, "threadId"}, {SenderRole, "sender"},
                  {SubjectRole, "subject"}, {SnippetRole, "snippet"}, {TimeLabelRole, "timeLabel"},
                  {UnreadRole, "unread"}, {HasAttachmentRole, "hasAttachment"},
                  {LabelTextRole, "labelText"}, {LabelColorRole, "labelColor"},
                  {UserLabelNamesRole, "userLabelNames"}, {AccountIdRole, "accountId"},
                  {AccountEmailRole, "accountEmail"}, {AccountAccentRole, "accountAccent"},
                  {ShowsAccountRole, "showsAccount"}, {IsOutgoingRole, "isOutgoing"},
                  {IsCursorRole, "isCursor"}, {IsCheckedRole, "isChecked"},
                  {SelectingRole, "selecting"}, {IsLoadingMoreRole, "isLoadingMore"},
                  {RevisionRole, "revision"}});
    return names;
}

// ---------------------------------------------------------------- feed

void InboxThreadListModel::setOutgoingSource(OutgoingSource source)
{
    m_outgoing = std::move(source);
    refresh();
}

// Puts outgoing threads ahead of the visible ones, account by account in the order of
// viewAccounts. The check for no accounts comes first so that activeAccount is not asked for when
// there is none.
QList<MailThreadPtr> InboxThreadListModel::feedRows() const
{
    if (!m_outgoing || m_controller.accounts().isEmpty())
        return m_controller.visibleThreads();
    // Sent lists every queued send; any other folder the ones being retried,
    // so a send that keeps failing is seen where the user is.
    const bool sent = m_controller.activeAccount().selectedFolderId == kSent;
    QList<MailThreadPtr> rows;
    for (const MailAccount& account : m_controller.viewAccounts()) {
        for (const MailThreadPtr& outgoing : m_outgoing(account.id)) {
            if (sent || outgoing->label == QStringLiteral("retrying"))
                rows.append(outgoing);
        }
    }
    if (rows.isEmpty())
        return m_controller.visibleThreads();
    rows.append(m_controller.visibleThreads());
    return rows;
}

void InboxThreadListModel::setUnreadFilter(std::optional<QSet<QString>> kept)
{
    m_unreadKept = std::move(kept);
    refresh();
}

// Search results win over the unread filter, which stays stored and applies again once the search
// ends. A read thread passes the filter only when its id is among the kept ones.
QList<MailThreadPtr> InboxThreadListModel::displayedRows() const
{
    if (!m_searchResults && m_unreadKept) {
        QList<MailThreadPtr> rows;
        for (const MailThreadPtr& thread : feedRows())
            if (thread->unread || m_unreadKept->contains(thread->id))
                rows.append(thread);
        return rows;
    }
    if (!m_searchResults)
        return feedRows();
    // Results are taken as they stand in the mailbox now; archived ones go.
    QList<MailThreadPtr> rows;
    rows.reserve(m_searchResults->size());
    for (const MailThreadPtr& result : *m_searchResults) {
        // A result for which the controller returns no live thread is dropped, so the list can be
        // shorter than the results that were set.
        MailThreadPtr live = m_controller.live(result);
        if (live && !live->archived)
            rows.append(std::move(live));
    }
    return rows;
}

void InboxThreadListModel::setSearchResults(std::optional<QList<MailThreadPtr>> results)
{
    m_searchResults = std::move(results);
    // The controller's own changes arrive through refresh(): no kept row moved to another account.
    const int before = cursorRow();
    // Passing false lets updateInputs skip the account lookup for rows whose thread is unchanged.
    applyRows(displayedRows(), false);
    followCursor(before);
}

// The flag has an effect only while results are set, and refreshInputs works out the mixed state
// again. It can therefore be set before or after setSearchResults with the same outcome.
void InboxThreadListModel::setSearchSpansAccounts(bool spans)
{
    if (spans == m_searchSpansAccounts)
        return;
    m_searchSpansAccounts = spans;
    refreshInputs(false);
}

bool InboxThreadListModel::computeMixed() const
{
    return m_controller.showsUnified() || (m_searchResults && m_searchSpansAccounts);
}

void InboxThreadListModel::setLoadingMore(bool loading)
{
    if (loading == m_loadingMore)
        return;
    // The item sits right after the last thread: with 20 threads it is row 20. The flag flips
    // between the begin and end calls because rowCount depends on it.
    const int at = int(m_threads.size());
    if (loading) {
        beginInsertRows(QModelIndex(), at, at);
        m_loadingMore = true;
        endInsertRows();
    } else {
        beginRemoveRows(QModelIndex(), at, at);
        m_loadingMore = false;
        endRemoveRows();
    }
}

MailThreadPtr InboxThreadListModel::threadAt(int row) const
{
    // The bound is the thread count and not rowCount, so the loading item yields null.
    if (row < 0 || row >= m_threads.size())
        return nullptr;
    return m_threads[row];
}

int InboxThreadListModel::rowOf(const QString& threadId) const
{
    for (qsizetype i = 0; i < m_threads.size(); ++i) {
        if (m_threads[i]->id == threadId)
            return int(i);
    }
    return -1;
}

// ---------------------------------------------------------------- rows

InboxThreadListModel::Inputs InboxThreadListModel::inputsOf(const MailThread& thread) const
{
    const MailAccount& account = m_controller.accountOfThreadId(thread.id);
    Inputs in;
    in.thread = &thread;
    in.unread = thread.unread;
    in.partial = thread.partial;
    in.messageCount = thread.messages.size();
    in.labelIds = thread.labelIds.toList();
    in.accountId = account.id;
    in.accountEmail = account.email;
    in.accountAccent = account.accent;
    // Stands for the whole folder list in the comparison, which avoids going through its entries
    // for every row.
    in.accountFolders = account.folders.constData();
    return in;
}

// Each row takes a fresh number from the shared counter, so a rebuilt row never repeats the
// revision of the row it replaces. Stamping the current epoch marks the inputs as just read.
InboxThreadListModel::Row InboxThreadListModel::makeRow(const MailThreadPtr& thread)
{
    return Row{thread, inputsOf(*thread), m_nextRevision++, std::nullopt, m_inputsEpoch};
}

// Computes the costlier values once per row and keeps them until updateInputs clears them. The
// returned reference is valid only until then. The time label is cached too, so the passing of
// time alone does not alter it.
const InboxThreadListModel::Shown& InboxThreadListModel::shownOf(const Row& row) const
{
    if (!row.shown) {
        Shown shown;
        shown.timeLabel = row.thread->timeLabel(m_clock);
        shown.userLabels = userLabelNames(m_controller.accountOfThreadId(row.thread->id), *row.thread);
        for (const MailMessagePtr& m : row.thread->messages) {
            if (!m->attachments.isEmpty()) {
                shown.hasAttachment = true;
                break;
            }
        }
        row.shown = std::move(shown);
    }
    return *row.shown;
}

void InboxThreadListModel::refresh()
{
    // Read before applyRows, since the cursor row is clamped to the size of m_threads, which is
    // about to change.
    const int before = cursorRow();
    applyRows(displayedRows());
    followCursor(before);
}

// Replaces everything, for the first fill and for changes that applyRows cannot express as inserts
// or removes. The mixed state is updated inside the reset, so views read it again without a
// dataChanged.
void InboxThreadListModel::resetRows(const QList<MailThreadPtr>& next)
{
    beginResetModel();
    m_threads = next;
    m_rows.clear();
    m_rows.reserve(size_t(next.size()));
    for (const MailThreadPtr& t : next)
        m_rows.push_back(makeRow(t));
    m_mixed = computeMixed();
    endResetModel();
}

// Strips the rows shared at the front and the back, then handles the middle that differs. Going
// from A B C to X A B C gives prefix 0 and suffix 3, so one row is inserted at 0 and the others
// stay. A middle of equal size on both sides, as from A B C to A C B, is a move or a replacement
// and ends in a reset.
void InboxThreadListModel::applyRows(const QList<MailThreadPtr>& next, bool structural)
{
    const qsizetype oldCount = m_threads.size();
    const qsizetype newCount = next.size();
    const qsizetype common = std::min(oldCount, newCount);
    qsizetype prefix = 0;
    while (prefix < common && sameRow(m_threads[prefix], next[prefix]))
        ++prefix;
    qsizetype suffix = 0;
    // Limiting the suffix to what the prefix left over keeps a row from being counted twice. From
    // A to A A, the prefix is 1 and the suffix must stay 0; counting A again would make the old
    // middle -1.
    while (suffix < common - prefix && sameRow(m_threads[oldCount - 1 - suffix], next[newCount - 1 - suffix]))
        ++suffix;
    const qsizetype oldMiddle = oldCount - prefix - suffix;
    const qsizetype newMiddle = newCount - prefix - suffix;

    if (oldMiddle > 0 || newMiddle > 0) {
        bool done = true;
        if (newMiddle == 0) {
            beginRemoveRows(QModelIndex(), int(prefix), int(prefix + oldMiddle - 1));
            m_threads.remove(prefix, oldMiddle);
            m_rows.erase(m_rows.begin() + prefix, m_rows.begin() + prefix + oldMiddle);
            endRemoveRows();
        } else if (oldMiddle == 0) {
            beginInsertRows(QModelIndex(), int(prefix), int(prefix + newMiddle - 1));
            std::vector<Row> added;
            added.reserve(size_t(newMiddle));
            for (qsizetype i = prefix; i < prefix + newMiddle; ++i)
                added.push_back(makeRow(next[i]));
            // Opens a gap of null pointers and fills it at once, which shifts the later threads
            // only a single time. Nothing may read the gap before the copy.
            m_threads.insert(prefix, newMiddle, nullptr);
            std::copy(next.begin() + prefix, next.begin() + prefix + newMiddle, m_threads.begin() + prefix);
            m_rows.insert(m_rows.begin() + prefix, std::make_move_iterator(added.begin()),
                          std::make_move_iterator(added.end()));
            endInsertRows();
        } else if (newMiddle < oldMiddle) {
            done = removeMissing(prefix, next, newMiddle);
        } else if (oldMiddle < newMiddle) {
            done = insertMissing(prefix, next, newMiddle);
        } else {
            done = false;
        }
        if (!done) {
            // A failed removeMissing or insertMissing has changed nothing and sent no signal, so
            // the reset starts from intact rows. resetRows builds new inputs, which is why
            // refreshInputs is not needed on this path.
            resetRows(next);
            return;
        }
    }

    // Kept rows may stand for fresh objects of the same threads.
    for (qsizetype i = 0; i < newCount; ++i) {
        // Compares pointers, not ids. The row's inputs still hold the old address, which is how
        // updateInputs notices the new object.
        if (m_threads[i] != next[i]) {
            m_threads[i] = next[i];
            m_rows[size_t(i)].thread = next[i];
        }
    }
    refreshInputs(structural);
}

// Checks that the new middle is the old one with rows left out, then removes those rows. From A B
// C D E to A C E the middles are B C D and C: C matches, and the runs are row 1 and row 3. Returns
// false before touching anything when some new row finds no match in order or there are too many
// runs.
bool InboxThreadListModel::removeMissing(qsizetype start, const QList<MailThreadPtr>& next,
                                         qsizetype newCount)
{
    // The rows of next outside the middle are the shared prefix and suffix, so taking them off the
    // held rows leaves the old middle. In the example above that is 5 - (3 - 1) = 3.
    const qsizetype oldCount = m_threads.size() - (next.size() - newCount);
    std::vector<Run> runs;
    qsizetype j = 0;
    for (qsizetype i = 0; i < oldCount; ++i) {
        if (j < newCount && sameRow(m_threads[start + i], next[start + j]))
            ++j;
        else
            addToRuns(runs, start + i);
    }
    if (j != newCount || qsizetype(runs.size()) > kMaxRuns)
        return false;
    // Goes from the back so that the starts of the runs still to come stay correct; removing row 1
    // first would move row 3 to 2.
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        beginRemoveRows(QModelIndex(), int(run->start), int(run->start + run->count - 1));
        m_threads.remove(run->start, run->count);
        m_rows.erase(m_rows.begin() + run->start, m_rows.begin() + run->start + run->count);
        endRemoveRows();
    }
    return true;
}

// The mirror of removeMissing: the old middle must appear in order within the new one. From A C E
// to A B C D E the runs are row 1 and row 3, counted in the new list.
bool InboxThreadListModel::insertMissing(qsizetype start, const QList<MailThreadPtr>& next,
                                         qsizetype newCount)
{
    const qsizetype oldCount = m_threads.size() - (next.size() - newCount);
    std::vector<Run> runs;
    qsizetype i = 0;
    for (qsizetype j = 0; j < newCount; ++j) {
        if (i < oldCount && sameRow(m_threads[start + i], next[start + j]))
            ++i;
        else
            addToRuns(runs, start + j);
    }
    if (i != oldCount || qsizetype(runs.size()) > kMaxRuns)
        return false;
    // Goes from the front, because a start counted in the new list is right only once all earlier
    // rows are in place. In the example, B goes in at 1 and only then is 3 the place for D.
    for (const Run& run : runs) {
        beginInsertRows(QModelIndex(), int(run.start), int(run.start + run.count - 1));
        for (qsizetype k = 0; k < run.count; ++k) {
            const MailThreadPtr& t = next[run.start + k];
            m_threads.insert(run.start + k, t);
            m_rows.insert(m_rows.begin() + run.start + k, makeRow(t));
        }
        endInsertRows();
    }
    return true;
}

void InboxThreadListModel::setRowInputsOnDemand(bool onDemand)
{
    if (onDemand == m_inputsOnDemand)
        return;
    // Set before refreshInputs, which picks its path by this flag. The structural pass is needed
    // in both directions, since rows not read while on demand may hold old inputs.
    m_inputsOnDemand = onDemand;
    refreshInputs(true);
}

// Works on a const row through its mutable fields, so that data can call it. A change gives the
// row a new revision and drops its cached texts together; keeping either would show old content.
bool InboxThreadListModel::updateInputs(const Row& row, bool structural) const
{
    const MailThread& t = *row.thread;
    const bool threadSame = row.inputs.thread == &t && row.inputs.unread == t.unread
        && row.inputs.partial == t.partial && row.inputs.messageCount == t.messages.size()
        && row.inputs.labelIds == t.labelIds.toList();
    // Without a structural change no thread moved to another account.
    if (threadSame && !structural)
        return false;
    Inputs now = inputsOf(t);
    if (threadSame && now == row.inputs)
        return false;
    row.inputs = std::move(now);
    row.revision = m_nextRevision++;
    row.shown.reset();
    return true;
}

void InboxThreadListModel::bringUpToDate(const Row& row) const
{
    if (!m_inputsOnDemand || row.epoch == m_inputsEpoch)
        return;
    // With a structural change at epoch 4 and the current epoch at 5, a row last checked at 3
    // needs the account lookup, while one checked at 4 has already had it.
    const bool structural = row.epoch < m_structuralEpoch;
    row.epoch = m_inputsEpoch;
    updateInputs(row, structural);
}

void InboxThreadListModel::refreshInputs(bool structural)
{
    const bool mixed = computeMixed();
    const bool mixedChanged = mixed != m_mixed;
    m_mixed = mixed;
    if (m_inputsOnDemand) {
        // Rows are checked when read; a row not read since the last
        // structural change is checked as after one.
        ++m_inputsEpoch;
        // Remembers only the latest structural change, which is enough because rows compare their
        // own epoch with it.
        if (structural)
            m_structuralEpoch = m_inputsEpoch;
        return;
    }
    std::vector<int> changed;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (updateInputs(m_rows[i], structural))
            changed.push_back(int(i));
    }
    // ShowsAccountRole applies to every row, so a switch of the mixed state repaints them all. The
    // inputs were updated first, so views read current values.
    if (mixedChanged) {
        emitAllChanged({});
        return;
    }
    emitRowsChanged(changed);
}

// Expects ascending rows and sends one signal per unbroken stretch: 1, 2, 3 and 7 become 1 to 3
// and 7 to 7. An empty role list tells views that any role may have changed.
void InboxThreadListModel::emitRowsChanged(const std::vector<int>& rows, const QList<int>& roles)
{
    size_t i = 0;
    while (i < rows.size()) {
        size_t end = i;
        while (end + 1 < rows.size() && rows[end + 1] == rows[end] + 1)
            ++end;
        emit dataChanged(index(rows[i]), index(rows[end]), roles);
        i = end + 1;
    }
}

void InboxThreadListModel::emitAllChanged(const QList<int>& roles)
{
    // The range ends at the last thread and leaves out the loading item. The check for no threads
    // avoids a signal with an invalid index.
    if (!m_threads.isEmpty())
        emit dataChanged(index(0), index(int(m_threads.size()) - 1), roles);
}

// ---------------------------------------------------------------- cursor and checks

void InboxThreadListModel::followCursor(int previousRow)
{
    const int previousIndex = m_selection.selectedIndex();
    m_selection.followRows(m_threads.size());
    const int row = cursorRow();
    // Rows may have moved under the cursor: the row now there draws itself as current.
    if (row >= 0)
        emit dataChanged(index(row), index(row), {IsCursorRole});
    if (row != previousRow || m_selection.selectedIndex() != previousIndex)
        emit cursorChanged(row);
}

void InboxThreadListModel::setCursor(int row)
{
    const int before = cursorRow();
    // A negative row becomes 0. Signals depend on the clamped row, so a new stored index that
    // still lands on the same row sends none.
    m_selection.setSelectedIndex(std::max(0, row));
    const int now = cursorRow();
    if (now == before)
        return;
    if (before >= 0)
        emit dataChanged(index(before), index(before), {IsCursorRole});
    if (now >= 0)
        emit dataChanged(index(now), index(now), {IsCursorRole});
    emit cursorChanged(now);
}

MailThreadPtr InboxThreadListModel::selectedThread()
{
    return m_selection.selectedThread(m_threads);
}

bool InboxThreadListModel::toggleChecked(int row)
{
    if (row < 0 || row >= m_threads.size())
        return false;
    const bool wasSelecting = m_selection.hasChecked();
    if (!m_selection.toggleChecked(*m_threads[row]))
        return false;
    // The first check and the last uncheck flip SelectingRole for every row, so all are repainted.
    // Checking a second thread changes only its own row.
    if (wasSelecting != m_selection.hasChecked())
        emitAllChanged({IsCheckedRole, SelectingRole});
    else
        emit dataChanged(index(row), index(row), {IsCheckedRole});
    emit checkedChanged();
    return true;
}

void InboxThreadListModel::clearChecked()
{
    if (!m_selection.hasChecked())
        return;
    m_selection.clearChecked();
    emitAllChanged({IsCheckedRole, SelectingRole});
    emit checkedChanged();
}
