#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class EmailPageBridge;
class EmailWebPage;
class EmailWebViewPool;
class QWebChannel;
class QWebEngineProfile;
#include <QWebEngineView>
#include <QWidget>

// One web page of the e-mail pool, hosted off screen or adopted by an
// on-screen body. It shows one document at a time, written to its own file
// in the document folder and loaded from our scheme.
class PooledEmailView final : public QObject
{
    Q_OBJECT
public:
    using MessageHandler = std::function<void(const QString& channel, const QString& message)>;

    PooledEmailView(EmailWebViewPool* pool, QWebEngineProfile* profile, quint64 identity, bool adopted);
    ~PooledEmailView() override;

    EmailWebPage* page() const { return m_page; }
    quint64 identity() const { return m_identity; }
    const std::optional<QString>& document() const { return m_document; }
    std::optional<double> height() const { return m_height; }
    bool isAdopted() const { return m_adopted; }
    void setAdopted(bool adopted) { m_adopted = adopted; }
    // A page a card gave back: it stays loaded and measured, but the pool
    // host stops drawing it until a card or a prerender wants it again.
    // Drawing needs a bitmap of its size at every stage from the web engine
    // to the window, and a page the user left is the one least likely to be
    // shown next.
    bool isResting() const { return m_resting; }
    void setResting(bool resting) { m_resting = resting; }
    void setMessageHandler(MessageHandler handler) { m_messageHandler = std::move(handler); }
    QString documentFile() const { return m_documentFile; }
    QUrl pageUrl() const { return m_pageUrl; }
    int generation() const { return m_generation; }

    // The widget that draws this page, made on first use. It moves between
    // the pool host and the card that adopts the page, so that adoption
    // costs a reparent rather than a new surface. `hosted` surfaces ignore
    // the pointer and the focus.
    QWebEngineView* surface() const { return m_surface; }
    QWebEngineView* ensureSurface(QWidget* parent, bool hosted);

    // Shows the document (nothing when it is already shown); completes when
    // the page has loaded. Fails when the file cannot be written.
    QCoro::Task<> show(QString document);

    // Frozen while the application is hidden; a page that has nothing loaded
    // yet freezes once its first document has loaded.
    void setSuspended(bool suspended);
    bool isSuspended() const { return m_suspended; }
    // Stops whatever the page is loading. A document that had not finished
    // loading is forgotten, so that nothing adopts it half loaded.
    void stop();
    // Forgets a text selection, so that the next card to show the page starts without one.
    void clearSelection();
    // Removes the document file and the page; the view is dead afterwards.
    void dispose();

    // A message the page posted (exposed for tests).
    void handleMessage(const QString& channel, const QString& message);

private:
    void runPageScript();

    QPointer<EmailWebViewPool> m_pool;
    EmailWebPage* m_page = nullptr;
    QPointer<QWebEngineView> m_surface;
    Qt::FocusPolicy m_surfaceFocusPolicy = Qt::NoFocus;
    QWebChannel* m_channel = nullptr;
    EmailPageBridge* m_bridge = nullptr;
    quint64 m_identity;
    std::optional<QString> m_document;
    std::optional<double> m_height;
    bool m_adopted = false;
    bool m_resting = false;
    MessageHandler m_messageHandler;
    QString m_documentFile;
    QUrl m_pageUrl;
    int m_generation = 0;
    bool m_suspended = false;
    bool m_loaded = false;  // the current document finished loading
};
