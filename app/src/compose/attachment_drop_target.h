#pragma once

#include "compose/compose_attachments.h"

#include <QWidget>

#include <functional>

class QDropEvent;

// Wraps `child` so that files dropped anywhere on it are read and handed to
// `onFiles` (even when none were read). While a file drag is over it and
// dropping is enabled, an overlay says "Drop to attach".
class AttachmentDropTarget : public QWidget
{
    Q_OBJECT

public:
    using OnFiles = std::function<void(AttachmentRead)>;

    // `attachedBytes` tells what is attached already, for the size limit.
    AttachmentDropTarget(QWidget* child, OnFiles onFiles, std::function<qint64()> attachedBytes,
                         QWidget* parent = nullptr);
    ~AttachmentDropTarget() override;

    QWidget* child() const { return m_child; }
    // Dropping is enabled (the owner turns it off while sending).
    void setDropEnabled(bool enabled);
    bool isDropEnabled() const { return m_enabled; }
    bool isOver() const { return m_over; }
    QWidget* overlay() const { return m_overlay; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setOver(bool over);
    void drop(const QDropEvent* event);

    QWidget* m_child;
    OnFiles m_onFiles;
    std::function<qint64()> m_attachedBytes;
    QWidget* m_overlay;
    bool m_enabled = true;
    bool m_over = false;
};
