/*
 * Runs a real ReadReceipts against scripted HTTP replies, a manual clock and a record store that
 * holds nothing. A test calls answer before it builds the panel that asks, and the opens are
 * stamped relative to the clock's time at that call.
 */
#pragma once

#include "manual_clock.h"
#include "scripted_http_transport.h"

#include "google/drive_app_data_records.h"
#include "google/read_receipts.h"

#include <QTemporaryDir>

namespace readerfix {

inline const QString kReceiptBase = QStringLiteral("https://api.example.com/base/");
inline const QString kReceipts = kReceiptBase + QStringLiteral("v1/receipts");

class NoRecords final : public DriveAppDataRecords
{
public:
    QCoro::Task<QList<SharedRecord>> list(QString, QString) override { co_return {}; }
    QCoro::Task<> put(QString, QString, QByteArray) override { co_return; }
    QCoro::Task<bool> claim(QString, QString) override { co_return false; }
};

// A receipt service whose server answers with the given opens.
struct ReceiptRig
{
    QTemporaryDir dir;
    ManualClock clock{Timestamp::local(2026, 3, 4, 15, 0)};
    std::shared_ptr<ScriptedHttpTransport> http = std::make_shared<ScriptedHttpTransport>(&clock);
    NoRecords records;
    // Declared last because it is built from the members above and is destroyed before them.
    ReadReceipts receipts{QUrl(kReceiptBase), records, http, AppPaths::under(dir.path()), clock};

    // Opens every 2 minutes, the newest `newestAgoMs` before now.
    void answer(const QString& id, int count, qint64 newestAgoMs = 5 * 60000)
    {
        QStringList times;
        const qint64 newest = clock.now().millisSinceEpoch() - newestAgoMs;
        // Counts down so the times run oldest to newest: count 3 gives newest - 240000, newest -
        // 120000, newest. Count 0 gives an empty array.
        for (int i = count - 1; i >= 0; --i)
            times << QString::number(newest - qint64(i) * 120000);
        http->on("POST", kReceipts,
                 ScriptedReply::json(200, (QStringLiteral("{\"opens\":{\"") + id + QStringLiteral("\":[")
                                           + times.join(u',') + QStringLiteral("]}}"))
                                              .toUtf8()));
    }
};

}  // namespace readerfix
