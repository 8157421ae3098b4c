/*
 * At frame 0 the stage holds the frames ahead for as long as the noise is estimated, and settles
 * the first settings from every frame that arrived. After that, each later frame retunes them.
 */
#include "tools/video/pipeline/stages/lead_in.h"

#include <utility>

namespace skarvel::video {

LeadInStage::LeadInStage(Denoiser* denoiser, Settled settled)
    : denoiser_(denoiser), onSettled_(std::move(settled)) {
    // Without estimation it settles at once with 0 held, so the callback fires during
    // construction.
    if (!denoiser_->Estimating()) Settle(0);
}

Reach LeadInStage::Needs(int64_t index) const {
    Reach reach;
    if (!settled_ && index == 0) reach.after = kAutoLeadInFrames - 1;
    return reach;
}

void LeadInStage::Arrive(const Frame& frame, int64_t) {
    denoiser_->Observe(frame);
}

bool LeadInStage::Process(Window& window, std::string*) {
    if (!settled_) {
        // The settings come from this frame and every frame ahead: with a 5-frame stream shorter
        // than the lead-in, Ahead is 4 and 5 frames are held.
        Settle(static_cast<int>(window.Ahead() + 1));
        // Frames up to here were observed before settling, so they do not retune again.
        heldUntil_ = window.Index() + window.Ahead() + 1;
    } else if (window.Index() >= heldUntil_) {
        denoiser_->Retune();
    }
    return true;
}

bool LeadInStage::Close(std::string*) {
    // A stream without frames settles on nothing.
    if (!settled_) Settle(0);
    return true;
}

void LeadInStage::Settle(int held) {
    denoiser_->Retune();
    settled_ = true;
    if (onSettled_) onSettled_(held);
}

}  // namespace skarvel::video
