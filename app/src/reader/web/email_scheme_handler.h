#pragma once

#include <QWebEngineUrlSchemeHandler>

#include <memory>

class EmailDocumentFolder;

// Serves the documents of this process's document folder, and nothing else:
// GET only, our host only, document file names only, and only files that
// begin with the document head that carries the page's security policy.
class EmailSchemeHandler final : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT
public:
    EmailSchemeHandler(std::shared_ptr<const EmailDocumentFolder> folder, QObject* parent = nullptr);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    std::shared_ptr<const EmailDocumentFolder> m_folder;
};
