// A last stage that keeps the frames in a list, for runs in memory (the demo,
// the fuzzer).
#pragma once

#include <utility>
#include <vector>

#include "tools/video/pipeline/stage.h"

namespace skarvel::video {

class CollectStage : public Stage {
public:
    explicit CollectStage(std::vector<Frame>* frames) : frames_(frames) {}
    bool Process(Window& window, std::string*) override {
        frames_->push_back(std::move(window.Current()));
        return true;
    }

private:
    std::vector<Frame>* frames_;
};

}  // namespace skarvel::video
