#pragma once

#include "inbox/inbox_selection.h"
#include "models/mail_models.h"
#include "platform/clock.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class MailController;

// The inbox's thread list: one row per displayed thread of a MailController,
// with the cursor and the multi-selection.
//
// The rows: the controller's visible threads; in the Sent folder preceded, for
// each account in view, by that account's outgoing threads; while search
// results are set, those results instead (each replaced by the controller's
// live thread, archived ones left out).
//
// Updates: a structural change of the controller (or refresh()) is turned
// into row inserts or removes when the new rows are the old ones with rows
// added or taken away, otherwise into a reset. Rows are matched by thread id,
// so a reload that brings new objects for the same threads keeps the rows.
// After that, and on every metadata change, only rows whose inputs changed
// get dataChanged: the thread object, its unread and partial flags, its
// message count, its label ids and its account. Like the rows they feed,
// text fields (subject, snippet, sender, time) count only when one of those
// changes; a row's texts are read once and kept until then.
class InboxThreadListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    // The model/view contract: every role a row offers.
    enum Role {
        ThreadRole = Qt::UserRole + 1,  // MailThreadPtr
        ThreadIdRole,          // QString
        SenderRole,            // QString
        SubjectRole,           // QString (also Qt::DisplayRole)
        SnippetRole,           // QString
        TimeLabelRole,         // QString: inboxTimeLabel of the date, else the stored label
        UnreadRole,            // bool
        HasAttachmentRole,     // bool: a message of the thread has an attachment
        LabelTextRole,         // QString, invalid without a label
        LabelColorRole,        // QColor, invalid without a label colour
        UserLabelNamesRole,    // QStringList: userLabelNames of the thread's account
        AccountIdRole,         // QString
        AccountEmailRole,      // QString
        AccountAccentRole,     // QColor
        ShowsAccountRole,      // bool: rows of several accounts are mixed (draw the account dot)
        IsOutgoingRole,        // bool: a queued send shown in Sent
        IsCursorRole,          // bool: the row is at the cursor
        IsCheckedRole,         // bool: the thread is in the multi-selection
        SelectingRole,         // bool: the multi-selection is not empty (rows show check boxes)
        IsLoadingMoreRole,     // bool: the extra item shown while the next page loads
        RevisionRole,          // quint64: changes whenever the row's data changes (paint caches)
    };
    Q_ENUM(Role)

    // Outgoing threads of one account, newest first.
    using OutgoingSource = std::function<QList<MailThreadPtr>(const QString& accountId)>;

    explicit InboxThreadListModel(MailController& controller, Clock& clock = Clock::system(),
                                  QObject* parent = nullptr);
    ~InboxThreadListModel() override;

    // ---- QAbstractItemModel
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // ---- feed
    MailController& controller() const { return m_controller; }
    void setOutgoingSource(OutgoingSource source);
    // The rows before any search: what a search looks through.
    QList<MailThreadPtr> feedRows() const;
    // Search results shown instead of the feed; none ends the search.
    void setSearchResults(std::optional<QList<MailThreadPtr>> results);
    bool showsSearchResults() const { return m_searchResults.has_value(); }
    // A search over every account mixes accounts like the unified inbox.
    void setSearchSpansAccounts(bool spans);
    bool mixedAccounts() const { return m_mixed; }
    // Only unread threads and the `kept` ids, outside a search; none shows every thread.
    void setUnreadFilter(std::optional<QSet<QString>> kept);
    bool unreadFiltered() const { return m_unreadKept.has_value(); }
    // One more item after the rows while the next page loads.
    void setLoadingMore(bool loading);
    bool loadingMore() const { return m_loadingMore; }
    // Reads the rows again (after the outbox or the search changed).
    void refresh();
    // While no view shows the rows (the phone form draws its own list), a
    // row's inputs are brought up to date when the row is read instead of
    // for every row on every change, and no dataChanged is sent.
    void setRowInputsOnDemand(bool onDemand);

    // The displayed rows, in order (without the loading item).
    const QList<MailThreadPtr>& threads() const { return m_threads; }
    int threadCount() const { return int(m_threads.size()); }
    MailThreadPtr threadAt(int row) const;
    // The first row showing that thread id, else -1.
    int rowOf(const QString& threadId) const;

    // ---- cursor and multi-selection
    const InboxSelection& selection() const { return m_selection; }
    // The stored cursor index (may lie past the rows until they change).
    int cursor() const { return m_selection.selectedIndex(); }
    // The cursor row within the rows, -1 with none.
    int cursorRow() const { return m_selection.clampedIndex(m_threads.size()); }
    void setCursor(int row);
    void setSelectionShown(bool shown) { m_selection.setSelectionShown(shown); }
    // The thread at the cursor; none with no rows or on an outgoing thread.
    MailThreadPtr selectedThread();
    // Checks or unchecks the row's thread; false for an outgoing thread or a row out of range.
    bool toggleChecked(int row);
    void clearChecked();
    QList<MailThreadPtr> checkedThreads() const { return m_selection.checkedThreads(m_threads); }

signals:
    void cursorChanged(int row);
    void checkedChanged();

private:
    // What a row is drawn from; a change of any of it repaints the row.
    struct Inputs
    {
        const MailThread* thread = nullptr;
        bool unread = false;
        bool partial = false;
        qsizetype messageCount = 0;
        QStringList labelIds;
        QString accountId;
        QString accountEmail;
        QRgb accountAccent = 0;
        const void* accountFolders = nullptr;

        bool operator==(const Inputs& o) const;
    };
    // The texts of a row, read on first use.
    struct Shown
    {
        QString timeLabel;
        QStringList userLabels;
        bool hasAttachment = false;
    };
    struct Row
    {
        MailThreadPtr thread;
        mutable Inputs inputs;
        mutable quint64 revision = 0;
        mutable std::optional<Shown> shown;
        mutable quint64 epoch = 0;  // the change the inputs were last checked at (rows read on demand)
    };

    QList<MailThreadPtr> displayedRows() const;
    Inputs inputsOf(const MailThread& thread) const;
    Row makeRow(const MailThreadPtr& thread);
    const Shown& shownOf(const Row& row) const;
    // `structural`: the controller's thread lists changed, so kept rows may have changed account.
    void applyRows(const QList<MailThreadPtr>& next, bool structural = true);
    void resetRows(const QList<MailThreadPtr>& next);
    bool removeMissing(qsizetype start, const QList<MailThreadPtr>& next, qsizetype newCount);
    bool insertMissing(qsizetype start, const QList<MailThreadPtr>& next, qsizetype newCount);
    void refreshInputs(bool structural);
    // Takes the row's current inputs; true when they changed.
    bool updateInputs(const Row& row, bool structural) const;
    void bringUpToDate(const Row& row) const;
    void emitRowsChanged(const std::vector<int>& rows, const QList<int>& roles = {});
    void emitAllChanged(const QList<int>& roles);
    void followCursor(int previousRow);
    bool computeMixed() const;

    MailController& m_controller;
    Clock& m_clock;
    OutgoingSource m_outgoing;
    std::optional<QList<MailThreadPtr>> m_searchResults;
    std::optional<QSet<QString>> m_unreadKept;
    bool m_searchSpansAccounts = false;
    bool m_mixed = false;
    bool m_loadingMore = false;
    QList<MailThreadPtr> m_threads;
    std::vector<Row> m_rows;
    mutable quint64 m_nextRevision = 1;
    bool m_inputsOnDemand = false;
    quint64 m_inputsEpoch = 0;
    quint64 m_structuralEpoch = 0;
    InboxSelection m_selection;
};
