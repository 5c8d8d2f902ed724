#pragma once

#include <QHash>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlSchemeHandler>

class QWebEngineProfile;

// The web side of attachment previews: PDFs, audio and video are shown by a
// web view that reads them through the "mirl-attachment" scheme (never
// file:), in a profile of their own with JavaScript, local-file access and
// every network request switched off.

// Registers the scheme; call once before the QApplication is created.
void registerAttachmentPreviewScheme();

// Serves only the files published to it, each under a random token.
class AttachmentPreviewSchemeHandler : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT

public:
    static constexpr char scheme[] = "mirl-attachment";

    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    // The URL under which the file at `path` is served as `mimeType`.
    QUrl publish(const QString& path, const QString& mimeType);
    void withdraw(const QUrl& url);
    bool isPublished(const QUrl& url) const;
    int publishedCount() const { return int(m_files.size()); }

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    struct File
    {
        QString path;
        QString mimeType;
    };
    static QString tokenOf(const QUrl& url);

    QHash<QString, File> m_files;
};

// The previews' profile (off the record, created on first use) and its handler.
QWebEngineProfile* attachmentPreviewProfile();
AttachmentPreviewSchemeHandler* attachmentPreviewSchemeHandler();

// A preview page: stays on the URL it was given and opens no windows.
class AttachmentPreviewPage : public QWebEnginePage
{
    Q_OBJECT

public:
    explicit AttachmentPreviewPage(QObject* parent = nullptr);

    // Only the first main-frame load of our scheme is accepted.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

protected:
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    bool m_loaded = false;
};
