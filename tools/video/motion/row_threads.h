// Rows of blocks over a few threads, the calling one among them: the count
// split into contiguous pieces, a few for each thread.
//
// The time stage hands out a dozen short jobs a frame (a level of the
// search, a refinement, a blend), each a tenth of a millisecond to a
// millisecond of work; a sleeping thread takes about as long to wake on a
// virtual machine, so helpers woken for each job barely helped. Here the
// helpers stay awake for a short while after a job, looking for the next,
// and only then sleep.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/video/motion/motion_search.h"

namespace skarvel::video {

class RowThreads {
public:
    explicit RowThreads(int threads);
    ~RowThreads();
    RowThreads(const RowThreads&) = delete;
    RowThreads& operator=(const RowThreads&) = delete;

    int Count() const { return static_cast<int>(helpers_.size()) + 1; }

    // rows(first, end) over [0, count), in pieces taken by whichever thread
    // is free; returns once all are done. Any split gives the same result.
    // A fault in any piece comes back from here once the rest are done.
    void Run(int count, const std::function<void(int, int)>& rows);
    RowRunner Runner() {
        return [this](int count, const std::function<void(int, int)>& rows) { Run(count, rows); };
    }

private:
    // Takes pieces of the current job until none are left.
    void TakePieces();
    void Help();  // a helper's loop

    static constexpr int kPiecesAThread = 4;

    std::vector<std::thread> helpers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<uint32_t> job_{0};  // raised for each job handed out
    std::atomic<int> next_{0};      // the next piece to take
    std::atomic<int> working_{0};   // helpers not yet done with the job
    int sleeping_ = 0;              // helpers waiting on wake_, under mutex_
    bool stopping_ = false;
    int count_ = 0, pieces_ = 0;
    const std::function<void(int, int)>* rows_ = nullptr;
    std::exception_ptr fault_;  // the first piece's fault, under mutex_
};

}  // namespace skarvel::video
