// A stage of the video tool's pipeline: it takes the frames of a stream in
// order, one at a time, changes each as its job is, and the pipeline hands
// each on to the next stage. A stage says how many frames before and after
// the current one it must have at hand; the pipeline (pipeline.h) keeps them
// in a ring, so that no stage holds frames back on its own.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "tools/video/io/frame.h"

namespace skarvel::video {

// How far a stage looks around the current frame, in frames.
struct Reach {
    int before = 0;
    int after = 0;
};

// The frames a stage sees for the current one: the current frame, which it
// may change in place or swap for another buffer of any size, and the frames
// around it that it asked for, as they came to the stage. Fewer at the
// stream's ends: the first frames have none before, the last none after.
class Window {
public:
    Window(int64_t index, Frame* current, const std::deque<Frame>* ring, int64_t ringFirst,
           int64_t arrived)
        : index_(index), current_(current), ring_(ring), ringFirst_(ringFirst), arrived_(arrived) {}

    int64_t Index() const { return index_; }  // from 0, in stream order
    Frame& Current() { return *current_; }
    // The frame offset frames from the current one (negative: before), as it
    // came to the stage; nullptr where the stream has none or the stage did
    // not ask that far. At(0) is the current frame as it is now.
    const Frame* At(int offset) const {
        if (offset == 0) return current_;
        const int64_t i = index_ + offset;
        if (i < ringFirst_ || i >= arrived_) return nullptr;
        return &(*ring_)[size_t(i - ringFirst_)];
    }
    // The current frame as it came to the stage, unchanged whatever the
    // stage does to Current(): the ring's copy where the stage looks back.
    const Frame& Original() const {
        if (index_ >= ringFirst_ && index_ < arrived_ &&
            size_t(index_ - ringFirst_) < ring_->size()) {
            const Frame& kept = (*ring_)[size_t(index_ - ringFirst_)];
            if (!kept.data.empty()) return kept;
        }
        return *current_;
    }
    // Frames at hand after the current one (all it asked for but at the end).
    int64_t Ahead() const { return arrived_ - index_ - 1; }

private:
    int64_t index_;
    Frame* current_;
    const std::deque<Frame>* ring_;
    int64_t ringFirst_;  // the index of the ring's first frame
    int64_t arrived_;    // frames that came to the stage so far
};

class Stage {
public:
    virtual ~Stage() = default;

    // The frames before and after frame index that must be at hand when it
    // is processed; after is cut short at the end of the stream. Frames
    // before are kept (copied as they came) while a stage asks for them, so
    // a stage that looks back does so from its first frame on.
    virtual Reach Needs(int64_t /*index*/) const { return {}; }
    // Each frame as it comes to the stage, in order, before any frame from
    // it on is processed: the look ahead.
    virtual void Arrive(const Frame& /*frame*/, int64_t /*index*/) {}
    // Processes the window's current frame, in stream order; false with
    // *error set stops the stream.
    virtual bool Process(Window& window, std::string* error) = 0;
    // Once, after the last frame, or after a fault in any stage or in the
    // input: finishes what is in flight (the writer waits for its last
    // frame and closes the output). False with *error set on a fault.
    virtual bool Close(std::string* /*error*/) { return true; }
};

}  // namespace skarvel::video
