// Rows of blocks over a few threads, the calling one among them: the count
// split into contiguous pieces, a few for each thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include "tools/video/motion/motion_search.h"
#include "tools/video/pipeline/job_thread.h"

namespace skarvel::video {

class RowThreads {
public:
    explicit RowThreads(int threads) {
        for (int i = 1; i < threads; ++i) workers_.push_back(std::make_unique<JobThread>());
    }
    int Count() const { return static_cast<int>(workers_.size()) + 1; }

    void Run(int count, const std::function<void(int, int)>& rows) {
        const int threads = std::min(Count(), count);
        if (threads <= 1) {
            if (count > 0) rows(0, count);
            return;
        }
        // A few pieces a thread, each taken by whichever thread is free: rows
        // differ in cost, and a thread's start or a page fault is no longer
        // waited for at the end. Any split gives the same result.
        const int pieces = std::min(count, kPiecesAThread * threads);
        std::atomic<int> next{0};
        auto work = [&rows, &next, count, pieces] {
            for (int p; (p = next.fetch_add(1)) < pieces;) {
                rows(int(int64_t(count) * p / pieces), int(int64_t(count) * (p + 1) / pieces));
            }
        };
        std::vector<std::future<void>> done;
        for (int i = 1; i < threads; ++i) done.push_back(workers_[i - 1]->Post(work));
        work();
        for (std::future<void>& d : done) d.get();
    }
    RowRunner Runner() {
        return [this](int count, const std::function<void(int, int)>& rows) { Run(count, rows); };
    }

private:
    static constexpr int kPiecesAThread = 4;
    std::vector<std::unique_ptr<JobThread>> workers_;
};

}  // namespace skarvel::video
