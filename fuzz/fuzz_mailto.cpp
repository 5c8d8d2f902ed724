// The mailto link reader, and the check of what a later start of the
// program hands the running one (then read as a mailto link).
#include "fuzz_support.h"

#include "models/mailto_draft.h"
#include "platform/app_exception.h"
#include "platform/single_instance.h"

#include <QByteArray>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        (void)parseMailtoDraft(fuzz::text(data, size));
    } catch (const AppException&) {
        // Not a mailto link: the documented answer.
    }
    const QByteArray line(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const std::optional<QString> request = SingleInstance::checkedRequest(line)) {
        try {
            (void)parseMailtoDraft(*request);
        } catch (const AppException&) {
            // "show", or a link the running copy opens nothing for.
        }
    }
    return 0;
}
