// Normal deviates from a fixed-seed generator whose output the language pins
// down (std::normal_distribution is not the same everywhere), so the demo's
// clips and the tests' planes are the same on every machine.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

namespace skarvel::video {

class Gaussian {
public:
    explicit Gaussian(uint64_t seed) : engine_(seed) {}
    // Box-Muller: two deviates of unit variance per pair of uniforms.
    double Next() {
        if (haveSpare_) {
            haveSpare_ = false;
            return spare_;
        }
        constexpr double kTwoPi = 6.28318530717958647692;
        const double u1 = (double(engine_() >> 11) + 1.0) * 0x1.0p-53;  // (0, 1]
        const double u2 = double(engine_() >> 11) * 0x1.0p-53;
        const double r = std::sqrt(-2.0 * std::log(u1));
        spare_ = r * std::sin(kTwoPi * u2);
        haveSpare_ = true;
        return r * std::cos(kTwoPi * u2);
    }

private:
    std::mt19937_64 engine_;
    double spare_ = 0.0;
    bool haveSpare_ = false;
};

}  // namespace skarvel::video
