// The lead-in of automatic settings: while the noise is estimated, the first
// frames wait until they have been looked at, so that the settings made
// from them suit them too. After that each frame is looked at as it comes,
// the settings follow its level, and it goes on at once.
#pragma once

#include <functional>

#include "tools/video/pipeline/denoiser.h"
#include "tools/video/pipeline/stage.h"

namespace skarvel::video {

class LeadInStage : public Stage {
public:
    // Hears once, when the first settings are made, how many frames they
    // were made from: 0 when none were held back (a given level, or no
    // automatic settings).
    using Settled = std::function<void(int heldFrames)>;

    LeadInStage(Denoiser* denoiser, Settled settled);

    Reach Needs(int64_t index) const override;
    void Arrive(const Frame& frame, int64_t index) override;
    bool Process(Window& window, std::string* error) override;
    bool Close(std::string* error) override;

private:
    void Settle(int held);

    Denoiser* denoiser_;
    Settled onSettled_;
    bool settled_ = false;
    int64_t heldUntil_ = 0;  // frames from here on retune the settings
};

}  // namespace skarvel::video
