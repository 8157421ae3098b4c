/*
 * Puts the stages in order. The lead-in comes first, so frames are observed and the settings made
 * before anything is filtered. The temporal stage comes next and only where asked for. The filter
 * comes last.
 */
#include "tools/video/pipeline/stage_order.h"

#include <utility>

#include "tools/video/pipeline/stages/filter.h"

namespace skarvel::video {

std::vector<std::unique_ptr<Stage>> DenoisingStages(Denoiser* denoiser,
                                                    LeadInStage::Settled settled,
                                                    TimeReport* time) {
    std::vector<std::unique_ptr<Stage>> stages;
    stages.push_back(std::make_unique<LeadInStage>(denoiser, std::move(settled)));
    const Settings& settings = denoiser->Configured();
    const bool reading = settings.readNoiseOverTime && denoiser->Estimating();
    // Display mode leaves the temporal stage out even when averaging or reading over time is asked
    // for.
    if ((settings.temporal > 0 || reading) && !denoiser->DisplayMode()) {
        stages.push_back(std::make_unique<TemporalStage>(denoiser, denoiser->StreamFormat(),
                                                         denoiser->Configured(), time));
    }
    stages.push_back(std::make_unique<FilterStage>(denoiser));
    return stages;
}

}  // namespace skarvel::video
