// Writes Y4M frames on a thread of its own, one frame behind the filter, so
// that writing frame N overlaps reading and filtering frame N + 1.
#pragma once

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "tools/video/y4m.h"

namespace skarvel::video {

class AsyncWriter {
public:
    explicit AsyncWriter(Writer* writer) : writer_(writer), thread_([this] { Run(); }) {}
    ~AsyncWriter() { Finish(); }

    // Hands *frame over for writing once the previous frame is written, and
    // gives back that frame's buffer in its place. False when an earlier
    // write failed (errno as that write left it); nothing more is written.
    bool Submit(Frame* frame) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !busy_; });
        if (failed_) {
            errno = error_;
            return false;
        }
        std::swap(pending_, *frame);
        busy_ = true;
        changed_.notify_all();
        return true;
    }

    // Waits for the last frame and stops the thread; false when any write failed.
    bool Finish() {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return !busy_; });
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
        if (failed_) errno = error_;
        return !failed_;
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return busy_ || stopping_; });
            if (!busy_) return;
            lock.unlock();
            const bool ok = writer_->WriteFrame(pending_);
            const int error = errno;
            lock.lock();
            if (!ok) {
                failed_ = true;
                error_ = error;
            }
            busy_ = false;
            changed_.notify_all();
        }
    }

    Writer* writer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Frame pending_;
    bool busy_ = false;
    bool stopping_ = false;
    bool failed_ = false;
    int error_ = 0;
    std::thread thread_;
};

}  // namespace skarvel::video
