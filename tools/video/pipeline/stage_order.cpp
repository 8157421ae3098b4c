#include "tools/video/pipeline/stage_order.h"

#include <utility>

#include "tools/video/pipeline/stages/filter.h"

namespace skarvel::video {

std::vector<std::unique_ptr<Stage>> DenoisingStages(Denoiser* denoiser,
                                                    LeadInStage::Settled settled) {
    std::vector<std::unique_ptr<Stage>> stages;
    stages.push_back(std::make_unique<LeadInStage>(denoiser, std::move(settled)));
    stages.push_back(std::make_unique<FilterStage>(denoiser));
    return stages;
}

}  // namespace skarvel::video
