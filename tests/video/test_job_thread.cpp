// The tool's threads: the job thread under the plane threads and the writer
// (order, one thread for every job, results and faults through the futures,
// nothing handed over lost at shutdown), and the row threads of the time
// stage (every row once, job after job, awake or woken; faults back).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tools/video/motion/row_threads.h"
#include "tools/video/pipeline/job_thread.h"

namespace skarvel::video {
namespace {

TEST(JobThread, RunsJobsInOrderOnOneThreadOfItsOwn) {
    JobThread worker;
    std::vector<int> order;  // written by the worker alone
    std::vector<std::future<std::thread::id>> ran;
    for (int i = 0; i < 50; ++i) {
        ran.push_back(worker.Post([&order, i] {
            order.push_back(i);
            return std::this_thread::get_id();
        }));
    }
    const std::thread::id first = ran.front().get();
    EXPECT_NE(first, std::this_thread::get_id());
    for (size_t i = 1; i < ran.size(); ++i) EXPECT_EQ(ran[i].get(), first) << i;
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
}

TEST(JobThread, ResultsAndFaultsComeBackThroughTheFutures) {
    JobThread worker;
    std::future<int> value = worker.Post([] { return 42; });
    std::future<void> fault = worker.Post([] { throw std::runtime_error("disk full"); });
    std::future<int> after = worker.Post([] { return 7; });
    EXPECT_EQ(value.get(), 42);
    EXPECT_THROW(fault.get(), std::runtime_error);
    // A job that throws leaves the thread working.
    EXPECT_EQ(after.get(), 7);
}

TEST(JobThread, ShutdownRunsWhatWasHandedOver) {
    std::atomic<int> done{0};
    {
        JobThread worker;
        // The first job holds the thread, so the rest are still queued when
        // the worker goes.
        worker.Post([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
        for (int i = 0; i < 10; ++i) worker.Post([&done] { ++done; });
    }
    EXPECT_EQ(done.load(), 10);
}

// Jobs in quick succession (helpers still awake) and after pauses (helpers
// asleep), of every size against the threads: each row exactly once, and
// every job done when Run returns.
TEST(RowThreads, EachRowOnceJobAfterJob) {
    for (int threads : {1, 2, 3, 7}) {
        RowThreads rows(threads);
        EXPECT_EQ(rows.Count(), threads);
        for (int job = 0; job < 300; ++job) {
            const int count = job % 37;
            std::vector<std::atomic<int>> seen(size_t(count) + 1);
            rows.Run(count, [&seen, count](int first, int end) {
                ASSERT_LE(0, first);
                ASSERT_LE(first, end);
                ASSERT_LE(end, count);
                for (int r = first; r < end; ++r) ++seen[size_t(r)];
            });
            for (int r = 0; r < count; ++r) ASSERT_EQ(seen[size_t(r)].load(), 1) << count;
            if (job % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }
}

TEST(RowThreads, AFaultComesBackOnceTheOtherRowsAreDone) {
    RowThreads rows(3);
    std::atomic<int> done{0};
    EXPECT_THROW(rows.Run(24,
                          [&done](int first, int end) {
                              if (first <= 5 && 5 < end) throw std::runtime_error("no memory");
                              done += end - first;
                          }),
                 std::runtime_error);
    // Every piece without row 5 ran before Run came back, and the threads still work.
    EXPECT_GE(done.load(), 24 - 6);
    const int before = done.load();
    rows.Run(10, [&done](int first, int end) { done += end - first; });
    EXPECT_EQ(done.load(), before + 10);
}

}  // namespace
}  // namespace skarvel::video
