// The one place where the stages of a run are put in order.
#pragma once

#include <memory>
#include <vector>

#include "tools/video/pipeline/denoiser.h"
#include "tools/video/pipeline/stage.h"
#include "tools/video/pipeline/stages/lead_in.h"
#include "tools/video/pipeline/stages/temporal.h"

namespace skarvel::video {

// The stages that denoise a stream with the denoiser's modules, in order;
// the caller adds the one that takes the frames at the end (the writer).
// settled hears when the automatic settings are first made; time, when
// given, what averaging over time did (it runs where the denoiser's settings
// ask for it).
std::vector<std::unique_ptr<Stage>> DenoisingStages(Denoiser* denoiser,
                                                    LeadInStage::Settled settled,
                                                    TimeReport* time = nullptr);

}  // namespace skarvel::video
