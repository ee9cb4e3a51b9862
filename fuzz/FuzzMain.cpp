// The libFuzzer entry: the property named at compile time must hold for every input.
#include "fuzz/Properties.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString fault = QUELLAR_FUZZ_PROPERTY(
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (!fault.isEmpty()) {
        std::fprintf(stderr, "property broken: %s\n", fault.toLocal8Bit().constData());
        std::abort();
    }
    return 0;
}
