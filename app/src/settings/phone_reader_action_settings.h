#pragma once

#include "storage/phone_reader_actions.h"

#include <QPointer>
#include <QWidget>

class PaintedText;
class SettingsSwitchRow;

// One button of the action strip: the action's icon over its label.
class ReaderActionCell : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kIconSize = 27;
    static constexpr int kGap = 4;
    static constexpr double kLabelSize = 12;
    static constexpr double kRadius = 14;

    explicit ReaderActionCell(PhoneReaderAction action, QWidget* parent = nullptr);

    PhoneReaderAction action() const { return m_action; }
    // Drawn on a raised card while it is being dragged.
    void setDragged(bool dragged);
    bool isDragged() const { return m_dragged; }
    // The label's font, shrunk until the label fits the cell.
    QFont labelFont() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PhoneReaderAction m_action;
    bool m_dragged = false;
};

// The phone reader's action bar as the user arranges it: one equal cell per
// action in the store's order. Dragging a cell (from the first move, no long
// press) moves it along the strip; dropping it moves the action in the store.
class ReaderActionStrip : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeight = 72;

    explicit ReaderActionStrip(PhoneReaderActions* store, QWidget* parent = nullptr);

    QList<ReaderActionCell*> cells() const { return m_cells; }
    double cellWidth() const;

    QSize sizeHint() const override { return {320, kHeight}; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutCells();
    int cellAt(double x) const;

    QPointer<PhoneReaderActions> m_store;
    QList<ReaderActionCell*> m_cells;
    int m_pressed = -1;
    bool m_dragging = false;
    double m_grabOffset = 0;
};

// The editor of the phone reader's action bar: the hint, a card with the
// strip and the Block and Reply all switches, and the store's error text.
// It shows the store as it is when built and rebuilds when the store changes.
class PhoneReaderActionSettings : public QWidget
{
    Q_OBJECT

public:
    explicit PhoneReaderActionSettings(PhoneReaderActions* actions, QWidget* parent = nullptr);

    ReaderActionStrip* strip() const { return m_strip; }
    SettingsSwitchRow* switchRow(PhoneReaderAction action) const;
    // The error line; not shown while the store has no error.
    PaintedText* errorText() const { return m_error; }

private:
    void rebuild();

    QPointer<PhoneReaderActions> m_actions;
    QWidget* m_body = nullptr;
    ReaderActionStrip* m_strip = nullptr;
    SettingsSwitchRow* m_block = nullptr;
    SettingsSwitchRow* m_replyAll = nullptr;
    PaintedText* m_error = nullptr;
    bool m_rebuildScheduled = false;
};
