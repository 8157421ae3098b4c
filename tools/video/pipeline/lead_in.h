// Frames through the denoiser in order, with the lead-in of automatic
// settings: while the noise is estimated, the first frames are held back
// until they have been looked at, so that the settings made from them suit
// them too. After that each frame is looked at, the settings follow its
// level, and it is filtered and handed on.
#pragma once

#include <deque>
#include <functional>

#include "tools/video/io/frame.h"
#include "tools/video/pipeline/denoiser.h"

namespace skarvel::video {

class LeadIn {
public:
    // Takes each filtered frame in order, and may swap its buffer for
    // another; false stops the stream.
    using Emit = std::function<bool(Frame* frame)>;
    // Hears once, when the first settings are made, how many frames they
    // were made from: 0 when none were held back (a given level, or no
    // automatic settings).
    using Settled = std::function<void(int heldFrames)>;

    LeadIn(Denoiser* denoiser, Emit emit, Settled settled = nullptr);

    // Takes the next frame, leaving *frame empty or a spare buffer; false
    // once a frame was refused.
    bool Add(Frame* frame);
    // The end of the stream, or of its whole frames: settles on what was
    // seen and hands the held frames on.
    bool Finish() { return settled_ || Settle(); }

private:
    bool Settle();
    bool Filter(Frame* frame) {
        denoiser_->Process(frame);
        return emit_(frame);
    }

    Denoiser* denoiser_;
    Emit emit_;
    Settled onSettled_;
    std::deque<Frame> held_;
    bool settled_ = false;
};

}  // namespace skarvel::video
