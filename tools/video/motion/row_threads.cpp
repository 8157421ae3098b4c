#include "tools/video/motion/row_threads.h"

#include <algorithm>
#include <chrono>

namespace skarvel::video {

namespace {

// How long a helper looks for the next job before it sleeps: longer than the
// time stage's gaps between jobs within a frame, far shorter than the
// filter's turn between frames, when the cores are the planes'.
constexpr auto kStayAwake = std::chrono::microseconds(50);

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace

RowThreads::RowThreads(int threads) {
    for (int i = 1; i < threads; ++i) helpers_.emplace_back([this] { Help(); });
}

RowThreads::~RowThreads() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        job_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    for (std::thread& t : helpers_) t.join();
}

void RowThreads::TakePieces() {
    for (int p; (p = next_.fetch_add(1, std::memory_order_relaxed)) < pieces_;) {
        try {
            (*rows_)(int(int64_t(count_) * p / pieces_), int(int64_t(count_) * (p + 1) / pieces_));
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!fault_) fault_ = std::current_exception();
        }
    }
}

void RowThreads::Run(int count, const std::function<void(int, int)>& rows) {
    const int threads = std::min(Count(), count);
    if (threads <= 1) {
        if (count > 0) rows(0, count);
        return;
    }
    // A few pieces a thread, each taken by whichever thread is free: rows
    // differ in cost, and a helper that starts late is not waited for.
    count_ = count;
    pieces_ = std::min(count, kPiecesAThread * threads);
    rows_ = &rows;
    next_.store(0, std::memory_order_relaxed);
    working_.store(static_cast<int>(helpers_.size()), std::memory_order_relaxed);
    bool wake;
    {
        // Under the lock, so that a helper about to sleep sees the job.
        std::lock_guard<std::mutex> lock(mutex_);
        job_.fetch_add(1, std::memory_order_release);
        wake = sleeping_ > 0;
    }
    if (wake) wake_.notify_all();
    TakePieces();
    // The last pieces are short: wait for them awake, but give the core up
    // now and then where helpers outnumber the cores.
    for (int spins = 0; working_.load(std::memory_order_acquire) > 0; ++spins) {
        if ((spins & 255) == 255) {
            std::this_thread::yield();
        } else {
            Pause();
        }
    }
    rows_ = nullptr;
    if (fault_) {
        std::exception_ptr fault = fault_;
        fault_ = nullptr;
        std::rethrow_exception(fault);
    }
}

void RowThreads::Help() {
    uint32_t seen = 0;
    for (;;) {
        uint32_t job = job_.load(std::memory_order_acquire);
        const auto until = std::chrono::steady_clock::now() + kStayAwake;
        for (int spins = 0; job == seen; ++spins) {
            if ((spins & 63) == 63 && std::chrono::steady_clock::now() > until) break;
            Pause();
            job = job_.load(std::memory_order_acquire);
        }
        if (job == seen) {
            std::unique_lock<std::mutex> lock(mutex_);
            ++sleeping_;
            wake_.wait(lock, [&] { return job_.load(std::memory_order_acquire) != seen; });
            --sleeping_;
            job = job_.load(std::memory_order_acquire);
        }
        seen = job;
        if (stopping_) return;
        TakePieces();
        working_.fetch_sub(1, std::memory_order_acq_rel);
    }
}

}  // namespace skarvel::video
