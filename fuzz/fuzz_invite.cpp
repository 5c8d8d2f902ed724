// The invitation reader (decoded text/calendar parts) and, for input that is
// a JSON object, the stored invitation record; an accepted invitation is
// written back and answered as the reader would.
#include "fuzz_support.h"

#include "models/mail_invite.h"
#include "platform/app_exception.h"
#include "platform/timestamp.h"

#include <QJsonDocument>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

namespace {

void exercise(const MailInvite& invite)
{
    (void)invite.eventId();
    const QByteArray json = invite.toJson();
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (doc.isObject())
        (void)MailInvite::fromJson(doc.object());
    (void)invite.replyIcs(QStringLiteral("ada@example.com"), QStringLiteral("Ada"), Timestamp::utc(2026, 3, 2, 9),
                          QStringLiteral("ACCEPTED"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray raw = fuzz::bytes(data, size);
    try {
        if (const auto invite = MailInvite::parse(QString::fromUtf8(raw)))
            exercise(*invite);
        if (raw.startsWith('{')) {
            const QJsonDocument doc = QJsonDocument::fromJson(raw);
            if (doc.isObject())
                exercise(MailInvite::fromJson(doc.object()));
        }
    } catch (const FormatException&) {
        // A stored record with a missing or mistyped key: the documented answer.
    }
    return 0;
}
