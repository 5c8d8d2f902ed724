#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class RecipientChip;
class RecipientLine;
class RecipientChipArea;

// What a recipient field shows and whom it asks about keys.
struct RecipientFieldOptions
{
    QString label;  // "To", "Cc", "Bcc", "Guests"
    bool compact = false;  // inline reply and event editor layout
    bool bare = false;  // no bottom line and no focus frame
    QString hint;  // shown in the compact layout only
    QWidget* leading = nullptr;  // in place of the label (compact layout); taken over
    QWidget* trailing = nullptr;  // after the chips; taken over
    QString fieldKey;  // object name of the text input
    bool autofocus = false;
    std::function<QString(const QString&)> nameFor;  // chip labels; the chip finds its own when absent
    std::function<void()> onChanged;  // after every edit of the pending text
    std::function<bool(int)> onMoveHighlight;  // +1 Down, -1 Up; true when there were suggestions
    std::function<bool()> onCommit;  // true when something was committed
    std::function<void(int)> onRemoveChip;
};

// A line of recipient chips followed by the text being typed. Enter, Tab,
// Backspace, Up and Down reach the owner's callbacks before any shortcut.
class RecipientField : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeaderLabelWidth = 62;
    static constexpr int kHeaderRowHeight = 43;

    RecipientField(RecipientLine* line, RecipientFieldOptions options, QWidget* parent = nullptr);

    RecipientLine* line() const { return m_line; }
    QLineEdit* input() const { return m_input; }
    QList<RecipientChip*> chipWidgets() const;
    const RecipientFieldOptions& options() const { return m_options; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildChips();
    void showLineText();
    bool handleKey(QKeyEvent* event);

    QPointer<RecipientLine> m_line;
    RecipientFieldOptions m_options;
    RecipientChipArea* m_area;
    QLineEdit* m_input;
};
