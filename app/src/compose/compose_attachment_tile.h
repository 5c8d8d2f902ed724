#pragma once

#include "models/compose_draft.h"

#include <QCoroTask>
#include <QPixmap>
#include <QWidget>

#include <functional>

class GlyphButton;

// The tile's stand-in for a file without a preview: an outlined file on a soft square.
class FileGlyph : public QWidget
{
    Q_OBJECT

public:
    explicit FileGlyph(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One attachment of a message being written: a preview (images) or the
// file glyph, the file name and a remove button.
class ComposeAttachmentTile : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kPreviewSize = 40;
    static constexpr int kMaxNameWidth = 220;

    ComposeAttachmentTile(ComposeAttachment attachment, std::function<void()> onRemove, QWidget* parent = nullptr);

    const ComposeAttachment& attachment() const { return m_attachment; }
    // The decoded preview; null when the glyph stands in (also while an
    // image is still being decoded, off the UI thread).
    const QPixmap& preview() const { return m_preview; }
    bool isDecodingPreview() const { return m_decoding; }
    QString shownName() const;
    GlyphButton* removeButton() const { return m_remove; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<> loadPreview();

    ComposeAttachment m_attachment;
    QPixmap m_preview;
    bool m_decoding = false;
    QWidget* m_previewBox;
    GlyphButton* m_remove;
};
