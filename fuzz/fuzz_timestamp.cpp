// The time readers: ISO 8601 text (Date headers, stored records, invitation
// times) and Gmail's internalDate, as the message parser reads them.
#include "fuzz_support.h"

#include "content/gmail_message_parser.h"
#include "platform/timestamp.h"

#include <QJsonObject>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = fuzz::text(data, size);
    if (const auto t = Timestamp::parseIso8601(text)) {
        // What a reader does next with a time it accepted.
        (void)Timestamp::parseIso8601(t->toIso8601());
        (void)t->toLocal().toIso8601();
        (void)t->toUtc().date();
        (void)t->addDays(1);
    }
    // The same text as a message's internalDate (a decimal string from the
    // server) and as its Date header.
    const Timestamp now = Timestamp::local(2026, 3, 2, 9);
    const QJsonObject message{{QStringLiteral("internalDate"), text}};
    (void)GmailMessageParser::messageDate(message, text, now).toIso8601();
    (void)GmailMessageParser::messageDate(QJsonObject(), text, now).toIso8601();
    return 0;
}
