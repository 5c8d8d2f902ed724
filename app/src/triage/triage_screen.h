#pragma once

#include "mail/triage_session.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class BusyIndicator;
class GlyphButton;
class PhoneTriageList;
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
// every action is one session call. On a phone the same screen shows the
// groups as cards to swipe away, and a tapped card opens its detail as a page.
class TriageScreen : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kRowHeight = 68;
    static constexpr int kListWidth = 460;
    // A narrow window gives the group list less so the detail keeps room.
    static constexpr int kNarrowListWidth = 300;
    static int listWidthFor(int screenWidth);
    static constexpr int kMaxItems = 60;

    explicit TriageScreen(TriageSession* session, QWidget* parent = nullptr);
    ~TriageScreen() override;

    bool isPhone() const { return m_phone; }
    // The phone's card list; null on the desktop.
    PhoneTriageList* cardList() const { return m_cards; }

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
    // What a leftwards swipe does on the phone: the suggestion, except that
    // "look through these" archives; and the text behind the card meanwhile.
    static TriageSuggestion swipeAction(const TriageGroup& group);
    static QString swipeActionText(const TriageGroup& group);

    // The detail of one group: title, facts, the suggestion with its action
    // buttons and the first conversations. The desktop adds key hints and
    // the pager (position counted from 1 of count); the phone has neither.
    struct DetailInputs
    {
        bool desktop = true;
        int position = 1;
        int count = 1;
        std::function<void(TriageSuggestion)> onAction;
        std::function<void()> onPrevious;
        std::function<void()> onNext;
    };
    static QWidget* buildGroupDetail(const TriageGroup& group, int accountCount, const DetailInputs& inputs,
                                     QWidget* parent = nullptr);

    // Starts the action and its toast without waiting (keys and buttons).
    void act(const TriageGroup& group, TriageSuggestion action);
    // The same, finishing once the action has (the phone's cards and page).
    QCoro::Task<> runAction(TriageGroup group, TriageSuggestion action);
    // The phone: pushes the group's detail page and runs the action chosen there.
    QCoro::Task<> openGroup(TriageGroup group);
    void move(int delta);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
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
    const bool m_phone;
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
    PhoneTriageList* m_cards = nullptr;
};
