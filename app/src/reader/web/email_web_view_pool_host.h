#pragma once

#include <QPointer>
#include <QWidget>

class EmailWebViewPool;
class PooledEmailView;
class QWebEngineView;

// Lays every hosted page of the pool out off stage, at the reader's body
// width and at the height the page last reported, so that a page has
// measured itself before a card adopts it. Spares and pages a card gave back
// are laid out one pixel high: there is nothing to draw, or the page is the
// one least likely to be shown next (it draws again when adopted or
// prerendered); a page given back is then hidden as well. The shell keeps one
// for the whole process as a child of its root widget; the host keeps itself
// just outside its parent's area (laid out and rendered, never seen, never
// hit).
class EmailWebViewPoolHost final : public QWidget
{
    Q_OBJECT
public:
    // Time for the engine to draw a resting page at one pixel before the page
    // is hidden.
    static constexpr int restingHideDelayMs = 500;

    explicit EmailWebViewPoolHost(EmailWebViewPool* pool, QWidget* parent = nullptr);

    // desktopEmailBodyWidth(window width); the shell sets it on every resize.
    void setBodyWidth(double width);
    double bodyWidth() const { return m_width; }
    // The most of a page a card can show at once (the window's height); the
    // shell sets it on every resize. A hosted page is laid out no taller:
    // drawing it needs a full-size bitmap at every stage from the web engine
    // to the window, kept while the page is hosted, and only its top can be
    // in view the moment a card adopts it. The rest is drawn as the card
    // gives the page its full height. Unset: no limit.
    void setVisibleHeight(double height);

    // The surface that shows a hosted page (tests).
    QWebEngineView* surfaceFor(PooledEmailView* view) const;

private:
    void rebuild();
    void hideWhenSmall(PooledEmailView* view);

    QPointer<EmailWebViewPool> m_pool;
    double m_width = 600;
    double m_visibleHeight = 0;
};
