#pragma once

#include "inbox/folders/folder_groups.h"

#include <QWidget>

class FolderPanelModel;
class GlyphButton;
class PaintedText;
class QAction;
class QLineEdit;
class QListView;

// What the host gives the folder panel on every rebuild.
struct FolderPanelInputs
{
    bool autofocus = true;  // the filter field takes the focus once shown
    MailAccount account;  // the active account
    // Whose user labels are listed; empty: the active account's alone (and
    // not multi-account mode).
    QList<MailAccount> labelAccounts;
    int openCount = 0;  // rows the inbox list shows now
    // The phone's dialog: compact tiles, Spam and Trash inside the list, the
    // width the dialog gives.
    bool compact = false;
};

// The list from which the user picks the folder the inbox shows: system
// folders, categories, user labels (of every account in the unified view),
// Spam and Trash, narrowed by a filter field and walked with the arrow keys.
// It changes no mailbox state: it reports the choice and the close request.
class FolderPanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidth = 378;

    explicit FolderPanel(FolderPanelInputs inputs, QWidget* parent = nullptr);

    void setInputs(FolderPanelInputs inputs);
    const FolderPanelInputs& inputs() const { return m_inputs; }

    // ---- for the host and tests
    QLineEdit* filterField() const { return m_filter; }
    QListView* list() const { return m_list; }
    QListView* bottomList() const { return m_bottom; }
    FolderPanelModel* model() const { return m_model; }
    FolderPanelModel* bottomModel() const { return m_bottomModel; }
    int highlighted() const { return m_highlighted; }
    bool categoriesExpanded() const { return m_categoriesExpanded; }
    bool labelsExpanded() const { return m_labelsExpanded; }
    QList<FolderEntry> navigable() const;
    QString accountLine() const;

    void move(int step);
    void openHighlighted();
    void toggleSection(bool categories);

signals:
    void folderChosen(const MailAccount& account, const MailFolder& folder);
    void closeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    bool isOpen(const FolderEntry& entry) const;
    void activate(FolderPanelModel* model, int row);

    FolderPanelInputs m_inputs;
    QString m_query;
    bool m_categoriesExpanded = false;
    bool m_labelsExpanded = false;
    int m_highlighted = -1;
    bool m_focusedOnce = false;

    PaintedText* m_title = nullptr;
    GlyphButton* m_close = nullptr;
    QWidget* m_accountLine = nullptr;
    QLineEdit* m_filter = nullptr;
    QAction* m_magnifier = nullptr;
    QListView* m_list = nullptr;
    FolderPanelModel* m_model = nullptr;
    QWidget* m_bottomDivider = nullptr;
    QListView* m_bottom = nullptr;
    FolderPanelModel* m_bottomModel = nullptr;
};
