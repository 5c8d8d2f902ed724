#pragma once

#include "attachment_cache.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include "attachment_body.h"
class ElidedLabel;
class QHBoxLayout;
#include <QToolButton>

#include <memory>

class SidewaysDrag;

// The full-window preview of a message's attachments: a header with the
// title, "Open", "Save" and close; the current file between two arrows.
// Escape closes, Left and Right step. Shown by showAttachmentViewer.
class AttachmentViewer : public QWidget
{
    Q_OBJECT

public:
    // On a phone a sideways swipe past this distance, or past the fling
    // distance faster than the fling speed, steps to the next or previous file.
    static constexpr double kSwipeDistance = 80;
    static constexpr double kFlingDistance = 30;
    static constexpr double kFlingSpeed = 500;  // px/s

    AttachmentViewer(QList<MailAttachment> attachments, AttachmentDownload download, int startIndex,
                     QWidget* parent = nullptr);
    ~AttachmentViewer() override;

    int index() const { return m_index; }
    int count() const { return int(m_attachments.size()); }
    const MailAttachment& attachment() const { return m_attachments[m_index]; }
    QString title() const;

    ElidedLabel* titleLabel() const { return m_title; }
    QToolButton* openButton() const { return m_open; }
    QToolButton* saveButton() const { return m_save; }
    QToolButton* closeButton() const { return m_close; }
    // Absent when stepping that way is not possible.
    QToolButton* leftArrow() const { return m_left; }
    QToolButton* rightArrow() const { return m_right; }
    AttachmentBody* body() const { return m_body; }

    // Steps by `step`, clamped to the list; rebuilds only when the index changed.
    void move(int step);
    QCoro::Task<> save();
    QCoro::Task<> open();

    // Fills the whole layer.
    QSize sizeHint() const override { return {QWIDGETSIZE_MAX / 2, QWIDGETSIZE_MAX / 2}; }
    bool hasHeightForWidth() const override { return false; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void rebuild();
    // "  ·  2 of 3" after the file name; empty for one file.
    QString counter() const;
    void swipeEnded(QPointF global);
    QToolButton* arrow(bool left);
    // Writes the current file into the private preview folder; gives the file and its path.
    QCoro::Task<std::pair<DownloadedAttachment, QString>> writeTemp(MailAttachment attachment);
    void tell(const QString& text);
    void close();

    QList<MailAttachment> m_attachments;
    AttachmentDownload m_download;
    int m_index = 0;
    ElidedLabel* m_title = nullptr;
    QToolButton* m_open = nullptr;
    QToolButton* m_save = nullptr;
    QToolButton* m_close = nullptr;
    QWidget* m_leftSlot = nullptr;
    QWidget* m_rightSlot = nullptr;
    QPointer<QToolButton> m_left;
    QPointer<QToolButton> m_right;
    QHBoxLayout* m_main = nullptr;
    QPointer<AttachmentBody> m_body;
    std::unique_ptr<SidewaysDrag> m_swipe;  // phone only
    bool m_touching = false;
    bool m_tapCloses = false;
};

// Opens the viewer over the window of `context` at `startIndex` (clamped);
// completes when it closes.
QCoro::Task<> showAttachmentViewer(QWidget* context, QList<MailAttachment> attachments, AttachmentDownload download,
                                   int startIndex = 0);

// Asks before a program or script is handed to the system; true to go on.
QCoro::Task<bool> confirmOpenExecutable(QWidget* context, QString filename);
