// The stages of a run in order, with the ring of frames each stage looks
// around in, the end of the stream and the first fault, in one place. Frames
// go through depth first: a frame a stage hands on goes through every later
// stage before that stage takes the next, so a stream flows with as few
// frames in flight as the stages' reach allows.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/video/io/frame.h"
#include "tools/video/io/y4m.h"
#include "tools/video/pipeline/stage.h"

namespace skarvel::video {

class Pipeline {
public:
    explicit Pipeline(std::vector<std::unique_ptr<Stage>> stages);
    // Closes the stages if Finish did not.
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Takes the next frame, leaving *frame empty or holding a spare buffer
    // for the next one; false once a stage has failed, which closes every
    // stage at once.
    bool Add(Frame* frame);
    // The end of the stream: processes what is held and closes every stage,
    // in order. False when any stage failed; Error() says how.
    bool Finish();

    // Reads frames from the reader through the stages to the end of the
    // input or its first fault, then finishes. False on either fault:
    // InputError() or Error() says which.
    bool Run(Reader* reader);

    // Called after each frame has left the last stage.
    void OnFrameOut(std::function<void(int64_t framesOut)> heard) {
        onFrameOut_ = std::move(heard);
    }

    int64_t FramesOut() const { return framesOut_; }
    const std::string& Error() const { return error_; }
    const std::string& InputError() const { return inputError_; }

private:
    struct Slot {
        std::unique_ptr<Stage> stage;
        std::deque<Frame> ring;  // the frames kept before the next to process, then those after
        int64_t ringFirst = 0;   // the index of ring.front()
        int64_t next = 0;        // the next frame to process
        int64_t arrived = 0;     // frames that came in so far
        bool ended = false;      // no more will
    };
    bool Push(size_t stage, Frame&& frame);
    bool Drain(size_t stage);
    bool Fault(std::string error);
    bool Close();

    std::vector<Slot> slots_;
    Frame spare_;  // what the last stage handed out, for the next frame to be read into
    int64_t framesOut_ = 0;
    std::function<void(int64_t)> onFrameOut_;
    std::string error_, inputError_;
    bool failed_ = false, closed_ = false;
};

}  // namespace skarvel::video
