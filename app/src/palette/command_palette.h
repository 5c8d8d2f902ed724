#pragma once

#include "widgets/mail_screen_seams.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>

class QLineEdit;
class QListView;
class PaletteCommandModel;

// The command palette: a filter field over the list of commands whose
// titles contain the typed text. Up and Down move the highlight (held at
// the ends), Enter or a click runs a command after the palette has closed,
// Escape or a click outside closes it without running anything.
class CommandPalette : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidth = 620;
    static constexpr int kRadius = 16;
    static constexpr int kRowHeight = 48;
    static constexpr int kListMargin = 8;
    static constexpr int kMaxRows = 7;
    static constexpr int kFieldHeight = 56;
    static inline const QString kNoMatch = QStringLiteral("No matching commands");

    explicit CommandPalette(QList<PaletteCommand> commands, QWidget* parent = nullptr);
    ~CommandPalette() override;

    // The commands whose lower-cased title holds the trimmed, lower-cased filter, in order.
    QList<PaletteCommand> visible() const;
    int highlightedIndex() const { return m_highlighted; }
    QLineEdit* filterField() const { return m_field; }
    QListView* listView() const { return m_list; }
    // The list area: min(max(matches, 1), 7) rows and the margins.
    int listAreaHeight() const;
    // Row `index` of the visible commands in the list's viewport.
    QRect rowRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void filterChanged();
    void move(int step);
    void runHighlighted();
    void run(int index);

    QList<PaletteCommand> m_commands;
    QList<int> m_visible;  // indices into m_commands
    int m_highlighted = 0;
    QLineEdit* m_field = nullptr;
    QWidget* m_listArea = nullptr;
    QListView* m_list = nullptr;
    PaletteCommandModel* m_model = nullptr;
};

// Opens the palette over the window of `context`; completes when it has
// closed (before the chosen command's action runs).
QCoro::Task<> showCommandPalette(QWidget* context, QList<PaletteCommand> commands);
