/*
 * Shows the HTML of one message in a pooled web page and sizes itself to the height the page
 * reports. The HTML gets its fonts embedded, is built into a document with the pictures at hand
 * and shown at once; missing inline pictures are downloaded and the document is shown a second
 * time with them. Messages from the page come back through callbacks as heights, links, keys,
 * focus and failure. A failure switches for good to a plain text label, and m_failed then keeps
 * heights and new documents away from the web view. At the end, readerEmailPages picks the
 * messages of a thread that get an HTML page.
 */
#include "rich_email_body.h"

#include "content/email_fonts.h"
#include "content/links.h"
#include "email_body_metrics.h"
#include "email_web_view.h"
#include "email_web_view_pool.h"
#include "platform/async.h"

#include "widgets/mail_menu.h"
#include "widgets/snack_bar.h"
#include "widgets/toast_host.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// Never fails: on an exception the slot stays empty, and the caller reads that as a picture that
// did not come. The arguments are taken by value because the coroutine outlives the call that
// started it.
QCoro::Task<> awaitDownload(RichEmailBody::DownloadFunction download, MailAttachment attachment,
                            std::shared_ptr<std::optional<DownloadedAttachment>> out)
{
    try {
        DownloadedAttachment got = co_await download(attachment);
        *out = std::move(got);
    } catch (...) {
    }
}

}  // namespace

RichEmailBody::RichEmailBody(Inputs inputs, Callbacks callbacks, EmailWebViewPool* pool,
                             MethodChannelEnd* windowChannel, QWidget* parent)
    : QWidget(parent),
      m_inputs(std::move(inputs)),
      m_callbacks(std::move(callbacks)),
      m_pool(pool ? pool : &emailWebViewPool()),
      m_windowChannel(windowChannel)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    const EmailImageMap images = initialEmailImages(m_inputs.inlineAttachments, m_inputs.images);
    m_embeddedHtml = emailFonts().embed(m_inputs.html);
    m_document = buildRichEmailDocument(*m_embeddedHtml, images);
    // A document measured before starts at its known height, so the layout around it need not jump
    // when the page reports.
    m_height = m_pool->heightFor(m_document).value_or(startHeight);

    // The view's callbacks can arrive late, so each one checks that the body still exists.
    QPointer<RichEmailBody> self(this);
    EmailWebView::Callbacks viewCallbacks;
    viewCallbacks.onHeight = [self](const QString& text) {
        if (self)
            self->reportHeight(text);
    };
    viewCallbacks.onLink = [self](const QString& text) {
        if (self)
            fireAndForget(self->openEmailLink(text), QStringLiteral("Opening a mail link failed"));
    };
    viewCallbacks.onKey = [self](const QString& key) {
        if (self && self->m_callbacks.onKey)
            self->m_callbacks.onKey(key);
    };
    viewCallbacks.onFocus = [self] {
        if (self && self->m_callbacks.onFocus)
            self->m_callbacks.onFocus();
    };
    viewCallbacks.onFailure = [self] {
        if (self)
            self->showFailed();
    };
    m_view = new EmailWebView(m_pool, m_document, viewCallbacks, m_windowChannel, this);
    m_layout->addWidget(m_view);
    applyHeight();
    // The view already has this document; passing true skips showing it again and leaves only the
    // missing pictures to fetch.
    fireAndForget(loadDocument(images, true), QStringLiteral("Loading inline pictures failed"));
}

RichEmailBody::~RichEmailBody() = default;

// Reloads only when the HTML, the inline attachments or the images differ. Attachments are
// compared in order by their JSON, so the same ones in another order count as a change.
void RichEmailBody::setInputs(Inputs inputs)
{
    const bool sameAttachments = [&] {
        if (inputs.inlineAttachments.size() != m_inputs.inlineAttachments.size())
            return false;
        for (qsizetype i = 0; i < inputs.inlineAttachments.size(); ++i)
            if (inputs.inlineAttachments[i].toJson() != m_inputs.inlineAttachments[i].toJson())
                return false;
        return true;
    }();
    if (inputs.html == m_inputs.html && sameAttachments && inputs.images == m_inputs.images) {
        // Stored even without a reload, since the other inputs, such as the download function or
        // the plain text, may have changed.
        m_inputs = std::move(inputs);
        return;
    }
    m_inputs = std::move(inputs);
    // The embedded HTML belongs to the old message; showDocument makes it anew when it finds none.
    m_embeddedHtml.reset();
    m_height = startHeight;
    applyHeight();
    fireAndForget(loadDocument(std::nullopt, false), QStringLiteral("Loading an e-mail failed"));
}

// With shown false the document appears first with the pictures already known. Each call takes a
// new generation number, which makes any earlier call still waiting for downloads outdated.
QCoro::Task<> RichEmailBody::loadDocument(std::optional<EmailImageMap> given, bool shown)
{
    QPointer<RichEmailBody> self(this);
    const int generation = ++m_loadGeneration;
    EmailImageMap images = given ? *given : initialEmailImages(m_inputs.inlineAttachments, m_inputs.images);
    if (!shown)
        showDocument(images);
    // Pictures to fetch are those with neither embedded data nor an entry in the map.
    QList<MailAttachment> missing;
    for (const MailAttachment& attachment : std::as_const(m_inputs.inlineAttachments))
        if ((!attachment.embeddedData || attachment.embeddedData->isEmpty()) && !hasInlineImage(images, attachment))
            missing.append(attachment);
    if (missing.isEmpty() || !m_inputs.download)
        co_return;
    // results[i] belongs to missing[i]. A QCoro task starts running when it is called, so the
    // downloads run side by side and the loop below only waits for each to end.
    QList<std::shared_ptr<std::optional<DownloadedAttachment>>> results;
    std::vector<QCoro::Task<>> running;
    for (const MailAttachment& attachment : std::as_const(missing)) {
        auto out = std::make_shared<std::optional<DownloadedAttachment>>();
        results.append(out);
        running.push_back(awaitDownload(m_inputs.download, attachment, out));
    }
    for (QCoro::Task<>& task : running)
        co_await std::move(task);
    // While waiting, the body may have gone or received other inputs. If this call is generation 1
    // and setInputs has started generation 2, its pictures belong to the old message and are
    // dropped.
    if (!self || generation != m_loadGeneration)
        co_return;
    bool any = false;
    for (qsizetype i = 0; i < missing.size(); ++i) {
        if (!*results[i])
            continue;
        any = true;
        const DownloadedAttachment& got = **results[i];
        // The picture goes into the document itself as a data URL, for example
        // data:image/png;base64, followed by the bytes.
        addInlineImageAliases(images, missing[i],
                              QStringLiteral("data:") + got.mimeType + QStringLiteral(";base64,")
                                  + QString::fromLatin1(got.bytes.toBase64()));
    }
    // One further load for all pictures together, and none when every download failed.
    if (any)
        showDocument(images);
}

void RichEmailBody::showDocument(const EmailImageMap& images)
{
    // Embedding depends only on the HTML, so the result is reused when the same message is shown
    // again with more pictures.
    if (!m_embeddedHtml)
        m_embeddedHtml = emailFonts().embed(m_inputs.html);
    m_document = buildRichEmailDocument(*m_embeddedHtml, images);
    if (m_view && !m_failed)
        m_view->setDocument(m_document);
}

void RichEmailBody::reportHeight(const QString& text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return;
    // Keeps the height between 120 and 30000 and ignores changes under one pixel, so rounding in
    // the page does not set off endless layouts. From 600, a report of 600.4 changes nothing,
    // 842.3 is taken, and 50 becomes 120.
    const double height = std::clamp(value, 120.0, 30000.0);
    if (std::abs(height - m_height) < 1)
        return;
    m_height = height;
    applyHeight();
}

void RichEmailBody::applyHeight()
{
    if (m_failed)
        return;
    // m_height keeps the reported value; only the widget is held to the limit for this pixel
    // ratio. Rounding up keeps the last line whole: 842.3 gives 843 pixels where the limit allows
    // it.
    const double maxHeight = maxEmailViewHeight(devicePixelRatioF());
    setFixedHeight(int(std::ceil(std::clamp(m_height, 120.0, maxHeight))));
}

// May be called again: the label is made once and later calls only refresh its text. m_failed is
// set first, as applyHeight would otherwise fix the height again.
void RichEmailBody::showFailed()
{
    m_failed = true;
    if (m_view)
        m_view->hide();
    if (!m_plain) {
        m_plain = new QLabel(this);
        m_plain->setWordWrap(true);
        // Without this, QLabel would guess the format and could render text that looks like
        // markup.
        m_plain->setTextFormat(Qt::PlainText);
        m_plain->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_plain->setContentsMargins(13, 0, 13, 0);
        QFont font = m_plain->font();
        font.setPointSizeF(15.5 * 0.75);
        font.setStretch(88);
        m_plain->setFont(font);
        QPalette palette = m_plain->palette();
        palette.setColor(QPalette::WindowText, m_inputs.textColor);
        m_plain->setPalette(palette);
        m_layout->addWidget(m_plain);
    }
    m_plain->setText(m_inputs.plainText);
    // Undoes setFixedHeight, so that the label can take the height its wrapped text needs.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
}

// Accepts only absolute URLs with one of the listed schemes. "example/page" has no scheme and a
// file: URL has one that is not listed, so both give nothing.
std::optional<QUrl> RichEmailBody::emailLinkUri(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    static const QStringList allowed = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"),
                                        QStringLiteral("tel"), QStringLiteral("sms")};
    if (!allowed.contains(url.scheme().toLower()))
        return std::nullopt;
    return url;
}

// The page sends three kinds of text through one callback, told apart by prefix: a tapped picture,
// a request for the link menu, and otherwise a plain link. The text is taken by value because the
// coroutine may go on after the caller has returned.
QCoro::Task<> RichEmailBody::openEmailLink(QString text)
{
    static const QString photo = QStringLiteral("mirl-mail-photo:");
    static const QString menu = QStringLiteral("mirl-mail-menu:");
    if (text.startsWith(photo)) {
        const QString id = text.mid(photo.size());
        for (const MailAttachment& attachment : std::as_const(m_inputs.inlineAttachments)) {
            // Only the attachment's id is lowered here, so the page has to send its id in lower
            // case. The first match wins.
            if (attachment.contentId && attachment.contentId->toLower() == id) {
                if (m_callbacks.onOpenAttachment)
                    m_callbacks.onOpenAttachment(attachment);
                break;
            }
        }
        co_return;
    }
    if (text.startsWith(menu)) {
        const QJsonDocument data = QJsonDocument::fromJson(text.mid(menu.size()).toUtf8());
        const QJsonObject object = data.object();
        // Anything but an object with a string href and numeric x and y is ignored, for instance
        // {"href":"tel:123","x":"4","y":5}, where x is a string.
        if (!data.isObject() || !object.value(QStringLiteral("href")).isString()
            || !object.value(QStringLiteral("x")).isDouble() || !object.value(QStringLiteral("y")).isDouble())
            co_return;
        auto shown = showLinkMenu(object.value(QStringLiteral("href")).toString(),
                                  QPointF(object.value(QStringLiteral("x")).toDouble(),
                                          object.value(QStringLiteral("y")).toDouble()));
        co_await shown;
        co_return;
    }
    const std::optional<QUrl> uri = emailLinkUri(text);
    if (!uri)
        co_return;
    co_await openLink(*uri);
}

// For mailto, tel and sms the path is what gets copied: tel:123 copies 123 and shows it as the
// title. Web links are copied without user info and titled by host and path, with a lone "/" left
// out.
RichEmailBody::LinkMenuTexts RichEmailBody::linkMenuTexts(const QUrl& uri)
{
    LinkMenuTexts texts;
    const QString scheme = uri.scheme().toLower();
    if (scheme == QLatin1String("mailto")) {
        texts = {{}, QStringLiteral("Copy Address"), uri.path(), QStringLiteral("Address copied")};
    } else if (scheme == QLatin1String("tel") || scheme == QLatin1String("sms")) {
        texts = {{}, QStringLiteral("Copy Number"), uri.path(), QStringLiteral("Number copied")};
    } else {
        texts = {{}, QStringLiteral("Copy Link"), withoutUserInfo(uri).toString(), QStringLiteral("Link copied")};
    }
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        texts.title = uri.host() + (uri.path() == QLatin1String("/") ? QString() : uri.path());
    else
        texts.title = texts.copied;
    // A title of 75 characters becomes its first 59 plus an ellipsis, 60 in all.
    if (texts.title.size() > 60)
        texts.title = texts.title.left(59) + QChar(0x2026);
    return texts;
}

// The position is in the body's own coordinates and is mapped to the window, which the menu is
// placed against. The href goes through the same scheme check as a tapped link.
QCoro::Task<> RichEmailBody::showLinkMenu(QString href, QPointF position)
{
    QPointer<RichEmailBody> self(this);
    const std::optional<QUrl> uri = emailLinkUri(href);
    if (!uri || !isVisible())
        co_return;
    QWidget* overlay = window();
    const QPoint at = mapTo(overlay, position.toPoint());
    const LinkMenuTexts texts = linkMenuTexts(*uri);
    QList<MailMenuEntry> entries;
    MailMenuItemOptions title;
    // The first entry only names the target, so it cannot be chosen.
    title.enabled = false;
    entries.append(mailMenuItem(texts.title, title));
    entries.append(MailMenuDivider());
    MailMenuItemOptions open;
    open.key = QStringLiteral("link-menu-open");
    open.value = 0;
    entries.append(mailMenuItem(QStringLiteral("Open Link"), open));
    MailMenuItemOptions copy;
    copy.key = QStringLiteral("link-menu-copy");
    copy.value = 1;
    entries.append(mailMenuItem(texts.copyLabel, copy));
    MailMenuConstraints constraints;
    constraints.minWidth = 220;
    constraints.maxWidth = 320;
    auto menu = showMailMenu(QRect(at, QSize(0, 0)), constraints, this, entries);
    const std::optional<QVariant> chosen = co_await menu;
    // No value means the menu closed without a choice.
    if (!chosen)
        co_return;
    if (chosen->toInt() == 0) {
        co_await openLink(*uri);
    } else if (self) {
        auto copied = self->copyLink(texts.copied, texts.confirmation);
        co_await copied;
    }
}

// The text is copied even when the body is hidden; only the confirmation needs it visible and a
// toast host to be found.
QCoro::Task<> RichEmailBody::copyLink(QString value, QString confirmation)
{
    QGuiApplication::clipboard()->setText(value, QClipboard::Clipboard);
    if (!isVisible())
        co_return;
    if (ToastHost* toasts = ToastHost::of(this)) {
        toasts->clearSnackBars();
        toasts->showSnackBar(mailSnackBar(confirmation));
    }
}

// Walks the thread from its last message back and returns the pages in that order. Null entries
// and drafts are skipped, and do not count as the latest.
QList<MailMessagePtr> readerEmailPages(const MailThread& thread)
{
    QList<MailMessagePtr> pages;
    bool latestSeen = false;
    for (auto it = thread.messages.crbegin(); it != thread.messages.crend(); ++it) {
        const MailMessagePtr& message = *it;
        if (!message || message->isDraft)
            continue;
        const bool latest = !latestSeen;
        // Set before looking at the body: if the last message has no HTML, no older one takes its
        // place. With A new, B read, both HTML, and C read and plain, C is the latest but has no
        // page, B is not new, and the result is A alone.
        latestSeen = true;
        if ((latest || message->isNew) && message->hasHtmlBody())
            pages.append(message);
    }
    return pages;
}
