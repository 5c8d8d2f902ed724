#pragma once

#include "platform/method_channel.h"
#include "pooled_email_view.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class EmailWebViewPool;
#include <QWebEngineView>

// Shows one e-mail document on screen through a page adopted from the pool
// (the one that already shows it, else a spare, else a new one), hands the
// page's messages to its owner and gives the keyboard focus back to the
// application whenever the page takes it. White until a page is attached;
// nothing at all once no page could be made.
class EmailWebView final : public QWidget
{
    Q_OBJECT
public:
    struct Callbacks
    {
        std::function<void(const QString& height)> onHeight;
        std::function<void(const QString& link)> onLink;
        std::function<void(const QString& keyJson)> onKey;
        std::function<void()> onFocus;
        std::function<void()> onFailure;
    };

    // `windowChannel` is the application's end of "mirl_mail/window" (may be null).
    EmailWebView(EmailWebViewPool* pool, std::optional<QString> document, Callbacks callbacks,
                 MethodChannelEnd* windowChannel = nullptr, QWidget* parent = nullptr);
    ~EmailWebView() override;

    // Shows another document on the attached page.
    void setDocument(const QString& document);

    PooledEmailView* attachedView() const { return m_view; }
    bool hasFailed() const { return m_failed; }
    QWebEngineView* surface() const { return m_surface; }

private:
    QCoro::Task<> acquire();
    void attach(PooledEmailView* view);
    void handleMessage(const QString& channel, const QString& message);
    QCoro::Task<> returnFocus(std::optional<QString> key);
    void fail();

    QPointer<EmailWebViewPool> m_pool;
    std::optional<QString> m_document;
    Callbacks m_callbacks;
    QPointer<MethodChannelEnd> m_windowChannel;
    QPointer<PooledEmailView> m_view;
    QPointer<QWebEngineView> m_surface;
    bool m_failed = false;
};
