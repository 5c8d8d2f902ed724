#pragma once

#include "models/mail_models.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class ReaderButton;
class ReaderToolbar;
#include "reader_item_column.h"
#include "show_next_frame.h"

// What the reader frame shows and runs. Operations given as absent grey
// their buttons (create filter: its button is left out; next thread: no
// "Next:" link).
struct DesktopReaderInputs
{
    MailThreadPtr thread;
    QString backLabel;  // the selected folder's name
    MailThreadPtr nextThread;  // the next conversation of the list, or none
    std::function<void()> back;
    std::function<void()> archive;
    std::function<void()> snooze;
    std::function<void()> markUnread;
    std::function<void()> createFilter;
    std::function<void()> previous;
    std::function<void()> next;
    std::function<void()> reply;
    std::function<void()> forward;
};

// The desktop conversation reader: the toolbar above a scrolling column that
// holds the subject, the message components and the reply row (or the open
// inline reply composer), centred at a width of at most 980 px.
//
// The column's components are given as keyed items: an item whose key was
// shown before keeps its widget (a rendered body is costly), a new key is
// built, and a key no longer given is deleted. The thread screen keys a card
// by thread id and message index, and adds to the key whatever must build
// the card anew (for example the message object's generation).
class DesktopReader : public QWidget
{
    Q_OBJECT

public:
    explicit DesktopReader(QWidget* parent = nullptr);

    void setInputs(DesktopReaderInputs inputs);
    void setItems(QList<ReaderItem> items);
    // While clear, only a placeholder stands in the column, which runs
    // `showNow` after its first frame (the screen then sets the flag); the
    // item widgets are dropped.
    void setShowMessages(bool show, std::function<void()> showNow);
    // The open inline reply composer, in place of the reply row; none gives
    // the row back. The reader owns the composer and deletes the one it drops.
    void setInlineReply(QWidget* composer);

    QScrollArea* scrollArea() const { return m_scroll; }
    ReaderToolbar* toolbar() const { return m_toolbar; }
    QWidget* item(const QString& key) const;
    QList<QWidget*> itemWidgets() const;
    QLabel* subjectLabel() const { return m_subject; }
    ReaderButton* replyButton() const { return m_reply; }
    ReaderButton* forwardButton() const { return m_forward; }
    // The "Next: " link; hidden without a next thread.
    QAbstractButton* nextLink() const { return m_nextLink; }
    QWidget* replyRow() const { return m_replyRow; }
    QWidget* inlineReply() const { return m_composer; }
    ShowNextFrame* placeholder() const { return m_keyed->placeholder(); }
    bool showsMessages() const { return m_keyed->shown(); }

    // C = W − 80, clamped to 0 … 980; the side margin is (W − C) / 2.
    static int contentWidth(int availableWidth);
    static int sideMargin(int availableWidth);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyColors();
    void applyMargins();
    void placeTail();

    DesktopReaderInputs m_inputs;
    QWidget* m_toolbarBox;
    ReaderToolbar* m_toolbar;
    QScrollArea* m_scroll;
    QWidget* m_column;
    QVBoxLayout* m_columnLayout;
    QLabel* m_subject;
    QVBoxLayout* m_itemsLayout;
    QWidget* m_replyRow;
    ReaderButton* m_reply;
    ReaderButton* m_forward;
    QAbstractButton* m_nextLink;
    QPointer<QWidget> m_composer;
    std::unique_ptr<ReaderItemColumn> m_keyed;
};
