// The filter modules over each frame's chroma planes (field by field where
// the frame is interlaced), with the guard of the automatic settings.
#pragma once

#include "tools/video/pipeline/denoiser.h"
#include "tools/video/pipeline/stage.h"

namespace skarvel::video {

class FilterStage : public Stage {
public:
    explicit FilterStage(Denoiser* denoiser) : denoiser_(denoiser) {}
    bool Process(Window& window, std::string*) override {
        denoiser_->Process(&window.Current());
        return true;
    }

private:
    Denoiser* denoiser_;
};

}  // namespace skarvel::video
