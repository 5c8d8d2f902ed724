#pragma once

#include "modal_overlay.h"

#include <QCoroTask>
#include <QScrollArea>
#include <QVariant>

#include <functional>
#include <optional>

class Clock;
class GrabBar;
class QVariantAnimation;

// Size limits of a sheet; an absent limit is none.
struct SheetConstraints
{
    std::optional<int> maxWidth;
    std::optional<int> maxHeight;
};

// A screen shorter than this is a phone turned sideways.
constexpr int kShortScreenHeight = 480;
bool isShortScreen(const QWidget* context);

// A phone sheet: no width limit, at most 0.85 of the screen's height (the
// window of `context`, which fills the screen on a phone); on a phone turned
// sideways all of it, as that share would leave a sheet too little.
SheetConstraints phoneSheetConstraints(const QWidget* context);

// Keeps its one child clear of the on-screen keyboard: its bottom margin is
// the height the keyboard covers, following it at once or over `animationMs`.
class AboveKeyboard : public QWidget
{
    Q_OBJECT

public:
    explicit AboveKeyboard(QWidget* child, int animationMs = 0, QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }
    // The bottom margin now (the animation's current value while it runs).
    int inset() const { return m_inset; }

signals:
    void insetChanged(int inset);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void follow();
    void apply(int inset);

    QWidget* m_child;
    int m_animationMs;
    int m_inset = 0;
    QVariantAnimation* m_animation = nullptr;
};

// `child` with a bottom margin equal to the height the keyboard covers.
QWidget* aboveKeyboard(QWidget* context, QWidget* child);
// A column at full width: a GrabBar above `child`, which may shrink to the rest.
QWidget* withGrabBar(QWidget* child);

// A vertical scroll view that asks for its content's whole height, so that a
// sheet grows with its content up to its limit and scrolls past it.
class SheetScrollArea : public QScrollArea
{
    Q_OBJECT

public:
    explicit SheetScrollArea(QWidget* content, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

struct BottomSheetOptions
{
    bool recessed = false;  // content on the window background (and clipped to the sheet's shape)
    // The sheet's limits for the window it opens in; none: the whole window.
    std::function<SheetConstraints(const QWidget*)> constraints = phoneSheetConstraints;
};

// The card of a bottom sheet: full width at the window's bottom, rounded top
// corners, the raised surface (or the window background when recessed).
class BottomSheetCard : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kRadius = 28;

    BottomSheetCard(QWidget* content, bool recessed, QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }
    bool isRecessed() const { return m_recessed; }
    QColor backgroundColor() const;
    GrabBar* grabBar() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_content;
    bool m_recessed;
};

// A modal bottom sheet: a barrier over the whole window (a click on it or
// Escape dismisses) and the card along the bottom edge. Dragging the grab bar
// down past half the sheet's height, or flinging it down faster than 700 px/s,
// dismisses it; a shorter drag lets it spring back.
class BottomSheet : public ModalOverlay
{
    Q_OBJECT

public:
    static constexpr double kFlingSpeed = 700;  // px/s
    static constexpr double kCloseFraction = 0.5;

    BottomSheet(QWidget* content, BottomSheetOptions options = {}, std::optional<QColor> barrierColor = std::nullopt,
                QWidget* parent = nullptr);

    BottomSheetCard* sheetCard() const { return m_card; }
    QRect cardGeometry() const override;
    // How far the sheet is dragged down now.
    int dragOffset() const { return m_dragOffset; }
    // The clock drag speeds are measured on (the window's unless set).
    void setClock(Clock* clock) { m_clock = clock; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Sample
    {
        qint64 atMs;
        double y;
    };
    qint64 nowMs() const;
    double releaseSpeed() const;

    BottomSheetCard* m_card;
    BottomSheetOptions m_options;
    Clock* m_clock;
    bool m_dragging = false;
    double m_dragStartY = 0;
    int m_dragOffset = 0;
    QList<Sample> m_samples;
};

// Pushes `sheet` on the navigator of `context` and completes with the value
// its content closes it with, or with nothing when it is dismissed.
QCoro::Task<std::optional<QVariant>> showBottomSheet(QWidget* context, BottomSheet* sheet);
