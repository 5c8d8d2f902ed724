#include "email_web_view_pool_host.h"

#include "email_body_metrics.h"
#include "email_web_page.h"
#include "email_web_view_pool.h"
#include "pooled_email_view.h"

#include <QWebEngineView>

#include <algorithm>
#include <cmath>

EmailWebViewPoolHost::EmailWebViewPoolHost(EmailWebViewPool* pool, QWidget* parent) : QWidget(parent), m_pool(pool)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    connect(pool, &EmailWebViewPool::changed, this, &EmailWebViewPoolHost::rebuild);
    connect(pool, &EmailWebViewPool::aboutToDispose, this, &EmailWebViewPoolHost::forget);
    rebuild();
}

void EmailWebViewPoolHost::setBodyWidth(double width)
{
    if (width == m_width)
        return;
    m_width = width;
    rebuild();
}

QWebEngineView* EmailWebViewPoolHost::surfaceFor(PooledEmailView* view) const
{
    return m_surfaces.value(view, nullptr);
}

void EmailWebViewPoolHost::forget(PooledEmailView* view)
{
    delete m_surfaces.take(view);
}

void EmailWebViewPoolHost::rebuild()
{
    if (!m_pool)
        return;
    const QList<PooledEmailView*> hosted = m_pool->hostedViews();
    // Surfaces of pages that were adopted or disposed go; an adopted page
    // already sits on its card's surface, which this does not disturb.
    for (auto it = m_surfaces.begin(); it != m_surfaces.end();) {
        if (!hosted.contains(it.key())) {
            delete it.value();
            it = m_surfaces.erase(it);
        } else {
            ++it;
        }
    }
    const int width = int(std::floor(m_width));
    const double maxHeight = maxEmailViewHeight(devicePixelRatioF());
    int tallest = 0;
    for (PooledEmailView* view : hosted) {
        if (!view->page())
            continue;
        QWebEngineView*& surface = m_surfaces[view];
        if (!surface) {
            surface = new QWebEngineView(this);
            surface->setAttribute(Qt::WA_TransparentForMouseEvents);
            surface->setFocusPolicy(Qt::NoFocus);
        }
        if (QWebEngineView::forPage(view->page()) != surface)
            surface->setPage(view->page());
        const int height = int(std::ceil(std::clamp(view->height().value_or(600.0), 120.0, maxHeight)));
        surface->setGeometry(0, 0, width, height);
        surface->show();
        tallest = std::max(tallest, height);
    }
    // Off stage: just left of the parent's area.
    setGeometry(-width - 1, 0, width, std::max(tallest, 1));
}
