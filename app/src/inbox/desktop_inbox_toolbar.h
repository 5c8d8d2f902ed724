#pragma once

#include "inbox/desktop_search_field.h"
#include "models/search_token.h"

#include <QWidget>

#include <optional>

class GlyphButton;
class LabelButton;
class PaintedText;
class ShortcutKey;

// What the toolbar over the inbox list shows.
struct DesktopInboxToolbarInputs
{
    std::optional<int> backlog;              // the "triage-backlog" button when given
    QString folderName;
    QString accountText;                     // "All accounts" or the e-mail address
    int checkedCount = 0;                    // 1 or more: the selection toolbar
    std::optional<QString> pendingPrefix;    // a highlighted key cap "G …"
    bool searchActive = false;
    QList<SearchToken> tokens;

    // Chips are compared by kind, label and query.
    bool operator==(const DesktopInboxToolbarInputs& o) const;
};

// The backlog the toolbar offers to triage: the Inbox count over all
// accounts when it is over 99, the active account shows its Inbox and no
// search is active; else none.
std::optional<int> desktopTriageBacklog(std::optional<int> inboxCount, const QString& selectedFolderId,
                                        bool searchActive);

// The 56 px bar over the inbox list: the search title (with the triage
// backlog button and the pending key prefix), or while threads are checked
// the selection toolbar with Remind and Archive. Its buttons take no
// keyboard focus.
class DesktopInboxToolbar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeight = 56;

    explicit DesktopInboxToolbar(QWidget* parent = nullptr);

    void setInputs(const DesktopInboxToolbarInputs& inputs);
    const DesktopInboxToolbarInputs& inputs() const { return m_inputs; }
    // The same field in both modes; hidden in selection mode.
    DesktopSearchField* searchField() const { return m_field; }

signals:
    void triageRequested();
    void removeTokenRequested(SearchToken token);
    void textChanged(QString text);
    void submitted();
    void escapePressed();
    void clearSearchRequested();
    void archiveRequested();
    void remindRequested();
    void clearSelectionRequested();

private:
    void apply(bool force);

    DesktopInboxToolbarInputs m_inputs;
    QWidget* m_searchMode;
    QWidget* m_selectionMode;
    DesktopSearchField* m_field;
    LabelButton* m_backlog;
    QWidget* m_prefixSlot;
    ShortcutKey* m_prefixKey;
    PaintedText* m_selectedCount;
};
