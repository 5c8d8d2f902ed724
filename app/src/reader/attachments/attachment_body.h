#pragma once

#include "attachment_cache.h"
#include "attachment_types.h"

#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

class QStackedLayout;
class QWebEngineView;

// A picture fitted into the area and centred; the wheel zooms it up to
// eight times around the pointer, and a drag pans it while zoomed.
class ZoomImageView : public QWidget
{
    Q_OBJECT

public:
    static constexpr double maxZoom = 8;

    explicit ZoomImageView(QImage image, QWidget* parent = nullptr);

    double zoom() const { return m_zoom; }
    // Zooms to `zoom` (clamped to 1..8) keeping the point `anchor` of the widget in place.
    void setZoom(double zoom, QPointF anchor);
    // Where the picture is drawn now.
    QRectF imageRect() const;
    const QImage& image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF fittedRect() const;
    void clampPan();

    QImage m_image;
    double m_zoom = 1;
    QPointF m_pan;
    std::optional<QPointF> m_dragFrom;
};

// An SVG drawing (drawn off the UI thread into a picture) on a white card,
// fitted and centred.
class SvgImageView : public QWidget
{
    Q_OBJECT

public:
    explicit SvgImageView(QImage drawing, QWidget* parent = nullptr);
    QRectF imageRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QImage m_drawing;
};

// The part of the attachment viewer that shows one file, by its kind: a
// picture, an SVG drawing, a read-only text, a locked-down web view (PDF,
// audio, video) or the "No preview" column. Loads through AttachmentCache;
// a centred progress indicator shows meanwhile, the failure text after.
class AttachmentBody : public QWidget
{
    Q_OBJECT

public:
    enum class State { loading, shown, failed };

    AttachmentBody(MailAttachment attachment, AttachmentDownload download, std::function<void()> openWithDefaultApp,
                   QWidget* parent = nullptr);
    ~AttachmentBody() override;

    const MailAttachment& attachment() const { return m_attachment; }
    // What is shown (an undecodable picture turns into a web preview).
    AttachmentTypes::PreviewKind kind() const { return m_kind; }
    State state() const { return m_state; }
    QString failureText() const { return m_failure; }
    QWidget* content() const { return m_content; }
    QWebEngineView* webView() const;
    QUrl previewUrl() const { return m_previewUrl; }

    static inline const QString kPreviewFailed =
        QStringLiteral("Could not preview this file: it cannot be shown here. Open it or save it instead.");

signals:
    void settled();
    // The failure box's Save.
    void saveRequested();

private:
    QCoro::Task<> load();
    QCoro::Task<> loadWeb(DownloadedAttachment file);
    void showContent(QWidget* content);
    void showFailure(const QString& text);
    QWidget* noPreview(const QString& text, bool offerSave);
    void showPreviewFailure(QWidget* preview);

    MailAttachment m_attachment;
    AttachmentDownload m_download;
    std::function<void()> m_openWithDefaultApp;
    AttachmentTypes::PreviewKind m_kind;
    State m_state = State::loading;
    QString m_failure;
    QStackedLayout* m_stack = nullptr;
    QPointer<QWidget> m_content;
    QUrl m_previewUrl;
};
