#pragma once

#include "platform/app_paths.h"
#include "platform/shared_result.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class EmailDocumentFolder;
class PooledEmailView;
class QWebEngineProfile;
#include <QWidget>

// The process's e-mail web pages: a few kept alive off screen, spare or
// already showing ("prerendered") the document a card is likely to show
// next, and the heights their documents reported. A card adopts the page
// that shows its document (else a spare) and gives it back when it leaves.
// All pages live in one web profile of ours; documents are served from our
// scheme out of a private per-process folder.
class EmailWebViewPool final : public QObject
{
    Q_OBJECT
public:
    static constexpr int sparesToKeep = 2;
    static constexpr int mostHostedViews = 6;
    static constexpr int rememberedHeightLimit = 300;
    // Pages used up by adoption or prerendering are replaced once the pool
    // has been left alone this long: making a page's surface holds the UI
    // thread for a frame or two, which must not happen while a thread opens.
    static constexpr int replenishDelayMs = 1000;

    explicit EmailWebViewPool(AppPaths paths, QObject* parent = nullptr);
    ~EmailWebViewPool() override;

    // Makes spares until two exist (queued).
    QCoro::Task<> warmUp();
    // Shows the document in a hosted page ahead of use (queued).
    QCoro::Task<> prerender(QString document);
    // A new page, appended to the pool; fails when none can be made.
    QCoro::Task<PooledEmailView*> create(bool adopted = false);
    // The hosted page that shows the document, else the first spare, else none.
    PooledEmailView* adopt(const QString& document);
    // Gives an adopted page back; it keeps its document.
    void release(PooledEmailView* view);
    std::optional<double> heightFor(const QString& document) const;
    // The selection in the page that last took the focus.
    QCoro::Task<std::optional<QString>> selectedText();
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }

    // Hosted pages, least recently touched first.
    QList<PooledEmailView*> hostedViews() const;
    // Every page, least recently touched first.
    QList<PooledEmailView*> views() const;

    // Where surfaces of released pages go back to (the pool host); without
    // one a released surface is deleted.
    void setSurfaceHome(QWidget* home) { m_surfaceHome = home; }
    QWidget* surfaceHome() const { return m_surfaceHome; }

    PooledEmailView* focusedView() const;
    void setFocusedView(PooledEmailView* view);

    // The document folder, prepared on first use with the web profile;
    // throws for the rest of the process when that failed.
    std::shared_ptr<EmailDocumentFolder> documentFolder();
    QWebEngineProfile* profile() const { return m_profile; }
    bool hasCreationFailed() const { return m_creationFailed; }

    // Used by the pooled pages.
    void rememberHeight(const QString& document, double height);
    void scheduleNotify();

signals:
    // Coalesced: one per turn of the event loop with changes.
    void changed();

private:
    QCoro::Task<> enqueue(std::function<QCoro::Task<>()> work);
    QCoro::Task<> warmUpNow();
    QCoro::Task<> replaceSpareNow();
    void replenishLater(std::function<QCoro::Task<>()> work);
    QCoro::Task<> prerenderNow(QString document);
    QCoro::Task<PooledEmailView*> createHosted();
    void prepare();
    void touch(PooledEmailView* view);
    void trim();
    void dispose(PooledEmailView* view);
    int spareCount() const;
    static quint64 documentKey(const QString& document);

    AppPaths m_paths;
    QList<PooledEmailView*> m_views;
    QList<quint64> m_heightOrder;
    QHash<quint64, double> m_heights;
    SharedResult<> m_queueTail = SharedResult<>::ready();
    bool m_creationFailed = false;
    bool m_notifyScheduled = false;
    QPointer<PooledEmailView> m_focusedView;
    QPointer<QWidget> m_surfaceHome;
    QTimer* m_replenishTimer = nullptr;
    std::vector<std::function<QCoro::Task<>()>> m_replenishing;
    bool m_paused = false;
    bool m_prepared = false;
    std::exception_ptr m_prepareError;
    std::shared_ptr<EmailDocumentFolder> m_folder;
    QWebEngineProfile* m_profile = nullptr;
    quint64 m_serial = 0;
};

// The process-wide pool, made on first use with the standard folders.
EmailWebViewPool& emailWebViewPool();
// Deletes the process-wide pool, its pages before their profile. Programs
// call it once their windows are gone and before the application object
// goes: the web engine shuts down with the application and must find no
// page of ours left. Nothing happens when no pool was made.
void releaseEmailWebViewPool();
