// The job thread under the plane threads and the writer: order, one thread
// for every job, results and faults through the futures, nothing handed over
// lost at shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace skarvel::video
