#pragma once

#include "models/mail_models.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>

class MailController;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVariantAnimation;
class LabelPickerRows;

// The label picker card: a filter field over the account labels of the
// conversations, with a check on the labels every one of them carries and a
// "Create label" row for a new name. Each choice takes effect at once
// through the controller; closing hands back a summary of what changed.
class LabelPicker : public QWidget
{
    Q_OBJECT

public:
    static constexpr int maxSize = 480;
    static constexpr int rowHeight = 38;

    LabelPicker(MailController* controller, QList<MailThreadPtr> threads, QWidget* parent = nullptr);

    // ---- what the card shows, for the tests and the painter
    int rowCount() const;
    int highlight() const { return m_highlight; }
    QString rowTitle(int row) const;
    bool rowChecked(int row) const;
    bool rowCreates(int row) const;
    QLineEdit* filterField() const { return m_filter; }
    // Where row `row` lies in the card, as shown now (scrolled).
    QRect rowGeometry(int row) const;
    // "Labelled “A”, “B” · removed “C”", none when nothing changed.
    std::optional<QString> summary() const;

    // Toggles a label row or creates the new label; Enter also closes.
    void activate(int row, bool fromEnter);
    void moveHighlight(int step);
    void setHighlight(int row);
    void close();

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class LabelPickerRows;

    QList<MailThreadPtr> threads() const;
    QList<MailFolder> allLabels() const;
    QString query() const;
    QList<MailFolder> labels() const;
    std::optional<QString> newLabelName() const;
    std::optional<MailFolder> labelIn(const MailFolder& label, const MailThreadPtr& thread) const;
    bool isOn(const MailFolder& label) const;
    void toggle(const MailFolder& label);
    void create(const QString& name);
    void createIn(const QList<MailThreadPtr>& threads, const QString& name);
    void refresh();
    bool handleKey(QKeyEvent* event);

    QPointer<MailController> m_controller;
    QList<MailThreadPtr> m_threads;
    QLineEdit* m_filter = nullptr;
    QScrollArea* m_scroll = nullptr;
    LabelPickerRows* m_rows = nullptr;
    QLabel* m_empty = nullptr;
    int m_highlight = 0;
    QStringList m_added;
    QStringList m_removed;
};

// Opens the picker for `thread` and `more` (other conversations, the same
// thread left out); when it closes with a summary, that replaces the toasts
// on screen.
QCoro::Task<> showLabelPicker(QWidget* context, MailController* controller, MailThreadPtr thread,
                              QList<MailThreadPtr> more = {});
