/*
 * Contents embedded in the mail are decoded directly; everything else goes through one list of
 * shared downloads, ordered from least to most recently used. A hit moves its entry to the back, a
 * miss starts a download and appends it, and the surplus is trimmed from the front.
 */
#include "attachment_cache.h"

#include "strict_base64.h"
#include "platform/app_exception.h"

AttachmentCache& AttachmentCache::instance()
{
    static AttachmentCache cache;
    return cache;
}

QString AttachmentCache::keyOf(const MailAttachment& attachment)
{
    return attachment.messageId + u'/' + attachment.id;
}

bool AttachmentCache::contains(const QString& key) const
{
    for (const Entry& e : m_entries) {
        if (e.key == key)
            return true;
    }
    return false;
}

QStringList AttachmentCache::keys() const
{
    QStringList out;
    for (const Entry& e : m_entries)
        out << e.key;
    return out;
}

// The key alone is not enough: while a caller waited, its entry may have been trimmed and a newer
// download stored under the same key, which must stay. When several callers share one failure, the
// first removes the entry and the others find nothing.
void AttachmentCache::forget(const QString& key, const SharedResult<DownloadedAttachment>& download)
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].key == key && m_entries[i].download.isSameAs(download)) {
            m_entries.removeAt(i);
            return;
        }
    }
}

QCoro::Task<DownloadedAttachment> AttachmentCache::load(MailAttachment attachment, AttachmentDownload download)
{
    // Embedded data that is present but empty falls through to the download.
    if (attachment.embeddedData && !attachment.embeddedData->isEmpty()) {
        DownloadedAttachment embedded{attachment.filename, attachment.mimeType,
                                      decodeBase64Strict(*attachment.embeddedData)};
        co_return embedded;
    }
    const QString key = keyOf(attachment);
    SharedResult<DownloadedAttachment> shared;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].key == key) {
            shared = m_entries[i].download;
            // The handle is copied before the move, since index i then names another entry: a hit
            // on a in a, b, c leaves b, c, a.
            m_entries.move(i, m_entries.size() - 1);
            break;
        }
    }
    if (!shared.isValid()) {
        if (!download)
            throw AppException(QStringLiteral("Attachments cannot be downloaded here."));
        shared = SharedResult<DownloadedAttachment>::start(download(attachment));
        m_entries.append(Entry{key, shared});
        while (m_entries.size() > maxEntries)
            m_entries.removeFirst();
    }
    std::exception_ptr failure;
    try {
        DownloadedAttachment result = co_await shared;
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    forget(key, shared);
    std::rethrow_exception(failure);
}
