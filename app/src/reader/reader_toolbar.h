#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class GlyphButton;
class ReaderButton;

// What the reader toolbar shows and runs. An absent operation greys its
// button, except createFilter, whose button is then left out.
struct ReaderToolbarInputs
{
    QString backLabel;
    std::function<void()> back;
    std::function<void()> archive;
    std::function<void()> snooze;
    std::function<void()> markUnread;
    std::function<void()> createFilter;
    std::function<void()> previous;
    std::function<void()> next;
};

// The row above a conversation: back to the folder, the thread actions and
// the previous/next conversation arrows.
class ReaderToolbar : public QWidget
{
    Q_OBJECT

public:
    explicit ReaderToolbar(QWidget* parent = nullptr);

    void setInputs(ReaderToolbarInputs inputs);

    ReaderButton* backButton() const { return m_back; }
    ReaderButton* archiveButton() const { return m_archive; }
    ReaderButton* snoozeButton() const { return m_snooze; }
    ReaderButton* markUnreadButton() const { return m_markUnread; }
    ReaderButton* filterButton() const { return m_filter; }
    GlyphButton* previousButton() const { return m_previous; }
    GlyphButton* nextButton() const { return m_next; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ReaderToolbarInputs m_inputs;
    ReaderButton* m_back;
    QWidget* m_rule;
    ReaderButton* m_archive;
    ReaderButton* m_snooze;
    ReaderButton* m_markUnread;
    ReaderButton* m_filter;
    GlyphButton* m_previous;
    GlyphButton* m_next;
};
