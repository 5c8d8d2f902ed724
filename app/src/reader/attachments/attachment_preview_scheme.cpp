/*
 * A file on disk becomes viewable once publish stores its path under a random token and returns a
 * URL carrying that token. The page accepts that URL as its single main-frame load, and the
 * handler then looks the token up and streams the file until withdraw removes it. Pages share one
 * profile, created on first use together with its request interceptor and the handler. The scheme
 * has to be registered before the application object exists, the profile created after it.
 */
#include "attachment_preview_scheme.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace {

const QString kHost = QStringLiteral("preview");

// Nothing a preview shows may reach the network or the disk.
class OfflineInterceptor : public QWebEngineUrlRequestInterceptor
{
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        // Blocking goes by scheme, so requests for the preview's own scheme pass through to the
        // handler.
        const QString s = info.requestUrl().scheme().toLower();
        if (s == u"http" || s == u"https" || s == u"ws" || s == u"wss" || s == u"ftp" || s == u"file")
            info.block(true);
    }
};

}  // namespace

void registerAttachmentPreviewScheme()
{
    // An unknown scheme comes back with an empty name, so a repeated call registers nothing twice.
    if (QWebEngineUrlScheme::schemeByName(AttachmentPreviewSchemeHandler::scheme).name().isEmpty()) {
        QWebEngineUrlScheme s(AttachmentPreviewSchemeHandler::scheme);
        s.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        // Local: web content elsewhere cannot load it. No LocalAccessAllowed: it cannot load file: URLs.
        s.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme);
        QWebEngineUrlScheme::registerScheme(s);
    }
}

QUrl AttachmentPreviewSchemeHandler::publish(const QString& path, const QString& mimeType)
{
    const QString token = QString::number(QRandomGenerator::system()->generate64(), 16)
                        + QString::number(QRandomGenerator::system()->generate64(), 16);
    m_files.insert(token, File{path, mimeType});
    QUrl url;
    url.setScheme(QString::fromLatin1(scheme));
    url.setHost(kHost);
    // The trailing file name is not used for the lookup; the token alone selects the file.
    url.setPath(u'/' + token + u'/' + path.section(u'/', -1));
    return url;
}

void AttachmentPreviewSchemeHandler::withdraw(const QUrl& url)
{
    m_files.remove(tokenOf(url));
}

bool AttachmentPreviewSchemeHandler::isPublished(const QUrl& url) const
{
    return m_files.contains(tokenOf(url));
}

QString AttachmentPreviewSchemeHandler::tokenOf(const QUrl& url)
{
    if (url.scheme() != QLatin1String(scheme) || url.host() != kHost)
        return {};
    return url.path().section(u'/', 1, 1);
}

void AttachmentPreviewSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const auto it = m_files.constFind(tokenOf(job->requestUrl()));
    if (it == m_files.constEnd()) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The job owns the file, because the reply is read after this method has returned; the file is
    // deleted along with the job.
    auto* file = new QFile(it->path, job);
    if (!file->open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    job->reply(it->mimeType.toUtf8(), file);
}

namespace {

// Set once, while the profile is being created.
AttachmentPreviewSchemeHandler* g_handler = nullptr;

}  // namespace

QWebEngineProfile* attachmentPreviewProfile()
{
    // Without a storage name the profile is off the record. It belongs to the application object,
    // which must therefore exist before the first call.
    static QWebEngineProfile* profile = [] {
        auto* p = new QWebEngineProfile(QCoreApplication::instance());
        p->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        p->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        p->setUrlRequestInterceptor(new OfflineInterceptor(p));
        g_handler = new AttachmentPreviewSchemeHandler(p);
        p->installUrlSchemeHandler(AttachmentPreviewSchemeHandler::scheme, g_handler);
        QWebEngineSettings* s = p->settings();
        s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
        s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
        s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
        s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
        // The built-in PDF viewer needs both plugins and its own switch, unlike the features
        // turned off above.
        s->setAttribute(QWebEngineSettings::PluginsEnabled, true);
        s->setAttribute(QWebEngineSettings::PdfViewerEnabled, true);
        return p;
    }();
    return profile;
}

AttachmentPreviewSchemeHandler* attachmentPreviewSchemeHandler()
{
    // Called for its side effect: the first call creates the profile and sets g_handler, so the
    // pointer returned is not null.
    attachmentPreviewProfile();
    return g_handler;
}

AttachmentPreviewPage::AttachmentPreviewPage(QObject* parent)
    : QWebEnginePage(attachmentPreviewProfile(), parent)
{
    settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
}

bool AttachmentPreviewPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame)
{
    // Subframe loads are judged by scheme alone and do not use up the page's one load.
    if (!isMainFrame)
        return url.scheme() != u"http" && url.scheme() != u"https" && url.scheme() != u"file";
    // The preview's own load; links inside the file go nowhere.
    if (m_loaded)
        return false;
    // A refused URL leaves the flag false, so the preview's own URL can still be loaded
    // afterwards.
    m_loaded = url.scheme() == QLatin1String(AttachmentPreviewSchemeHandler::scheme);
    return m_loaded;
}

QWebEnginePage* AttachmentPreviewPage::createWindow(WebWindowType)
{
    // With no page returned, a request for a new window or tab is dropped.
    return nullptr;
}
