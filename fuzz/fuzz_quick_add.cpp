// The quick add line reader, with the calendar words its result is shown
// with. Typed text, so mostly a check that nothing crashes or hangs and that
// no event ends before it starts.
#include "fuzz_support.h"

#include "calendar/calendar_format.h"
#include "calendar/quick_add.h"
#include "models/calendar_models.h"

#include <cstring>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first four bytes pick "now" within about 136 years of 2026, so
    // year ends and daylight-saving days come up.
    qint64 offsetSecs = 0;
    if (size >= 4) {
        qint32 raw = 0;
        std::memcpy(&raw, data, 4);
        offsetSecs = raw;
        data += 4;
        size -= 4;
    }
    const Timestamp now = Timestamp::local(2026, 3, 29, 1, 30).addSecs(offsetSecs);
    const QuickAdd r = parseQuickAdd(fuzz::text(data, size), now);
    if (r.end < r.start)
        abort();
    CalendarEvent event;
    event.start = r.start;
    event.end = r.end;
    event.allDay = r.allDay;
    (void)eventWhen(event);
    (void)inviteWhen(r.start, r.end, r.allDay, now);
    (void)startsIn(r.start, now);
    return 0;
}
