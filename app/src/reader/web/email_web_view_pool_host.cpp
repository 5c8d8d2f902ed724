#include "email_web_view_pool_host.h"

#include "email_body_metrics.h"
#include "email_web_page.h"
#include "email_web_view_pool.h"
#include "pooled_email_view.h"

#include <QTimer>
#include <QWebEngineView>

#include <algorithm>
#include <cmath>

EmailWebViewPoolHost::EmailWebViewPoolHost(EmailWebViewPool* pool, QWidget* parent) : QWidget(parent), m_pool(pool)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    connect(pool, &EmailWebViewPool::changed, this, &EmailWebViewPoolHost::rebuild);
    pool->setSurfaceHome(this);
    rebuild();
}

void EmailWebViewPoolHost::setBodyWidth(double width)
{
    if (width == m_width)
        return;
    m_width = width;
    rebuild();
}

void EmailWebViewPoolHost::setVisibleHeight(double height)
{
    if (height == m_visibleHeight)
        return;
    m_visibleHeight = height;
    rebuild();
}

QWebEngineView* EmailWebViewPoolHost::surfaceFor(PooledEmailView* view) const
{
    QWebEngineView* surface = view->surface();
    return surface && surface->parentWidget() == this ? surface : nullptr;
}

void EmailWebViewPoolHost::rebuild()
{
    if (!m_pool)
        return;
    const QList<PooledEmailView*> hosted = m_pool->hostedViews();
    const int width = int(std::floor(m_width));
    double maxHeight = maxEmailViewHeight(devicePixelRatioF());
    if (m_visibleHeight > 0)
        maxHeight = std::max(120.0, std::min(maxHeight, m_visibleHeight));
    int tallest = 0;
    for (PooledEmailView* view : hosted) {
        if (!view->page())
            continue;
        // Made here ahead of use, so that a card only has to take it over.
        QWebEngineView* surface = view->ensureSurface(this, true);
        // A spare has nothing to draw and a resting page is not drawn: one
        // pixel high, they keep the body width they are measured at and
        // hardly any bitmap.
        const bool drawn = view->document() && !view->isResting();
        const int height =
            drawn ? int(std::ceil(std::clamp(view->height().value_or(600.0), 120.0, maxHeight))) : 1;
        const bool hidden = view->isResting() && surface->isHidden() && surface->size() == QSize(width, 1);
        if (!hidden) {
            surface->setGeometry(0, 0, width, height);
            surface->show();
            if (view->isResting())
                hideWhenSmall(view);
        }
        tallest = std::max(tallest, height);
    }
    // Off stage: just left of the parent's area.
    setGeometry(-width - 1, 0, width, std::max(tallest, 1));
}

void EmailWebViewPoolHost::hideWhenSmall(PooledEmailView* view)
{
    // Hidden, the engine drops the page's tiles too. It keeps the last frame
    // it drew, so the page is hidden only once the one-pixel frame is in.
    QPointer<PooledEmailView> resting(view);
    QTimer::singleShot(restingHideDelayMs, this, [this, resting] {
        QWebEngineView* surface = resting ? resting->surface() : nullptr;
        if (surface && resting->isResting() && surface->parentWidget() == this && surface->height() == 1)
            surface->hide();
    });
}
