#pragma once

#include "models/compose_draft.h"
#include "models/mail_models.h"
#include "platform/shared_result.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>

// Fetches one attachment's contents (the app's attachment download).
using AttachmentDownload = std::function<QCoro::Task<DownloadedAttachment>(MailAttachment attachment)>;

// The process-wide cache of attachment downloads shared by the tiles, the
// viewer and its actions: at most 40 files, the least recently used dropped
// first. Callers asking for one file while it downloads share the download;
// a failed download leaves no entry, so the next request tries again.
// UI thread only.
class AttachmentCache
{
public:
    static constexpr int maxEntries = 40;

    static AttachmentCache& instance();

    // Contents embedded in the message are decoded at once (strict base64 of
    // either alphabet), without touching the cache.
    QCoro::Task<DownloadedAttachment> load(MailAttachment attachment, AttachmentDownload download);
    // Through the process-wide cache.
    static QCoro::Task<DownloadedAttachment> fetch(MailAttachment attachment, AttachmentDownload download)
    {
        return instance().load(std::move(attachment), std::move(download));
    }

    // The message id, "/" and the attachment id.
    static QString keyOf(const MailAttachment& attachment);
    bool contains(const QString& key) const;
    int size() const { return int(m_entries.size()); }
    // Oldest first.
    QStringList keys() const;
    void clear() { m_entries.clear(); }

private:
    struct Entry
    {
        QString key;
        SharedResult<DownloadedAttachment> download;
    };
    void forget(const QString& key, const SharedResult<DownloadedAttachment>& download);

    QList<Entry> m_entries;
};
