#include "tools/video/pipeline/stage_order.h"

#include <utility>

#include "tools/video/pipeline/stages/filter.h"

namespace skarvel::video {

std::vector<std::unique_ptr<Stage>> DenoisingStages(Denoiser* denoiser,
                                                    LeadInStage::Settled settled,
                                                    TimeReport* time) {
    std::vector<std::unique_ptr<Stage>> stages;
    stages.push_back(std::make_unique<LeadInStage>(denoiser, std::move(settled)));
    if (denoiser->Configured().temporal > 0 && !denoiser->DisplayMode()) {
        stages.push_back(std::make_unique<TemporalStage>(denoiser, denoiser->StreamFormat(),
                                                         denoiser->Configured(), time));
    }
    stages.push_back(std::make_unique<FilterStage>(denoiser));
    return stages;
}

}  // namespace skarvel::video
