// Start-up and shutdown through a recording heap: sizes, order, alignment,
// and what an allocation failure leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/workers.h"
#include "tests/plugin_fixture.h"

namespace skarvel {
namespace {

using testing::NoisyFrame;
using testing::PluginFixture;

// Sizes are logged in request order, failed requests included, while `allocated` and `freed` hold
// only addresses actually handed out and given back, so comparing the two vectors checks release
// order as well as release.
struct HeapRecord {
    std::vector<size_t> sizes;
    std::vector<void*> allocated, freed;
    int failAt = -1;  // index of the allocation that returns null
};
HeapRecord record;

// The index is taken before logging, so `failAt` = 0 fails the very first request; a failed
// request still grows `sizes`.
void* RecordingAllocate(size_t bytes) {
    const int index = static_cast<int>(record.sizes.size());
    record.sizes.push_back(bytes);
    if (index == record.failAt) return nullptr;
    // Deliberately misaligned by 4 so that the rounding up is exercised.
    char* block = static_cast<char*>(std::malloc(bytes + 4)) + 4;
    record.allocated.push_back(block);
    return block;
}
void RecordingFree(void* block) {
    record.freed.push_back(block);
    // Steps back the 4-byte offset to reach the address malloc returned, so only blocks from
    // RecordingAllocate may come here.
    std::free(static_cast<char*>(block) - 4);
}

class StartUp : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test starts with an empty log and the recording heap installed; TearDown puts back
        // the system heap and thread start, which tests below replace.
        record = HeapRecord{};
        Heap = {RecordingAllocate, RecordingFree};
        // The host's pool alone unless a test asks for workers.
        savedThreads_ = RequestedThreads;
        RequestedThreads = 1;
    }
    void TearDown() override {
        Heap = SystemHeap();
        StartThread = SystemThreadStart();
        RequestedThreads = savedThreads_;
    }

private:
    int32_t savedThreads_ = 0;
};

// Line blocks take indices 0 to kBlockColumns - 1, and the column block sits at index
// kBlockColumns.
constexpr size_t kLineBlocks = kBlockColumns;  // the line blocks come first

size_t ExpectedBlocks() {
    // With CpuKind 2 the pool gets one more block at index kBlockBroadcast, giving kBlockCount in
    // all; otherwise it stops before that index.
    return CpuKind == 2 ? kBlockCount : kBlockBroadcast;
}

TEST_F(StartUp, AllocatesTheLineBuffersInOrderAlignedAndFreesThemInOrder) {
    PluginFixture f;
    ASSERT_EQ(InitFilter(&f.instance), 1);
    ASSERT_EQ(record.sizes.size(), ExpectedBlocks());
    // The 63 spare bytes let the start-up round any address up to a multiple of 64 and still fit
    // 4096 floats.
    for (size_t i = 0; i < kLineBlocks; ++i) EXPECT_EQ(record.sizes[i], 4096 * sizeof(float) + 63);
    EXPECT_EQ(record.sizes[kBlockColumns], kColumnBlock * kMaxLineLength * sizeof(int16_t) + 63);
    if (CpuKind == 2) {
        EXPECT_EQ(record.sizes[kBlockBroadcast], 31u);
    }
    const uintptr_t columns = reinterpret_cast<uintptr_t>(LinePool.columnBlock);
    EXPECT_EQ(columns % 64, 0u);
    EXPECT_GE(columns, reinterpret_cast<uintptr_t>(record.allocated[kBlockColumns]));

    float* const working[] = {LinePool.scratchLine,  LinePool.shift0Line,   LinePool.shift1Line,
                              LinePool.shift2Line,   LinePool.shift3Line,   LinePool.edgeMask,
                              LinePool.partner1Line, LinePool.partner2Line, LinePool.partner3Line};
    static_assert(sizeof working / sizeof working[0] == kLineBlocks, "every line block");
    for (size_t i = 0; i < kLineBlocks; ++i) {
        const uintptr_t w = reinterpret_cast<uintptr_t>(working[i]);
        const uintptr_t a = reinterpret_cast<uintptr_t>(record.allocated[i]);
        EXPECT_EQ(w % 64, 0u) << "a cache line and a 16-lane vector";
        EXPECT_GE(w, a);
        // The rounded pointer plus a full line must stay within kLineBlockBytes of the address the
        // heap returned.
        EXPECT_LE(w + kMaxLineLength * sizeof(float), a + kLineBlockBytes)
            << "working area inside the allocation";
    }
    ExitFilter(&f.instance);
    EXPECT_EQ(record.freed, record.allocated) << "freed by allocation address, in order";
    EXPECT_FALSE(LinePool.ready);
}

TEST_F(StartUp, AlignedAllocationIsUsedUnchanged) {
    // An address already on 64 bytes stays as it is. (No std::aligned_alloc:
    // the Windows C runtime lacks it.) The block's own address sits just before it.
    Heap = {[](size_t bytes) -> void* {
                void* raw = std::malloc(bytes + 128);
                // Rounding raw + 71 down to 64 lands between raw + 8 and raw + 71, leaving room
                // for the stored pointer. For example, raw 0x1000 gives 0x1047 & ~63 = 0x1040. The
                // extra 128 bytes cover the block past that point.
                void** aligned = reinterpret_cast<void**>((reinterpret_cast<uintptr_t>(raw) + 71) &
                                                          ~uintptr_t{63});
                aligned[-1] = raw;
                return aligned;
            },
            [](void* p) { std::free(static_cast<void**>(p)[-1]); }};
    PluginFixture f;
    f.Start();
    // An address already aligned must be kept, not moved up by 64.
    EXPECT_EQ(static_cast<void*>(LinePool.shift0Line), LinePool.allocation[kBlockShift0]);
}

TEST_F(StartUp, AFailedAllocationReleasesEverythingAndFramesStayUnchanged) {
    // Fails each allocation of the host's pool in turn.
    for (int failAt = 0; failAt < static_cast<int>(ExpectedBlocks()); ++failAt) {
        record = HeapRecord{};
        record.failAt = failAt;
        PluginFixture f;
        EXPECT_EQ(InitFilter(&f.instance), 0) << "start-up reports the failure";
        EXPECT_EQ(record.freed, record.allocated) << "what was obtained is released";
        // No request is made after the one that fails.
        EXPECT_EQ(record.sizes.size(), static_cast<size_t>(failAt + 1)) << "stops at the failure";
        f.Update();
        std::vector<YcPixel> frame = NoisyFrame(64, 48, 64, 9);
        const std::vector<YcPixel> before = frame;
        EXPECT_EQ(f.Process(frame, 64, 48), 1);
        // After a failed start-up, Process still reports success and leaves the frame byte for
        // byte as it was.
        EXPECT_EQ(0, std::memcmp(before.data(), frame.data(), frame.size() * sizeof(YcPixel)));
    }
}

TEST_F(StartUp, SecondStartUpDoesNotLeakTheFirstPool) {
    PluginFixture f;
    InitFilter(&f.instance);
    // The second start-up runs on a live pool; equal counts after one shutdown mean the first pool
    // did not outlive it.
    InitFilter(&f.instance);
    ExitFilter(&f.instance);
    EXPECT_EQ(record.freed.size(), record.allocated.size());
}

TEST_F(StartUp, StartsOneWorkerPerLogicalProcessorBesideTheHostsThreadUnlessTold) {
    const struct {
        int32_t requested;
        int32_t workers;
    } cases[] = {
        {0, std::min(LogicalProcessors(), kMaxThreads) - 1},
        {1, 0},
        {2, 1},
        {7, 6},
        {1000, kMaxWorkers},
    };
    for (const auto& c : cases) {
        record = HeapRecord{};
        RequestedThreads = c.requested;
        PluginFixture f;
        ASSERT_EQ(InitFilter(&f.instance), 1);
        EXPECT_EQ(WorkerCount(), c.workers) << c.requested;
        // Each worker has a pool of its own, as large as the host's.
        EXPECT_EQ(record.sizes.size(), ExpectedBlocks() * (c.workers + 1)) << c.requested;
        ExitFilter(&f.instance);
        EXPECT_EQ(WorkerCount(), 0);
        EXPECT_EQ(record.freed.size(), record.allocated.size()) << c.requested;
    }
}

// A frame from the host's thread alone, for the comparisons below.
std::vector<YcPixel> SingleThreadFrame(const std::vector<YcPixel>& source, int32_t w, int32_t h) {
    // Uses the system heap so that this frame leaves no trace in `record`; both settings are put
    // back for the caller.
    const HeapLayer heap = Heap;
    const int32_t requested = RequestedThreads;
    Heap = SystemHeap();
    RequestedThreads = 1;
    std::vector<YcPixel> frame = source;
    {
        // The inner scope ends the fixture while the system heap is still installed, so its blocks
        // are freed by the heap that gave them.
        PluginFixture f;
        f.tracks[0] = 2;
        f.Start();
        f.Process(frame, w, h);
    }
    Heap = heap;
    RequestedThreads = requested;
    return frame;
}

bool SameFrame(const std::vector<YcPixel>& a, const std::vector<YcPixel>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(YcPixel)) == 0;
}

int startsLeft;
bool FailingThreadStart(WorkerThread* worker) {
    // Each call uses up one start; once `startsLeft` reaches 0 the system start is never reached
    // and the call fails.
    return startsLeft-- > 0 && SystemThreadStart()(worker);
}

// Where a worker's buffers or its thread cannot be had, start-up keeps the
// workers it has, frees the rest, and the frames are the same.
TEST_F(StartUp, FailuresPartWayGiveFewerWorkersAndTheSameFrames) {
    const std::vector<YcPixel> source = NoisyFrame(200, 130, 200, 4);
    const std::vector<YcPixel> expected = SingleThreadFrame(source, 200, 130);
    const int32_t blocks = static_cast<int32_t>(ExpectedBlocks());
    struct Case {
        int failAt;       // heap allocation that fails, -1 for none
        int threadsLeft;  // thread starts that succeed
        int32_t workers;
    };
    std::vector<Case> cases;
    // The first `blocks` allocations form the host's pool, so each of these failures lands in a
    // worker's pool. With 10 blocks and b = 13, allocation 23 fails inside the second worker's
    // pool, and one worker remains.
    for (int b = 0; b < 3 * blocks; ++b) cases.push_back({blocks + b, 3, b / blocks});
    // No allocation fails; t successful thread starts should leave exactly t of the three
    // requested workers.
    for (int t = 0; t <= 3; ++t) cases.push_back({-1, t, t});
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "allocation " << c.failAt << " fails, "
                                          << c.threadsLeft << " threads start");
        record = HeapRecord{};
        record.failAt = c.failAt;
        startsLeft = c.threadsLeft;
        StartThread = FailingThreadStart;
        RequestedThreads = 4;
        {
            PluginFixture f;
            f.tracks[0] = 2;
            // Start-up reports success even when workers are lost.
            ASSERT_EQ(f.Start(), 1) << "the host's thread still runs every frame";
            EXPECT_EQ(WorkerCount(), c.workers);
            std::vector<YcPixel> frame = source;
            EXPECT_EQ(f.Process(frame, 200, 130), 1);
            EXPECT_TRUE(SameFrame(frame, expected));
        }
        // Leaving the scope ends the fixture, which must stop every worker.
        EXPECT_EQ(WorkerCount(), 0);
        std::vector<void*> freed = record.freed, allocated = record.allocated;
        // After a failure part way, the release order is not fixed, so only the sets of addresses
        // are compared.
        std::sort(freed.begin(), freed.end());
        std::sort(allocated.begin(), allocated.end());
        EXPECT_EQ(freed, allocated) << "everything obtained is freed";
    }
}

}  // namespace
}  // namespace skarvel
