#pragma once

#include "inbox/phone/phone_list_items.h"
#include "inbox/phone/swipeable_thread_row.h"
#include "models/mail_models.h"
#include "widgets/touch_scroll.h"

#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QHash>
#include <QSet>
#include <QColor>
#include <QPointer>
#include <QRegularExpression>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class Clock;
class ClockTimer;
class FrameTicker;
class PullToRefresh;

// The phone list's items: day headings, rows of the displayed threads and,
// while the next page loads, one loading item at the end.
class PhoneListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Kind { section, row, loading };
    enum Role {
        KindRole = Qt::UserRole + 1,  // Kind
        TitleRole,                    // QString: the heading
        ThreadRole,                   // MailThreadPtr
        RowRole,                      // int: index into the displayed rows
        TimeRole,                     // QString
        KeyRole,                      // QString: account id, "-", thread id
        DividerRole,                  // bool: a bottom divider under the row
        AccentRole,                   // QColor: the account colour while accounts are mixed, else invalid
    };

    // The account id and colour of a displayed row.
    using AccountOf = std::function<std::pair<QString, QColor>(int row)>;

    explicit PhoneListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Resets when the items or the threads differ from the last call, else repaints.
    void setItems(const QList<PhoneListItem>& items, const QList<MailThreadPtr>& rows, const QStringList& times,
                  bool loading, bool mixed, const AccountOf& accountOf);
    const QList<PhoneListItem>& items() const { return m_items; }
    const QList<MailThreadPtr>& rows() const { return m_rows; }
    bool loadingItem() const { return m_loading; }
    MailThreadPtr threadAtItem(int item) const;
    int rowAtItem(int item) const;
    QString keyAtItem(int item) const;
    // The item showing that row, -1 when none does.
    int itemOfRow(int row) const;
    int itemOfKey(const QString& key) const { return m_itemOfKey.value(key, -1); }
    QString timeAtRow(int row) const { return m_times.value(row); }

private:
    // The items are the last ones without one row (and the headings that
    // went with it): that row is removed, the others keep their keys.
    bool removeOneRow(const QList<PhoneListItem>& items, const QList<MailThreadPtr>& rows, const QStringList& times);

    QList<PhoneListItem> m_items;
    QList<MailThreadPtr> m_rows;
    QStringList m_times;
    QStringList m_keys;
    QList<QColor> m_accents;
    std::vector<int> m_itemOfRow;
    QHash<QString, int> m_itemOfKey;
    bool m_loading = false;
    bool m_mixed = false;
};

// Paints the phone list's items: headings, the three-line rows, the
// backgrounds under swiped rows and the loading item.
class PhoneRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    void setHighlights(const QStringList& terms);
    const QStringList& highlights() const { return m_terms; }
    const QRegularExpression& pattern() const { return m_pattern; }
    void setSpinnerAngle(double angle) { m_angle = angle; }

    // `selected`: the cursor mark or a finger on the row.
    static void paintRow(QPainter& p, const QRectF& rect, const MailThread& thread, const QString& time,
                         bool selected, bool divider, const QColor& accent, const QRegularExpression& pattern);
    static void paintSection(QPainter& p, const QRectF& rect, const QString& title);
    // `active`: the swipe has passed the middle.
    // `strength`: 0 at the faint colour, 1 at the full one; `iconScale` grows to 1.18 while active.
    static void paintSwipeBackground(QPainter& p, const QRectF& rect, bool remind, bool active, double strength,
                                     double iconScale);
    void paintLoading(QPainter& p, const QRectF& rect) const;

private:
    QStringList m_terms;
    QRegularExpression m_pattern;
    double m_angle = 0;
};

// The phone inbox's thread list: items of measured heights laid out top to
// bottom (a collapsing row's slot shrinks), painted by the delegate, with
// touch gestures read from mouse press, move and release: tap, long press,
// a horizontal swipe of a row, a vertical drag with fling, and pull to
// refresh at the top. Velocities are measured on the given clock.
class PhoneThreadList : public QAbstractItemView
{
    Q_OBJECT

public:
    static constexpr double kTouchSlop = TouchScroll::kTouchSlop;
    static constexpr std::chrono::milliseconds kLongPress = TouchScroll::kLongPress;
    static constexpr double kDeceleration = TouchScroll::kDeceleration;

    struct Actions
    {
        std::function<void(int row)> open;
        std::function<void(int row, QPoint globalPosition)> menu;
        std::function<void(int row)> archive;
        std::function<QCoro::Task<>(int row)> remind;
        std::function<void(int item, std::optional<double> factor)> collapse;
        std::function<bool(int row)> acts;  // false for a row that only slides back (an outgoing send)
        std::function<void()> refresh;
    };

    PhoneThreadList(Clock& clock, QWidget* parent = nullptr);
    ~PhoneThreadList() override;

    void setActions(Actions actions) { m_actions = std::move(actions); }
    PhoneListModel* listModel() const { return m_model; }
    PhoneRowDelegate* rowDelegate() const { return m_delegate; }

    // The item heights (the loading item adds 70) and the collapsing item.
    void setExtents(const QList<double>& extents);
    void setCollapse(int item, double factor);
    void setBottomMargin(double margin);
    double bottomMargin() const { return m_bottomMargin; }
    // Room above the first item, for a header that lies over the list and scrolls away with it.
    void setTopMargin(double margin);
    double topMargin() const { return m_topMargin; }
    void setSelectedRow(int row);  // -1: no cursor mark
    int selectedRow() const { return m_selectedRow; }
    // Puts the invitation cards of the visible rows in place (index widgets).
    void setCardFactory(std::function<QWidget*(int row)> factory);

    // ---- layout
    double itemTop(int item) const;
    double itemHeight(int item) const;
    double contentHeight() const;
    int itemAt(double y) const;
    double scrollOffset() const;
    double scrollMaximum() const;
    void jumpTo(double offset);
    void animateToTop(std::chrono::milliseconds duration);
    bool isAnimating() const;
    // The rows' gesture state; none for a row at rest.
    SwipeableThreadRow* rowState(const QString& key) const;
    int rowStateCount() const { return int(m_states.size()); }
    double pullDistance() const;
    // How far the rows stand past an end (a fling's bounce, a drag past the bottom).
    double overshoot() const;

    // ---- QAbstractItemView
    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

signals:
    void scrolled();

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect&, QItemSelectionModel::SelectionFlags) override {}
    QRegion visualRegionForSelection(const QItemSelection&) const override { return {}; }
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void reset() override;

private:
    enum class Gesture { none, pending, horizontal, vertical, longPressed };
    void rebuildTops();
    void rowsRemoved(int start, int end);
    void dropGoneStates();
    void pressAt(QPointF position, QPoint global, bool onCard);
    void moveTo(QPointF position);
    void releaseAt(QPointF position);
    void cancelGesture();
    SwipeableThreadRow* ensureState(int item);
    void dropRestedStates();
    int indexOfKey(const QString& key) const;
    void placeCards();
    void watchCard(QWidget* card);
    bool m_cancellingPress = false;
    void startFling(double velocity);
    void stopScrollAnimation();

    Clock& m_clock;
    PhoneListModel* m_model;
    PhoneRowDelegate* m_delegate;
    Actions m_actions;
    QList<double> m_extents;
    std::vector<double> m_tops;  // prefix sums of the item heights, one more entry than items
    int m_collapseItem = -1;
    double m_collapseFactor = 1;
    double m_bottomMargin = 88;
    double m_topMargin = 0;
    int m_selectedRow = -1;
    std::function<QWidget*(int row)> m_cardFactory;
    QHash<QString, QPointer<QWidget>> m_cards;  // by row key
    QSet<QString> m_noCard;                     // rows asked that have none

    std::unordered_map<QString, std::unique_ptr<SwipeableThreadRow>> m_states;
    bool m_dropQueued = false;

    Gesture m_gesture = Gesture::none;
    int m_pressItem = -1;
    QString m_pressKey;
    QPointF m_pressPos;
    QPointF m_lastPos;
    QPoint m_pressGlobal;
    double m_pressScroll = 0;
    DragVelocity m_samples;
    std::unique_ptr<ClockTimer> m_longPress;
    std::unique_ptr<ClockTween> m_scroll;
    std::unique_ptr<KineticFling> m_fling;
    std::unique_ptr<ViewportShift> m_shift;
    PullToRefresh* m_pull;
    FrameTicker* m_spinner = nullptr;
    double m_spin = 0;
    bool m_pressOnCard = false;
};
