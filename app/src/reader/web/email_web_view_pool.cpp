#include "email_web_view_pool.h"

#include "email_document_folder.h"
#include "email_scheme.h"
#include "email_scheme_handler.h"
#include "email_web_page.h"
#include "platform/app_exception.h"
#include "platform/async.h"
#include "pooled_email_view.h"

#include <QCoreApplication>
#include <QDir>
#include <QHashFunctions>
#include <QMetaObject>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlScheme>

#include <algorithm>

EmailWebViewPool::EmailWebViewPool(AppPaths paths, QObject* parent) : QObject(parent), m_paths(std::move(paths))
{
    m_replenishTimer = new QTimer(this);
    m_replenishTimer->setSingleShot(true);
    m_replenishTimer->setInterval(replenishDelayMs);
    connect(m_replenishTimer, &QTimer::timeout, this, [this] {
        std::vector<std::function<QCoro::Task<>()>> due;
        due.swap(m_replenishing);
        for (auto& work : due)
            fireAndForget(enqueue(std::move(work)), QStringLiteral("Warming e-mail views failed"));
    });
}

void EmailWebViewPool::replenishLater(std::function<QCoro::Task<>()> work)
{
    m_replenishing.push_back(std::move(work));
    m_replenishTimer->start();
}

EmailWebViewPool::~EmailWebViewPool()
{
    // Pages go before their profile.
    const QList<PooledEmailView*> views = m_views;
    m_views.clear();
    for (PooledEmailView* view : views)
        delete view;
    delete m_profile;
    m_profile = nullptr;
    m_folder.reset();
}

void EmailWebViewPool::prepare()
{
    if (m_prepared)
        return;
    m_prepared = true;
    try {
        // Without the scheme no page could load; bodies then show plain text.
        if (QWebEngineUrlScheme::schemeByName(emailSchemeName).name() != emailSchemeName)
            throw AppException(QStringLiteral("The e-mail page scheme was not registered at start"));
        m_folder = std::make_shared<EmailDocumentFolder>(m_paths.temporary);
        const QString data = m_paths.applicationSupport + QStringLiteral("/mirl_mail/WebView2");
        QDir().mkpath(data);
        QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_profile = new QWebEngineProfile(QStringLiteral("mirl_mail_email"), this);
        m_profile->setPersistentStoragePath(data);
        m_profile->setCachePath(data + QStringLiteral("/cache"));
        m_profile->setSpellCheckEnabled(false);
        QWebEngineSettings* s = m_profile->settings();
        s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);  // our page script only (policy)
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
        s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
        s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
        s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
        s->setAttribute(QWebEngineSettings::AllowGeolocationOnInsecureOrigins, false);
        s->setAttribute(QWebEngineSettings::AllowWindowActivationFromJavaScript, false);
        s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
        s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
        s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
        s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
        s->setAttribute(QWebEngineSettings::WebGLEnabled, false);
        s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, true);
        m_profile->installUrlSchemeHandler(emailSchemeName, new EmailSchemeHandler(m_folder, m_profile));
    } catch (...) {
        m_prepareError = std::current_exception();
    }
}

std::shared_ptr<EmailDocumentFolder> EmailWebViewPool::documentFolder()
{
    prepare();
    if (m_prepareError)
        std::rethrow_exception(m_prepareError);
    return m_folder;
}

QCoro::Task<> EmailWebViewPool::enqueue(std::function<QCoro::Task<>()> work)
{
    const SharedResult<> previous = m_queueTail;
    auto run = [](SharedResult<> before, std::function<QCoro::Task<>()> next) -> QCoro::Task<> {
        co_await before.settled();
        QCoro::Task<> task = next();
        co_await std::move(task);
    };
    const SharedResult<> mine = SharedResult<>::start(run(previous, std::move(work)));
    m_queueTail = mine;
    co_await mine;
}

QCoro::Task<> EmailWebViewPool::warmUp()
{
    QPointer<EmailWebViewPool> self(this);
    return enqueue([self]() -> QCoro::Task<> {
        return self ? self->warmUpNow() : []() -> QCoro::Task<> { co_return; }();
    });
}

QCoro::Task<> EmailWebViewPool::prerender(QString document)
{
    QPointer<EmailWebViewPool> self(this);
    return enqueue([self, document]() -> QCoro::Task<> {
        return self ? self->prerenderNow(document) : []() -> QCoro::Task<> { co_return; }();
    });
}

QCoro::Task<> EmailWebViewPool::warmUpNow()
{
    QPointer<EmailWebViewPool> self(this);
    while (self && spareCount() < sparesToKeep) {
        PooledEmailView* view = co_await createHosted();
        if (!view)
            break;
    }
}

QCoro::Task<> EmailWebViewPool::prerenderNow(QString document)
{
    for (PooledEmailView* view : std::as_const(m_views)) {
        if (view->document() && *view->document() == document) {
            touch(view);
            if (view->isResting()) {
                view->setResting(false);
                scheduleNotify();
            }
            co_return;
        }
    }
    QPointer<EmailWebViewPool> self(this);
    PooledEmailView* spare = nullptr;
    for (PooledEmailView* view : std::as_const(m_views)) {
        if (!view->isAdopted() && !view->document()) {
            spare = view;
            break;
        }
    }
    const bool usedSpare = spare != nullptr;
    QPointer<PooledEmailView> view = spare;
    if (!view)
        view = co_await createHosted();
    if (!self || !view || view->isAdopted())
        co_return;
    touch(view);
    // The host draws the page from now on (a spare is not drawn).
    scheduleNotify();
    co_await view->show(document);
    if (!self)
        co_return;
    trim();
    if (usedSpare)
        replenishLater([self]() -> QCoro::Task<> {
            return self ? self->replaceSpareNow() : []() -> QCoro::Task<> { co_return; }();
        });
}

QCoro::Task<> EmailWebViewPool::replaceSpareNow()
{
    if (m_views.size() < mostHostedViews)
        co_await createHosted();
}

QCoro::Task<PooledEmailView*> EmailWebViewPool::create(bool adopted)
{
    documentFolder();
    auto* view = new PooledEmailView(this, m_profile, ++m_serial, adopted);
    m_views.append(view);
    if (m_paused)
        view->setSuspended(true);
    scheduleNotify();
    co_return view;
}

QCoro::Task<PooledEmailView*> EmailWebViewPool::createHosted()
{
    if (m_creationFailed)
        co_return nullptr;
    try {
        PooledEmailView* view = co_await create(false);
        co_return view;
    } catch (...) {
        m_creationFailed = true;
    }
    co_return nullptr;
}

PooledEmailView* EmailWebViewPool::adopt(const QString& document)
{
    PooledEmailView* chosen = nullptr;
    for (PooledEmailView* view : std::as_const(m_views)) {
        if (!view->isAdopted() && view->document() && *view->document() == document) {
            chosen = view;
            break;
        }
    }
    if (!chosen) {
        for (PooledEmailView* view : std::as_const(m_views)) {
            if (!view->isAdopted() && !view->document()) {
                chosen = view;
                break;
            }
        }
    }
    if (!chosen)
        return nullptr;
    chosen->setAdopted(true);
    chosen->setResting(false);
    chosen->clearSelection();
    touch(chosen);
    scheduleNotify();
    QPointer<EmailWebViewPool> self(this);
    replenishLater([self]() -> QCoro::Task<> {
        return self ? self->warmUpNow() : []() -> QCoro::Task<> { co_return; }();
    });
    return chosen;
}

void EmailWebViewPool::release(PooledEmailView* view)
{
    if (!view)
        return;
    view->setAdopted(false);
    view->setResting(true);
    view->setMessageHandler({});
    // Back in the pool the page does nothing more: no loads, no refreshes.
    view->stop();
    view->clearSelection();
    if (m_views.contains(view)) {
        touch(view);
        trim();
        scheduleNotify();
    }
}

void EmailWebViewPool::touch(PooledEmailView* view)
{
    const qsizetype at = m_views.indexOf(view);
    if (at >= 0)
        m_views.move(at, m_views.size() - 1);
}

void EmailWebViewPool::trim()
{
    QList<PooledEmailView*> hosted = hostedViews();
    while (hosted.size() > mostHostedViews) {
        PooledEmailView* view = hosted.takeFirst();
        m_views.removeOne(view);
        dispose(view);
    }
}

void EmailWebViewPool::dispose(PooledEmailView* view)
{
    if (m_focusedView == view)
        m_focusedView = nullptr;
    view->dispose();
    view->deleteLater();
    scheduleNotify();
}

int EmailWebViewPool::spareCount() const
{
    return int(std::count_if(m_views.begin(), m_views.end(),
                             [](PooledEmailView* v) { return !v->isAdopted() && !v->document(); }));
}

QList<PooledEmailView*> EmailWebViewPool::hostedViews() const
{
    QList<PooledEmailView*> hosted;
    for (PooledEmailView* view : m_views)
        if (!view->isAdopted())
            hosted.append(view);
    return hosted;
}

QList<PooledEmailView*> EmailWebViewPool::views() const
{
    return m_views;
}

PooledEmailView* EmailWebViewPool::focusedView() const
{
    return m_focusedView;
}

void EmailWebViewPool::setFocusedView(PooledEmailView* view)
{
    m_focusedView = view;
}

quint64 EmailWebViewPool::documentKey(const QString& document)
{
    return (quint64(document.size()) << 32) ^ quint64(qHash(document, 0x6d69726cu));
}

void EmailWebViewPool::rememberHeight(const QString& document, double height)
{
    const quint64 key = documentKey(document);
    m_heightOrder.removeOne(key);
    m_heightOrder.append(key);
    m_heights.insert(key, height);
    while (m_heightOrder.size() > rememberedHeightLimit)
        m_heights.remove(m_heightOrder.takeFirst());
}

std::optional<double> EmailWebViewPool::heightFor(const QString& document) const
{
    const auto it = m_heights.constFind(documentKey(document));
    if (it == m_heights.constEnd())
        return std::nullopt;
    return *it;
}

void EmailWebViewPool::scheduleNotify()
{
    if (m_notifyScheduled)
        return;
    m_notifyScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_notifyScheduled = false;
            emit changed();
        },
        Qt::QueuedConnection);
}

QCoro::Task<std::optional<QString>> EmailWebViewPool::selectedText()
{
    QPointer<PooledEmailView> view = m_focusedView;
    if (!view || !m_views.contains(view.data()) || !view->page())
        co_return std::nullopt;
    const QVariant result = co_await runPageScript(view->page(), QStringLiteral("window.getSelection().toString()"));
    if (result.typeId() == QMetaType::QString && !result.toString().isEmpty()) {
        QString text = result.toString();
        co_return text;
    }
    co_return std::nullopt;
}

void EmailWebViewPool::setPaused(bool paused)
{
    if (paused == m_paused)
        return;
    m_paused = paused;
    for (PooledEmailView* view : std::as_const(m_views))
        view->setSuspended(paused);
}

namespace {

QPointer<EmailWebViewPool> processPool;

}  // namespace

EmailWebViewPool& emailWebViewPool()
{
    if (!processPool)
        processPool = new EmailWebViewPool(AppPaths::standard(), QCoreApplication::instance());
    return *processPool;
}

void releaseEmailWebViewPool()
{
    delete processPool.data();
}
