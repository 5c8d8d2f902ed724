// The mailto link reader.
#include "fuzz_support.h"

#include "models/mailto_draft.h"
#include "platform/app_exception.h"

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
    return 0;
}
