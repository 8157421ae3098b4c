// What the fuzz targets share: a failed check stops the run with its words
// (libFuzzer keeps the input), and the input is read front to back, every
// byte past its end reading as zero, so that a short input means defaults.
#pragma once

#include <errno.h>  // program_invocation_short_name

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace skarvel::fuzz {

[[noreturn]] inline void Fail(const char* what, const char* detail = "") {
    std::fprintf(stderr, "%s: %s%s%s\n", program_invocation_short_name, what, *detail ? " " : "",
                 detail);
    std::abort();
}

struct FuzzInput {
    const uint8_t* data;
    size_t left;
    uint8_t Byte() {
        if (left == 0) return 0;
        --left;
        return *data++;
    }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
    uint32_t U32() { return U16() | static_cast<uint32_t>(U16()) << 16; }
    int32_t I32() { return static_cast<int32_t>(U32()); }
};

}  // namespace skarvel::fuzz

#define CHECK(condition)                                                    \
    do {                                                                    \
        if (!(condition)) skarvel::fuzz::Fail("check failed: " #condition); \
    } while (0)
