// Rows of blocks over a few threads: the count split into as many
// contiguous pieces as there are threads, the first on the calling thread.
#pragma once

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
        const int pieces = std::min(Count(), count);
        if (pieces <= 1) {
            if (count > 0) rows(0, count);
            return;
        }
        std::vector<std::future<void>> done;
        for (int i = 1; i < pieces; ++i) {
            const int first = count * i / pieces, end = count * (i + 1) / pieces;
            done.push_back(workers_[i - 1]->Post([&rows, first, end] { rows(first, end); }));
        }
        rows(0, count / pieces);
        for (std::future<void>& d : done) d.get();
    }
    RowRunner Runner() {
        return [this](int count, const std::function<void(int, int)>& rows) { Run(count, rows); };
    }

private:
    std::vector<std::unique_ptr<JobThread>> workers_;
};

}  // namespace skarvel::video
