#pragma once

#include "models/mail_models.h"
#include "reader/reader_item_column.h"
#include "reader/show_next_frame.h"
#include "widgets/swipe_speed.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class Clock;
class PhoneReaderBar;
class OverlayScrollBar;
class QLabel;
class QScrollArea;
class QVBoxLayout;

struct PhoneReaderInputs
{
    MailThreadPtr thread;
    QString backLabel;  // the selected folder's name
    std::function<void()> back;
};

// The phone conversation reader: the back bar above one scrolling column
// with the subject and the message components (keyed items, kept as the
// desktop reader keeps them). A sideways drag anywhere on it, bar included,
// that ends far enough or fast enough to the right asks to go back; the
// drag is only watched, so the column and the bodies still get it.
class PhoneReader : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kBackDistance = 80;
    static constexpr double kFlingDistance = 30;
    static constexpr double kFlingSpeed = 500;  // px/s to the right

    explicit PhoneReader(Clock& clock, QWidget* parent = nullptr);
    ~PhoneReader() override;

    void setInputs(PhoneReaderInputs inputs);
    void setItems(QList<ReaderItem> items);
    // While clear, only the subject and a placeholder stand in the column;
    // the placeholder runs `showNow` after its first frame.
    void setShowMessages(bool show, std::function<void()> showNow);
    // Runs when a sideways drag ends as a request to go back.
    void setOnSwipeBack(std::function<void()> onSwipeBack) { m_onSwipeBack = std::move(onSwipeBack); }

    PhoneReaderBar* bar() const { return m_bar; }
    QScrollArea* scrollArea() const { return m_scroll; }
    QWidget* column() const { return m_column; }
    QLabel* subjectLabel() const { return m_subject; }
    QWidget* item(const QString& key) const { return m_keyed->item(key); }
    QList<QWidget*> itemWidgets() const { return m_keyed->widgets(); }
    ShowNextFrame* placeholder() const { return m_keyed->placeholder(); }
    bool showsMessages() const { return m_keyed->shown(); }
    // The horizontal distance of the current (or last) sideways drag.
    double backSwipeDistance() const { return m_distance; }
    // How far the page stands to the right under a sideways drag.
    double followOffset() const { return m_follow; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyColors();
    void press(const QPointF& global);
    void move(const QPointF& global);
    void release(const QPointF& global);
    void sample(double x);
    void follow(double offset);

    Clock& m_clock;
    PhoneReaderBar* m_bar;
    QScrollArea* m_scroll;
    OverlayScrollBar* m_scrollBar;
    QWidget* m_column;
    QVBoxLayout* m_columnLayout;
    QLabel* m_subject;
    QVBoxLayout* m_itemsLayout;
    std::unique_ptr<ReaderItemColumn> m_keyed;

    PhoneReaderInputs m_inputs;
    std::function<void()> m_onSwipeBack;

    // Drag tracking.
    bool m_pressed = false;
    bool m_dragging = false;
    bool m_vertical = false;
    QPointF m_pressAt;
    double m_distance = 0;
    double m_follow = 0;
    SwipeSpeed m_speed;
};
