#pragma once

#include "mail/triage_session.h"

#include <QPointer>
#include <QWidget>

class BusyIndicator;
class GlyphButton;
class QLabel;
class QListView;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class TriageGroupModel;

// The screen where bulk mail is cleared a whole sender group at a time from
// the keyboard: the session's groups on the left, the selected group's
// suggestion, actions and conversations on the right, one undo from the
// toast or Z. It owns no mail state: everything is read from the session and
// every action is one session call.
class TriageScreen : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kRowHeight = 68;
    static constexpr int kListWidth = 460;
    static constexpr int kMaxItems = 60;

    explicit TriageScreen(TriageSession* session, QWidget* parent = nullptr);
    ~TriageScreen() override;

    TriageSession* session() const { return m_session; }
    int selectionIndex() const { return m_index; }
    // The group at the clamped selection index; none without groups.
    std::optional<TriageGroup> selected() const;
    QListView* groupList() const { return m_list; }
    QString statusText() const;

    // The texts of the detail, for the tests and the painter.
    static QString factsText(const TriageGroup& group, int accountCount);
    static std::optional<QString> spanText(const TriageGroup& group);
    static QString subtitle(const TriageGroup& group);
    static QString suggestionSentence(TriageSuggestion suggestion);
    static QString outcomeText(const TriageGroup& group, TriageSuggestion suggestion);
    // The toast after an unsubscribe: chosen by the method alone, with the
    // failure text only when no method worked.
    static QString unsubscribeToast(const TriageSession::UnsubscribeOutcome& outcome);

    void act(const TriageGroup& group, TriageSuggestion action);
    void move(int delta);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> unsubscribe(TriageGroup group);
    void toast(const QString& text);
    void undo();
    void rescan();
    void applyColours();
    void rebuild();
    void rebuildDetail();
    void keepVisible();
    void close();
    QList<MailAccount> accountsOf(const TriageGroup& group) const;

    QPointer<TriageSession> m_session;
    int m_index = 0;
    QString m_detailKey;
    QString m_detailSignature;

    QLabel* m_title = nullptr;
    QLabel* m_status = nullptr;
    QWidget* m_divider = nullptr;
    QWidget* m_listDivider = nullptr;
    BusyIndicator* m_busy = nullptr;
    GlyphButton* m_refresh = nullptr;
    GlyphButton* m_undo = nullptr;
    QStackedWidget* m_body = nullptr;
    QWidget* m_groupsPage = nullptr;
    QListView* m_list = nullptr;
    TriageGroupModel* m_model = nullptr;
    QScrollArea* m_detailScroll = nullptr;
    QWidget* m_empty = nullptr;
};
