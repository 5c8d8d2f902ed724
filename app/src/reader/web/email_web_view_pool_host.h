#pragma once

#include <QPointer>
#include <QWidget>

class EmailWebViewPool;
class PooledEmailView;
class QWebEngineView;

// Lays every hosted page of the pool out off stage, at the reader's body
// width and at the height the page last reported, so that a page has
// measured itself before a card adopts it. The shell keeps one for the whole
// process as a child of its root widget; the host keeps itself just outside
// its parent's area (laid out and rendered, never seen, never hit).
class EmailWebViewPoolHost final : public QWidget
{
    Q_OBJECT
public:
    explicit EmailWebViewPoolHost(EmailWebViewPool* pool, QWidget* parent = nullptr);

    // desktopEmailBodyWidth(window width); the shell sets it on every resize.
    void setBodyWidth(double width);
    double bodyWidth() const { return m_width; }

    // The surface that shows a hosted page (tests).
    QWebEngineView* surfaceFor(PooledEmailView* view) const;

private:
    void rebuild();

    QPointer<EmailWebViewPool> m_pool;
    double m_width = 600;
};
