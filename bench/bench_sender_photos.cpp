// Warming the photos of 100 senders: a page of 100 sender avatars whose
// contacts have photos is shown, every avatar asks for its photo, the photos
// arrive one by one over the transport, are decoded and painted. Reported as
// "max_block_ms": the longest single turn of the UI thread (a whole frame
// painted, or one pass over the pending events), aiming at 16 ms at most.
#include "content/contact_photos.h"
#include "content/sender_photo_cache.h"
#include "shell/mail_sender_images.h"
#include "widgets/sender_avatar.h"
#include "widgets/sender_images.h"

#include "platform/clock.h"
#include "platform/http_transport.h"
#include "platform/workers.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <ctime>
#include <memory>

namespace {

constexpr int kSenders = 100;

// CPU time of the calling thread: what a turn costs the UI thread itself,
// apart from time the system gave to other processes.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// A photo as Google serves it for a 46 px avatar: 138 px square JPEG.
QByteArray photoJpeg(int seed)
{
    QImage image(138, 138, QImage::Format_RGB32);
    QRandomGenerator random(quint32(seed + 1));
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor::fromHsv(seed * 37 % 360, 160, 200));
    for (int i = 0; i < 60; ++i) {
        painter.setBrush(QColor::fromRgb(random.generate()));
        painter.drawEllipse(QPointF(random.bounded(138), random.bounded(138)), 12, 12);
    }
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return bytes;
}

// Answers every photo after a few milliseconds of its own, so they arrive
// spread out as from a real server.
class PhotoServer final : public HttpTransport
{
public:
    PhotoServer()
    {
        for (int i = 0; i < kSenders; ++i)
            m_photos.append(photoJpeg(i));
    }

    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        const int n = m_requests++;
        auto wait = Clock::system().delay(std::chrono::milliseconds(2 + n % 7));
        co_await std::move(wait);
        HttpResponse response;
        response.status = 200;
        response.body = m_photos.at(n % m_photos.size());
        response.finalUrl = request.url;
        co_return response;
    }

    int requests() const { return m_requests; }

private:
    QList<QByteArray> m_photos;
    int m_requests = 0;
};

QCoro::Task<QList<QHostAddress>> publicResolve(QString)
{
    co_return QList<QHostAddress>{QHostAddress(QStringLiteral("142.250.1.1"))};
}

void warmHundredSenderPhotos(benchmark::State& state)
{
    double worst = 0;
    double first = 0;  // the turn that starts every fetch
    double events = 0;  // one pass over the pending events
    double paint = 0;  // one frame
    double worstCpu = 0;  // the same turns in UI-thread CPU time
    double initials = 0;  // one frame before any photo is known, for comparison
    int missing = 0;
    QElapsedTimer turn;
    for (auto _ : state) {
        auto server = std::make_shared<PhotoServer>();
        ContactPhotos map;
        SenderPhotoCache cache(server, Clock::system(), Workers::shared(), isPublicAddress, publicResolve);
        MailSenderImages images(cache, map);
        setSenderImages(&images);
        int loaded = 0;
        QObject::connect(&cache, &SenderPhotoCache::loaded, [&loaded] { ++loaded; });

        QWidget page;
        page.resize(1000, 600);
        auto* grid = new QGridLayout(&page);
        for (int i = 0; i < kSenders; ++i)
            grid->addWidget(new SenderAvatar(QStringLiteral("Sender %1").arg(i),
                                             QStringLiteral("sender%1@example.com").arg(i), true, 46),
                            i / 10, i % 10);
        page.show();
        QImage frame(page.size(), QImage::Format_ARGB32_Premultiplied);
        // The page is up (window made, first frame painted) before the contacts arrive.
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        page.render(&frame);
        turn.start();
        page.render(&frame);
        initials = std::max(initials, turn.nsecsElapsed() / 1e6);

        QList<MailContact> contacts;
        for (int i = 0; i < kSenders; ++i) {
            MailContact contact;
            contact.name = QStringLiteral("Sender %1").arg(i);
            contact.email = QStringLiteral("sender%1@example.com").arg(i);
            contact.photoUrl = QStringLiteral("https://lh3.googleusercontent.com/a/p%1=s96-c").arg(i);
            contacts.append(contact);
        }
        // The contacts' photos become known: every avatar asks for its photo.
        turn.start();
        const double cpu = threadCpuMs();
        map.addContacts(contacts);
        page.render(&frame);
        first = std::max(first, turn.nsecsElapsed() / 1e6);
        worstCpu = std::max(worstCpu, threadCpuMs() - cpu);
        worst = std::max(worst, first);
        QElapsedTimer deadline;
        deadline.start();
        while (loaded < kSenders && deadline.elapsed() < 20000) {
            const int before = loaded;
            turn.start();
            double cpu = threadCpuMs();
            QApplication::processEvents(QEventLoop::AllEvents);
            events = std::max(events, turn.nsecsElapsed() / 1e6);
            worstCpu = std::max(worstCpu, threadCpuMs() - cpu);
            if (loaded != before) {
                turn.start();
                cpu = threadCpuMs();
                page.render(&frame);
                paint = std::max(paint, turn.nsecsElapsed() / 1e6);
                worstCpu = std::max(worstCpu, threadCpuMs() - cpu);
            }
            // Idle time between turns is not counted.
            QThread::usleep(300);
        }
        missing += kSenders - loaded;
        if (server->requests() != kSenders)
            state.SkipWithError("each photo must be fetched once");
        setSenderImages(nullptr);
    }
    worst = std::max({worst, events, paint});
    state.counters["max_block_ms"] = worst;
    state.counters["events_ms"] = events;
    state.counters["frame_ms"] = paint;
    state.counters["initials_frame_ms"] = initials;
    state.counters["max_block_cpu_ms"] = worstCpu;
    state.counters["first_turn_ms"] = first;
    state.counters["photos_missing"] = missing;
}

}  // namespace

BENCHMARK(warmHundredSenderPhotos)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
