#pragma once

#include "platform/timestamp.h"

#include <QCoroTask>
#include <QImage>
#include <QPointer>
#include <QSizeF>
#include <QUrl>
#include <QWidget>

class Clock;
class NetworkImageCache;
class QLabel;

// The picture address for `time`: the maker's site, "/zero.png", and the
// count of whole UTC hours since the epoch as "?v=". Empty when the build has
// no site address.
QUrl inboxZeroImageUrlFor(const Timestamp& time);

// Loads the picture of the present hour into the image cache ahead of use;
// failures are ignored. Null `images`: the process-wide cache.
QCoro::Task<> prefetchInboxZero(NetworkImageCache* images = nullptr, Clock* clock = nullptr);

// The painted picture shown when the fetched one cannot be loaded: glow, sun,
// two hills, an envelope and three sparkles in the palette's colours.
class InboxZeroPainter : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize preferredSize{300, 230};
    // The painting may spill this far past its canvas (the glow does), as it would unclipped.
    static constexpr int overflow = 48;

    explicit InboxZeroPainter(QWidget* parent = nullptr);
    QSize sizeHint() const override { return preferredSize + QSize(2 * overflow, 2 * overflow); }
    // The canvas inside the widget.
    QRect canvasRect() const { return rect().adjusted(overflow, overflow, -overflow, -overflow); }

    static void paint(QPainter& p, QSizeF size);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// What the inbox shows when the folder is empty: the picture of the hour
// (or the painted one when it cannot be loaded) with "Nothing left." under it.
class InboxZero : public QWidget
{
    Q_OBJECT

public:
    static constexpr double maxPictureWidth = 560;
    static constexpr double minPictureWidth = 240;
    static constexpr double aspect = 1.5;
    static constexpr int textGap = 6;
    static constexpr QMargins padding{32, 24, 32, 64};

    // Null `images` or `clock`: the process-wide ones.
    explicit InboxZero(QWidget* parent = nullptr, NetworkImageCache* images = nullptr, Clock* clock = nullptr);

    // The picture box for the space offered.
    static QSizeF pictureSize(QSizeF space);

    QUrl currentUrl() const { return m_url; }
    QRect pictureRect() const { return m_pictureRect; }
    bool showsImage() const;
    bool showsFallback() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void relayout();
    void refreshPicture();
    void onLoaded(const QUrl& url, bool ok);

    QPointer<NetworkImageCache> m_images;
    Clock* m_clock;
    QUrl m_url;
    bool m_failed = false;
    QRect m_pictureRect;
    QWidget* m_image;
    InboxZeroPainter* m_fallback;
    QLabel* m_text;
};
