/*
 * Shows queued messages one at a time over a host widget. showSnackBar() queues, showNext() builds
 * the pill and its shadow and starts the timer, and timeout, button or caller all end in
 * hideCurrentSnackBar(), which tears both down and starts the next. The whole flow turns on
 * m_current, which is set while a toast is up. place() recomputes the position when the host
 * resizes or an added floor shows, hides, moves or resizes.
 */
#include "toast_host.h"

#include "platform/clock.h"
#include "theme/mail_colors.h"
#include "toast_view.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

constexpr int kShadowOffsetY = 4;
constexpr double kShadowBlur = 14;

// One blurred rounded rectangle behind the pill, drawn once per toast.
class ToastShadow : public QWidget
{
public:
    ToastShadow(QSize pill, QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        const double sigma = kShadowBlur * 0.57735 + 0.5;
        // Room for the blur to fade out on each side: sigma is about 8.58, so 3 sigma round up to
        // 26 pixels.
        m_spread = int(std::ceil(sigma * 3));
        const qreal dpr = parent ? parent->devicePixelRatioF() : 1.0;
        // Toasts of one size cast the same shadow: the last one is kept.
        static QImage last;
        static QSize lastPill;
        static QRgb lastColor = 0;
        const QColor color = MailColors::shadowSoft();
        // Size, colour and pixel ratio all shape the image, so a change in one of them redraws it.
        if (last.isNull() || lastPill != pill || lastColor != color.rgba() || last.devicePixelRatio() != dpr) {
            QImage image((pill + QSize(2 * m_spread, 2 * m_spread)) * dpr, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            {
                // The block ends the painter before the blur rewrites the pixels underneath it.
                QPainter p(&image);
                p.scale(dpr, dpr);
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::NoPen);
                p.setBrush(color);
                p.drawRoundedRect(QRectF(QPointF(m_spread, m_spread), QSizeF(pill)), ToastView::radius,
                                  ToastView::radius);
            }
            boxBlur(image, qMax(1, int(sigma * dpr)));
            // Set after painting, which was already scaled by hand; earlier, QPainter would apply
            // the ratio a second time.
            image.setDevicePixelRatio(dpr);
            last = image;
            lastPill = pill;
            lastColor = color.rgba();
        }
        m_image = last;
        resize(pill + QSize(2 * m_spread, 2 * m_spread));
    }

    int spread() const { return m_spread; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.drawImage(QPoint(0, 0), m_image);
    }

private:
    // Three box passes each way approximate a Gaussian blur of the given sigma.
    static void boxBlur(QImage& image, int sigma)
    {
        const int r = qMax(1, int(sigma * 0.87));
        const int w = image.width();
        const int h = image.height();
        std::vector<QRgb> line(size_t(qMax(w, h)));
        for (int pass = 0; pass < 3; ++pass) {
            for (int y = 0; y < h; ++y)
                blurLine(reinterpret_cast<QRgb*>(image.scanLine(y)), 1, w, r, line);
            for (int x = 0; x < w; ++x)
                blurLine(reinterpret_cast<QRgb*>(image.bits()) + x, int(image.bytesPerLine() / 4), h, r, line);
        }
    }

    // Averages each pixel with r neighbours on both sides, keeping a running sum so the cost per
    // pixel doesn't grow with r. Pixels past the ends count as transparent. With r = 1, alphas 0,
    // 90, 0 become 30, 30, 30. tmp holds the untouched input and needs room for n pixels.
    static void blurLine(QRgb* data, int stride, int n, int r, std::vector<QRgb>& tmp)
    {
        for (int i = 0; i < n; ++i)
            tmp[size_t(i)] = data[i * stride];
        int sum[4] = {0, 0, 0, 0};
        const int window = 2 * r + 1;
        auto at = [&](int i) { return (i < 0 || i >= n) ? QRgb(0) : tmp[size_t(i)]; };
        for (int i = -r; i <= r; ++i) {
            const QRgb c = at(i);
            sum[0] += qAlpha(c); sum[1] += qRed(c); sum[2] += qGreen(c); sum[3] += qBlue(c);
        }
        for (int i = 0; i < n; ++i) {
            data[i * stride] = qRgba(sum[1] / window, sum[2] / window, sum[3] / window, sum[0] / window);
            const QRgb out = at(i - r);
            const QRgb in = at(i + r + 1);
            sum[0] += qAlpha(in) - qAlpha(out);
            sum[1] += qRed(in) - qRed(out);
            sum[2] += qGreen(in) - qGreen(out);
            sum[3] += qBlue(in) - qBlue(out);
        }
    }

    QImage m_image;
    int m_spread = 0;
};

}  // namespace

ToastHost::ToastHost(QWidget* host, Clock& clock) : QObject(host), m_host(host), m_clock(clock)
{
    setObjectName(QStringLiteral("toast-host"));
    host->installEventFilter(this);
}

ToastHost::~ToastHost() = default;

// Checks direct children on the way up, so the nearest ancestor's host wins; the search of the
// whole window comes last. Null gives null.
ToastHost* ToastHost::of(const QWidget* w)
{
    for (auto* p = w; p; p = p->parentWidget()) {
        if (auto* host = p->findChild<ToastHost*>(QString(), Qt::FindDirectChildrenOnly))
            return host;
    }
    return w ? w->window()->findChild<ToastHost*>() : nullptr;
}

Clock& ToastHost::clockOf(const QWidget* w)
{
    ToastHost* host = of(w);
    return host ? host->m_clock : Clock::system();
}

void ToastHost::showSnackBar(SnackBar snackBar)
{
    m_queue.enqueue(std::move(snackBar));
    if (!m_current)
        showNext();
}

void ToastHost::clearSnackBars()
{
    // Emptied first, otherwise closing the toast would bring up the next one.
    m_queue.clear();
    hideCurrentSnackBar(SnackBarClosedReason::remove);
}

void ToastHost::hideCurrentSnackBar(SnackBarClosedReason reason)
{
    if (!m_current)
        return;
    m_timer.reset();
    const QString text = m_current->text;
    m_current.reset();
    if (m_view) {
        m_view->hide();
        // Deferred, as the call can come from this view's own actionPressed signal.
        m_view->deleteLater();
        m_view = nullptr;
    }
    if (m_shadow) {
        m_shadow->hide();
        m_shadow->deleteLater();
        m_shadow = nullptr;
    }
    emit snackBarClosed(text, reason);
    // A slot may have shown a new toast during the signal; a second one must not cover it.
    if (!m_current)
        showNext();
}

// A 400 by 800 host and a 40-high pill give height 76, left 22 and top 800 - 10 - 76 = 714. A
// visible floor whose top is at 740 moves that to 654.
QRect ToastHost::snackBarGeometry() const
{
    if (!m_view)
        return {};
    const QSize pill = m_view->sizeHint();
    const int height = pill.height() + 2 * snackBarMargin;
    int bottom = m_host->height();
    if (m_floor && m_floor->isVisible())
        bottom = std::min(bottom, m_host->mapFromGlobal(m_floor->mapToGlobal(QPoint(0, 0))).y());
    for (const QPointer<QWidget>& floor : m_floors) {
        if (floor && floor->isVisible())
            bottom = std::min(bottom, m_host->mapFromGlobal(floor->mapToGlobal(QPoint(0, 0))).y());
    }
    return {(m_host->width() - snackBarWidth) / 2, bottom - bottomMargin - height, snackBarWidth, height};
}

void ToastHost::showNext()
{
    if (m_queue.isEmpty())
        return;
    m_current = m_queue.dequeue();
    auto* view = new ToastView(*m_current, m_host);
    connect(view, &ToastView::actionPressed, this, &ToastHost::pressAction);
    m_view = view;
    auto* shadow = new ToastShadow(view->sizeHint(), m_host);
    m_shadow = shadow;
    // Needs both pointers set, and runs before show() so nothing appears at the wrong spot.
    place();
    shadow->show();
    // Raised before the pill, which has to end up on top of its shadow.
    shadow->raise();
    view->show();
    view->raise();
    // Closes after its time even when it has an action.
    m_timer = m_clock.startTimer(m_current->duration, [this] { hideCurrentSnackBar(SnackBarClosedReason::timeout); });
    emit snackBarShown(m_current->text);
}

// Installs no event filter, so a later move of this floor needs relayout().
void ToastHost::setFloor(QWidget* floor)
{
    if (floor == m_floor)
        return;
    m_floor = floor;
    place();
}

void ToastHost::addFloor(QWidget* floor)
{
    m_floors.removeAll(nullptr);
    if (!floor || m_floors.contains(floor))
        return;
    m_floors.append(floor);
    floor->installEventFilter(this);
    place();
}

namespace {

// Registers its bar with the toast host once the bar is first shown in a window.
class FloorWatcher : public QObject
{
public:
    explicit FloorWatcher(QWidget* bar) : QObject(bar), m_bar(bar) { bar->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_bar && event->type() == QEvent::Show) {
            // Looked up at each show, as the bar may have had no host earlier or may have changed
            // windows; addFloor() ignores repeats.
            if (ToastHost* host = ToastHost::of(m_bar))
                host->addFloor(m_bar);
        }
        return false;
    }

private:
    QWidget* m_bar;
};

}  // namespace

// Call before the bar is first shown, since registration waits for a Show event. The bar owns its
// watcher.
void ToastHost::keepToastsAbove(QWidget* bar)
{
    if (bar)
        new FloorWatcher(bar);
}

void ToastHost::place()
{
    if (!m_view)
        return;
    const QRect bar = snackBarGeometry();
    const QSize pill = m_view->sizeHint();
    const QRect pillRect(bar.left() + (bar.width() - pill.width()) / 2, bar.top() + snackBarMargin, pill.width(),
                         pill.height());
    m_view->setGeometry(pillRect);
    if (auto* shadow = static_cast<ToastShadow*>(m_shadow.data()))
        shadow->move(pillRect.topLeft() + QPoint(-shadow->spread(), -shadow->spread() + kShadowOffsetY));
}

void ToastHost::pressAction()
{
    if (!m_current || !m_current->action)
        return;
    // Copied first, because closing the toast destroys the action. The callback runs last and can
    // queue a toast of its own.
    const auto callback = m_current->action->onPressed;
    hideCurrentSnackBar(SnackBarClosedReason::action);
    if (callback)
        callback();
}

bool ToastHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_host && event->type() == QEvent::Resize) {
        place();
    } else if (watched != m_host && m_current) {
        // Reached by floors, whose position matters just while a toast is up.
        const QEvent::Type type = event->type();
        if (type == QEvent::Show || type == QEvent::Hide || type == QEvent::Move || type == QEvent::Resize)
            place();
    }
    return QObject::eventFilter(watched, event);
}
