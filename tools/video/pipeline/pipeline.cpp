#include "tools/video/pipeline/pipeline.h"

#include <utility>

namespace skarvel::video {

Pipeline::Pipeline(std::vector<std::unique_ptr<Stage>> stages) {
    for (std::unique_ptr<Stage>& stage : stages) {
        slots_.emplace_back();
        slots_.back().stage = std::move(stage);
    }
}

Pipeline::~Pipeline() {
    Close();
}

bool Pipeline::Add(Frame* frame) {
    if (failed_ || closed_) return false;
    // A frame handed back for reuse carries nothing a stage added, nor its
    // memory: frames held for looking around would each keep it.
    DropFineChroma(frame);
    const bool ok = Push(0, std::move(*frame));
    *frame = std::move(spare_);
    spare_ = Frame();
    return ok;
}

bool Pipeline::Finish() {
    for (size_t s = 0; s < slots_.size() && !failed_; ++s) {
        slots_[s].ended = true;
        Drain(s);
    }
    return Close() && !failed_;
}

bool Pipeline::Run(Reader* reader) {
    Frame frame;
    std::string error;
    Reader::Status status;
    while ((status = reader->ReadFrame(&frame, &error)) == Reader::Status::kFrame) {
        if (!Add(&frame)) break;
    }
    // The whole frames before a fault in the input still go out.
    if (status == Reader::Status::kError) inputError_ = error;
    return Finish() && inputError_.empty();
}

bool Pipeline::Push(size_t s, Frame&& frame) {
    if (s == slots_.size()) {
        spare_ = std::move(frame);
        ++framesOut_;
        if (onFrameOut_) onFrameOut_(framesOut_);
        return true;
    }
    Slot& slot = slots_[s];
    slot.stage->Arrive(frame, slot.arrived);
    slot.ring.push_back(std::move(frame));
    ++slot.arrived;
    return Drain(s);
}

bool Pipeline::Drain(size_t s) {
    Slot& slot = slots_[s];
    while (!failed_ && slot.next < slot.arrived) {
        const int64_t index = slot.next;
        const Reach reach = slot.stage->Needs(index);
        if (!slot.ended && index + reach.after >= slot.arrived) break;
        // The frame itself goes on; a copy stays as it came while the stage
        // looks back.
        Frame& kept = slot.ring[size_t(index - slot.ringFirst)];
        Frame current;
        if (reach.before > 0) {
            current = kept;
        } else {
            current = std::move(kept);
        }
        Window window(index, &current, &slot.ring, slot.ringFirst, slot.arrived);
        std::string error;
        if (!slot.stage->Process(window, &error)) {
            // Nothing more goes through: the stages close now, the output
            // with its frames so far.
            Fault(std::move(error));
            return Close();
        }
        ++slot.next;
        const int64_t keepFrom = slot.next - slot.stage->Needs(slot.next).before;
        while (slot.ringFirst < slot.next && slot.ringFirst < keepFrom) {
            slot.ring.pop_front();
            ++slot.ringFirst;
        }
        if (!Push(s + 1, std::move(current))) return false;
    }
    return !failed_;
}

bool Pipeline::Fault(std::string error) {
    if (!failed_) error_ = std::move(error);
    failed_ = true;
    return false;
}

bool Pipeline::Close() {
    if (closed_) return !failed_;
    closed_ = true;
    for (Slot& slot : slots_) {
        std::string error;
        if (!slot.stage->Close(&error)) Fault(std::move(error));
        slot.ring.clear();
    }
    return !failed_;
}

}  // namespace skarvel::video
