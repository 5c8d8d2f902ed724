// The body cleaner: plain-text cleaning, HTML to text, and the sanitised rich
// form of designed mail. The first byte's low bit says whether the mail was
// forwarded; the rest is the body.
#include "fuzz_support.h"

#include "content/email_body_cleaner.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool forwarded = data[0] & 1;
    const QString body = fuzz::text(data + 1, size - 1);
    (void)EmailBodyCleaner::plainText(body, forwarded);
    (void)EmailBodyCleaner::html(body, forwarded);
    (void)EmailBodyCleaner::richHtml(body, forwarded);
    return 0;
}
