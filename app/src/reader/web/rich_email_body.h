#pragma once

#include "email_document.h"
#include "models/compose_draft.h"
#include "models/mail_models.h"
#include "platform/method_channel.h"

#include <QColor>
#include <QPointF>
#include <QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class EmailWebView;
class EmailWebViewPool;
class QLabel;
class QVBoxLayout;

// The HTML body of one message in its card: its document shown through a
// pooled web page at the height the page reports, inline pictures that did
// not come with the message fetched and shown, links opened through
// openLink, keys typed in the page handed to the thread's shortcuts, and the
// plain text when no web page can be made.
class RichEmailBody final : public QWidget
{
    Q_OBJECT
public:
    using DownloadFunction = std::function<QCoro::Task<DownloadedAttachment>(MailAttachment)>;

    struct Inputs
    {
        QString html;  // not empty
        QColor textColor;
        QString plainText;
        QList<MailAttachment> inlineAttachments;
        DownloadFunction download;
        EmailImageMap images;
    };

    struct Callbacks
    {
        std::function<void(const QString& keyJson)> onKey;   // the thread screen's handleEmailKey
        std::function<void()> onFocus;                        // focus to the thread's shortcut focus
        std::function<void(const MailAttachment&)> onOpenAttachment;  // an inline picture clicked
    };

    static constexpr double startHeight = 260;

    RichEmailBody(Inputs inputs, Callbacks callbacks, EmailWebViewPool* pool = nullptr,
                  MethodChannelEnd* windowChannel = nullptr, QWidget* parent = nullptr);
    ~RichEmailBody() override;

    // New inputs from the card.
    void setInputs(Inputs inputs);

    QString document() const { return m_document; }
    double bodyHeight() const { return m_height; }
    bool hasFailed() const { return m_failed; }
    EmailWebView* webView() const { return m_view; }

    // A link the reader may open: http, https, mailto, tel or sms.
    static std::optional<QUrl> emailLinkUri(const QString& text);

    void reportHeight(const QString& text);
    QCoro::Task<> openEmailLink(QString text);

    // The link menu's title, copy label, copied value and confirmation.
    struct LinkMenuTexts
    {
        QString title;
        QString copyLabel;
        QString copied;
        QString confirmation;
    };
    static LinkMenuTexts linkMenuTexts(const QUrl& uri);

private:
    QCoro::Task<> loadDocument(std::optional<EmailImageMap> images, bool shown);
    void showDocument(const EmailImageMap& images);
    QCoro::Task<> showLinkMenu(QString href, QPointF position);
    QCoro::Task<> copyLink(QString value, QString confirmation);
    void applyHeight();
    void showFailed();

    Inputs m_inputs;
    Callbacks m_callbacks;
    QPointer<EmailWebViewPool> m_pool;
    QPointer<MethodChannelEnd> m_windowChannel;
    // The HTML with its web fonts inlined; made again after the HTML changes.
    std::optional<QString> m_embeddedHtml;
    QString m_document;
    bool m_failed = false;
    double m_height = startHeight;
    int m_loadGeneration = 0;
    QVBoxLayout* m_layout = nullptr;
    EmailWebView* m_view = nullptr;
    QLabel* m_plain = nullptr;
};

// The messages of a thread worth prerendering, newest first: the newest
// message that is not a draft and every message marked new, each only with
// an HTML body.
QList<MailMessagePtr> readerEmailPages(const MailThread& thread);
