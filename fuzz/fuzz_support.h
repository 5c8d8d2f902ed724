#pragma once

// Shared set-up of the fuzz targets: a Qt application object for the event
// loop the store loaders need, a fixed time zone, and helpers to turn the
// fuzzer's bytes into the values the readers take.

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Every sanitiser report stops the run, except those ubsan.supp lists.
// (Each target is one file, so this definition is made once per program.)
extern "C" const char* __ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1:suppressions=" MIRL_FUZZ_DIR "/ubsan.supp";
}

namespace fuzz {

// Called once from LLVMFuzzerInitialize.
inline void initialise(int* argc, char*** argv)
{
    // A zone with daylight-saving changes, as in the tests.
    setenv("TZ", "Europe/Berlin", 1);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Parsers log damaged input; the fuzzer's own output is what matters.
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.warning=false");
    static QCoreApplication app(*argc, *argv);
}

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Bytes as text the way mail arrives after decoding: UTF-8, with invalid
// sequences replaced.
inline QString text(const uint8_t* data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

}  // namespace fuzz
