/*
 * Takes one web page through its life: each document is written to a file of its own, loaded from
 * our scheme, measured by a script after the load and kept until another document replaces it.
 * Messages the page posts arrive over a web channel and end in handleMessage, which records
 * heights and passes the message on to the handler that was set. m_document and m_generation
 * describe the document last asked for, while m_loaded tells whether it has arrived. After dispose
 * m_page is null; show then throws, and the other methods that use the page do nothing.
 */
#include "pooled_email_view.h"

#include "email_document_folder.h"
#include "email_page_bridge.h"
#include "email_page_scripts.h"
#include "email_scheme.h"
#include "email_web_page.h"
#include "email_web_view_pool.h"

#include <QCoroSignal>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <chrono>
#include <cmath>

PooledEmailView::PooledEmailView(EmailWebViewPool* pool, QWebEngineProfile* profile, quint64 identity,
                                 bool adopted)
    : QObject(pool), m_pool(pool), m_identity(identity), m_adopted(adopted)
{
    m_page = new EmailWebPage(profile, this);
    m_bridge = new EmailPageBridge(
        [this](const QString& channel, const QString& message) { handleMessage(channel, message); }, this);
    m_channel = new QWebChannel(this);
    m_channel->registerObject(QStringLiteral("mirlMailBridge"), m_bridge);
    // The channel and the script below must use the same world: a script finds the channel's
    // transport only in the world the channel was set for.
    m_page->setWebChannel(m_channel, QWebEngineScript::MainWorld);

    QWebEngineScript bridge;
    bridge.setName(QStringLiteral("mirl-mail-bridge"));
    bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bridge.setWorldId(QWebEngineScript::MainWorld);
    bridge.setRunsOnSubFrames(false);
    bridge.setSourceCode(emailBridgeScript());
    m_page->scripts().insert(bridge);

    // A failed load leaves m_loaded false, so a later stop() still forgets the document.
    // Suspension is applied again because it may have been asked for before or during the load.
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (ok)
            m_loaded = true;
        runPageScript();
        if (m_suspended)
            setSuspended(true);
    });
}

PooledEmailView::~PooledEmailView()
{
    dispose();
}

// The parent widget owns the surface and may delete it; the QPointer then turns null and the next
// call makes a new one for the same page. Qt hides a widget when its parent changes, so the caller
// has to show it again.
QWebEngineView* PooledEmailView::ensureSurface(QWidget* parent, bool hosted)
{
    if (!m_page)
        return nullptr;
    if (!m_surface) {
        m_surface = new QWebEngineView(parent);
        m_surface->setContextMenuPolicy(Qt::DefaultContextMenu);
        m_surface->setPage(m_page);
        // Remembered from the fresh widget, because hosting sets NoFocus and adoption has to
        // restore what was there.
        m_surfaceFocusPolicy = m_surface->focusPolicy();
    } else if (m_surface->parentWidget() != parent) {
        m_surface->setParent(parent);
    }
    m_surface->setAttribute(Qt::WA_TransparentForMouseEvents, hosted);
    m_surface->setFocusPolicy(hosted ? Qt::NoFocus : m_surfaceFocusPolicy);
    return m_surface;
}

QCoro::Task<> PooledEmailView::show(QString document)
{
    if (m_document && *m_document == document)
        co_return;
    if (!m_pool || !m_page)
        throw std::runtime_error("the e-mail view was disposed");
    m_document = document;
    m_loaded = false;
    // The height remembered for this document, if there is one, stands in until the page reports
    // its own.
    m_height = m_pool->heightFor(document);
    const int generation = ++m_generation;
    std::shared_ptr<EmailDocumentFolder> folder = m_pool->documentFolder();
    // A new name for each document: page 3 showing its second document writes 3-2.html, so the
    // file of the first stays untouched while the page may still be using it.
    const QString name = QStringLiteral("%1-%2.html").arg(m_identity).arg(generation);
    folder->write(name, document.toUtf8());
    if (generation != m_generation) {
        folder->remove(name);
        co_return;
    }
    const QString previous = m_documentFile;
    m_documentFile = name;
    m_pageUrl = emailDocumentUrl(name);
    m_page->setPageUrl(m_pageUrl);
    // The view can be destroyed during the wait, so what is needed afterwards is held in locals.
    // The wait ends after 20 seconds at the latest, and its result is not looked at.
    QPointer<PooledEmailView> self(this);
    QPointer<EmailWebPage> page(m_page);
    page->load(m_pageUrl);
    co_await qCoro(page.data(), &QWebEnginePage::loadFinished, std::chrono::seconds(20));
    if (!previous.isEmpty())
        folder->remove(previous);
    if (!self)
        co_return;
}

void PooledEmailView::runPageScript()
{
    if (m_page)
        m_page->runJavaScript(emailHeightScript());
}

void PooledEmailView::setSuspended(bool suspended)
{
    m_suspended = suspended;
    if (!m_page)
        return;
    // A page on screen cannot be frozen; it is throttled by the engine instead.
    if (suspended && !m_page->isVisible())
        m_page->setLifecycleState(QWebEnginePage::LifecycleState::Frozen);
    else if (!suspended && m_page->lifecycleState() != QWebEnginePage::LifecycleState::Active)
        m_page->setLifecycleState(QWebEnginePage::LifecycleState::Active);
}

void PooledEmailView::stop()
{
    if (!m_page)
        return;
    m_page->triggerAction(QWebEnginePage::Stop);
    if (!m_loaded)
        m_document.reset();
}

void PooledEmailView::clearSelection()
{
    if (m_page)
        m_page->runJavaScript(QStringLiteral("window.getSelection().removeAllRanges();"));
}

// Runs from the destructor and may run earlier as well; a second call finds no file name, surface
// or page and changes nothing. documentFolder() can throw, and that must not leave a destructor,
// hence the catch.
void PooledEmailView::dispose()
{
    if (m_pool && !m_documentFile.isEmpty()) {
        try {
            m_pool->documentFolder()->remove(m_documentFile);
        } catch (...) {
        }
    }
    m_documentFile.clear();
    m_messageHandler = {};
    // The surface lets go of the page before the page goes.
    delete m_surface.data();
    delete m_page;
    m_page = nullptr;
}

void PooledEmailView::handleMessage(const QString& channel, const QString& message)
{
    if (channel == QLatin1String("EmailHeight")) {
        bool ok = false;
        const double h = message.trimmed().toDouble(&ok);
        if (ok && std::isfinite(h)) {
            const bool changed = !m_height || *m_height != h;
            m_height = h;
            if (m_pool && m_document)
                m_pool->rememberHeight(*m_document, h);
            // Only hosted pages are laid out by the pool host, so an adopted page does not wake
            // it; its height reaches the card through the handler below.
            if (changed && !m_adopted && m_pool)
                m_pool->scheduleNotify();
        }
    }
    if (m_messageHandler) {
        // The handler may release this view; keep a copy for the call.
        const MessageHandler handler = m_messageHandler;
        handler(channel, message);
    }
}
