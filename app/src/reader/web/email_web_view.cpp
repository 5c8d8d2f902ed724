#include "email_web_view.h"

#include "email_web_page.h"
#include "email_web_view_pool.h"
#include "platform/async.h"
#include "platform/method_channel.h"
#include "pooled_email_view.h"
#include "reader/show_next_frame.h"

#include <QVBoxLayout>
#include <QWebEngineView>

EmailWebView::EmailWebView(EmailWebViewPool* pool, std::optional<QString> document, Callbacks callbacks,
                           MethodChannelEnd* windowChannel, QWidget* parent)
    : QWidget(parent),
      m_pool(pool),
      m_document(std::move(document)),
      m_callbacks(std::move(callbacks)),
      m_windowChannel(windowChannel)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    PooledEmailView* adopted = m_document && m_pool ? m_pool->adopt(*m_document) : nullptr;
    if (adopted) {
        attach(adopted);
        // A spare gets the document now; a prerendered page already shows it.
        if (!adopted->document() || *adopted->document() != *m_document)
            fireAndForget(adopted->show(*m_document), QStringLiteral("Showing an e-mail failed"));
    } else {
        fireAndForget(acquire(), QStringLiteral("Making an e-mail view failed"));
    }
}

EmailWebView::~EmailWebView()
{
    // The surface goes back to the pool host with its page; without a host
    // it is deleted (the page stays with the pool).
    if (m_surface) {
        QWidget* home = m_pool && m_view ? m_pool->surfaceHome() : nullptr;
        if (home) {
            m_surface->hide();
            m_surface->setParent(home);
        } else {
            delete m_surface.data();
        }
    }
    if (m_view && m_pool)
        m_pool->release(m_view);
}

QCoro::Task<> EmailWebView::acquire()
{
    QPointer<EmailWebView> self(this);
    QPointer<EmailWebViewPool> pool = m_pool;
    try {
        if (!pool)
            throw std::runtime_error("no e-mail view pool");
        QPointer<PooledEmailView> view = co_await pool->create(true);
        if (!self) {
            if (pool && view)
                pool->release(view);
            co_return;
        }
        attach(view);
        if (m_document) {
            const QString document = *m_document;
            co_await view->show(document);
        }
    } catch (...) {
        if (self)
            self->fail();
    }
}

void EmailWebView::attach(PooledEmailView* view)
{
    m_view = view;
    QPointer<EmailWebView> self(this);
    view->setMessageHandler([self](const QString& channel, const QString& message) {
        if (self)
            self->handleMessage(channel, message);
    });
    // Adoption moves the page's surface (made ahead by the pool host) onto
    // this widget; the page does not load again.
    const QWebEngineView* before = view->surface();
    const int hosted = before ? before->height() : 0;
    m_surface = view->ensureSurface(this, false);
    if (!m_surface) {
        fail();
        return;
    }
    // A page hosted shorter than its card keeps its hosted height for the
    // frame that shows the card: growing it redraws it in full, and the part
    // below a window's height cannot be on screen before the reader scrolls.
    if (hosted > 0) {
        m_surface->setMaximumHeight(hosted);
        QPointer<QWebEngineView> surface = m_surface;
        inALaterPass(this, [surface] {
            if (surface)
                surface->setMaximumHeight(QWIDGETSIZE_MAX);
        });
    }
    layout()->addWidget(m_surface);
    m_surface->show();
}

void EmailWebView::setDocument(const QString& document)
{
    if (m_document && *m_document == document)
        return;
    m_document = document;
    if (m_view)
        fireAndForget(m_view->show(document), QStringLiteral("Showing an e-mail failed"));
}

void EmailWebView::fail()
{
    m_failed = true;
    delete m_surface.data();
    setAutoFillBackground(false);
    setFixedSize(0, 0);
    if (m_callbacks.onFailure)
        m_callbacks.onFailure();
}

void EmailWebView::handleMessage(const QString& channel, const QString& message)
{
    if (channel == QLatin1String("EmailFocus")) {
        if (m_pool)
            m_pool->setFocusedView(m_view);
        if (m_callbacks.onFocus)
            m_callbacks.onFocus();
        fireAndForget(returnFocus(std::nullopt), QStringLiteral("Returning the focus failed"));
    } else if (channel == QLatin1String("EmailHeight")) {
        if (m_callbacks.onHeight)
            m_callbacks.onHeight(message);
    } else if (channel == QLatin1String("EmailLink")) {
        if (m_callbacks.onLink)
            m_callbacks.onLink(message);
    } else if (channel == QLatin1String("EmailKey")) {
        fireAndForget(returnFocus(message), QStringLiteral("Returning the focus failed"));
    }
}

QCoro::Task<> EmailWebView::returnFocus(std::optional<QString> key)
{
    QPointer<EmailWebView> self(this);
    QPointer<MethodChannelEnd> channel = m_windowChannel;
    if (channel) {
        try {
            const MethodCallResult answer = co_await channel->invokeMethod(QStringLiteral("focusAppView"));
            Q_UNUSED(answer);
        } catch (...) {
        }
    }
    if (key && self && self->m_callbacks.onKey)
        self->m_callbacks.onKey(*key);
}
