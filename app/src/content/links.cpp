/*
 * Filters links by scheme and passes them to the composer or to the system. Two process-wide
 * slots, the mailto handler and the launcher, are read at each opening, so a newly set one serves
 * from the next link on. The privacy page goes through openLink and its scheme check, while
 * meeting links have a narrower check of their own and go straight to the launcher. The openers
 * are coroutines whose result is ready only once the handler or launcher has finished.
 */
#include "content/links.h"

#include "models/mailto_draft.h"
#include "platform/app_exception.h"
#include "platform/build_settings.h"
#include "platform/ecma_regex.h"
#include "platform/launcher.h"

namespace {

MailtoHandler& handlerSlot()
{
    static MailtoHandler handler;
    return handler;
}

std::shared_ptr<Launcher>& launcherSlot()
{
    static std::shared_ptr<Launcher> launcher;
    return launcher;
}

std::shared_ptr<Launcher> currentLauncher()
{
    std::shared_ptr<Launcher>& slot = launcherSlot();
    // An empty slot, at start or after setLinkLauncher with null, is filled on the next use and
    // keeps that launcher.
    if (!slot)
        slot = std::make_shared<DesktopLauncher>();
    return slot;
}

const QString kMapsSearch = QStringLiteral("https://www.google.com/maps/search/");

}  // namespace

void setMailtoHandler(MailtoHandler handler) { handlerSlot() = std::move(handler); }

MailtoHandler mailtoHandler() { return handlerSlot(); }

void setLinkLauncher(std::shared_ptr<Launcher> launcher) { launcherSlot() = std::move(launcher); }

bool isOpenableLink(const QUrl& uri)
{
    if (!uri.isValid())
        return false;
    const QString scheme = uri.scheme().toLower();
    return scheme == u"http" || scheme == u"https" || scheme == u"mailto" || scheme == u"tel" || scheme == u"sms";
}

QUrl withoutUserInfo(const QUrl& uri)
{
    if (uri.userInfo().isEmpty())
        return uri;
    return uri.adjusted(QUrl::RemoveUserInfo);
}

QCoro::Task<bool> openLink(QUrl uri)
{
    // Links come from mail and event texts: a scheme outside the list could
    // start any program registered for it.
    if (!isOpenableLink(uri))
        co_return false;
    // "https://bank.example@evil.example/" goes to evil.example.
    uri = withoutUserInfo(uri);
    if (uri.scheme().toLower() == u"mailto") {
        // This copy lives in the coroutine's frame, so setting another handler during the await
        // below doesn't destroy the one running.
        const MailtoHandler handler = mailtoHandler();
        if (handler) {
            try {
                const ComposeDraft draft = parseMailtoDraft(uri.toString(QUrl::FullyEncoded));
                co_await handler(draft);
                co_return true;
            } catch (const FormatException&) {
                // Not a usable mailto link: the system's mail program may make more of it.
            }
        }
    }
    // Holding a share keeps the launcher alive over the await, even if setLinkLauncher replaces it
    // meanwhile.
    const std::shared_ptr<Launcher> launcher = currentLauncher();
    const bool opened = co_await launcher->openUrl(uri);
    co_return opened;
}

QCoro::Task<bool> openMeetingLink(QUrl uri)
{
    const QString scheme = uri.scheme().toLower();
    if (!uri.isValid() || (scheme != u"http" && scheme != u"https"))
        co_return false;
    const std::shared_ptr<Launcher> launcher = currentLauncher();
    const bool opened = co_await launcher->openUrl(withoutUserInfo(uri));
    co_return opened;
}

QUrl mapsUri(const QString& place)
{
    static const QRegularExpression spaces = ecma::regex(QStringLiteral("\\s+"));
    QString query = place;
    query.replace(spaces, QStringLiteral(" "));
    query = ecma::trim(query);
    QUrl url(kMapsSearch);
    // Encoding the place first keeps its own "&" or "#" from ending the parameter: "A & B" becomes
    // "query=A%20%26%20B".
    url.setQuery(QStringLiteral("api=1&query=") + QString::fromLatin1(QUrl::toPercentEncoding(query)),
                 QUrl::StrictMode);
    return url;
}

QString makerSiteUrl()
{
    QString site = ecma::trim(BuildSettings::current().siteBaseUrl);
    // Drops all trailing slashes, so that openPrivacyPolicy can append "/privacy" without doubling
    // one.
    while (site.endsWith(u'/'))
        site.chop(1);
    return site;
}

QCoro::Task<bool> openPrivacyPolicy()
{
    const QString site = makerSiteUrl();
    if (site.isEmpty())
        co_return false;
    const QUrl page(site + QStringLiteral("/privacy"));
    const bool opened = co_await openLink(page);
    co_return opened;
}
