/*
 * Holds frames back while the denoiser estimates noise, then settles once and filters the held
 * frames in arrival order, ahead of every later frame.
 */
#include "tools/video/pipeline/lead_in.h"

#include <utility>

namespace skarvel::video {

LeadIn::LeadIn(Denoiser* denoiser, Emit emit, Settled settled)
    : denoiser_(denoiser), emit_(std::move(emit)), onSettled_(std::move(settled)) {
    if (!denoiser_->Estimating()) Settle();
}

bool LeadIn::Add(Frame* frame) {
    denoiser_->Observe(*frame);
    if (!settled_) {
        held_.push_back(std::move(*frame));
        // The frame that brings the count to kAutoLeadInFrames settles, and Settle's result
        // becomes Add's.
        return held_.size() < size_t(kAutoLeadInFrames) || Settle();
    }
    denoiser_->Retune();
    return Filter(frame);
}

bool LeadIn::Settle() {
    denoiser_->Retune();
    settled_ = true;
    if (onSettled_) onSettled_(static_cast<int>(held_.size()));
    for (Frame& f : held_) {
        if (!Filter(&f)) return false;
    }
    held_.clear();
    return true;
}

}  // namespace skarvel::video
