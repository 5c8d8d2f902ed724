#pragma once

#include "attachment_cache.h"

#include <QAbstractButton>
#include <QImage>
#include <QList>
#include <QWidget>

// One attachment under a message: a 112-pixel preview (the picture for an
// image, else a glyph of its kind) above the file name. A click opens the
// viewer over the strip's list at this tile.
class AttachmentTile : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int tileWidth = 156;
    static constexpr int previewHeight = 112;
    static constexpr int thumbnailDecodeWidth = 320;

    AttachmentTile(MailAttachment attachment, AttachmentDownload download, QWidget* parent = nullptr);

    const MailAttachment& attachment() const { return m_attachment; }
    bool showsThumbnail() const { return !m_thumbnail.isNull(); }
    const QImage& thumbnail() const { return m_thumbnail; }
    // True from the start of an image's load until its thumbnail settled.
    bool isLoadingThumbnail() const { return m_loading; }
    QSize sizeHint() const override;

signals:
    void thumbnailSettled();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<> loadThumbnail();

    MailAttachment m_attachment;
    AttachmentDownload m_download;
    QImage m_thumbnail;
    bool m_loading = false;
};

// The row of attachment tiles a message card shows, wrapping with 10
// pixels between tiles in both directions.
class AttachmentStrip : public QWidget
{
    Q_OBJECT

public:
    AttachmentStrip(QList<MailAttachment> attachments, AttachmentDownload download, QWidget* parent = nullptr);

    QList<AttachmentTile*> tiles() const { return m_tiles; }

private:
    QList<MailAttachment> m_attachments;
    AttachmentDownload m_download;
    QList<AttachmentTile*> m_tiles;
};

// Paints the file glyph of an attachment (icon of its kind and its
// extension label) into `rect`.
void paintAttachmentGlyph(QPainter& painter, const QRectF& rect, const QString& mimeType, const QString& filename);
