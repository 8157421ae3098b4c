// Four floats at a time in the compiler's own vectors (SSE on x86, scalar
// where there are none): each lane computes as the scalar code would, so
// code written with them keeps the scalar order of arithmetic. Loads and
// stores through memcpy: any alignment, no aliasing questions.
#pragma once

#include <cstdint>
#include <cstring>

namespace skarvel {

using Float4 = float __attribute__((vector_size(16)));
using Ints4 = int32_t __attribute__((vector_size(16)));

inline Float4 Load4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Store4(float* p, Float4 v) {
    std::memcpy(p, &v, sizeof v);
}

}  // namespace skarvel
