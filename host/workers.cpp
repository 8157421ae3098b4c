// The worker threads: Win32 threads and events in the Windows modules, which
// import system DLLs only; the standard library's threads elsewhere.
#include "host/workers.h"

#include <algorithm>

#include "kernels/kernels.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace skarvel {

// How the host's thread rounds: x87 precision and rounding, and the SSE
// control register where there is one. Workers take it on for each range, so
// that a host that changed its own (as Direct3D does to single precision)
// gets the same frames on any number of threads.
struct FloatState {
    uint16_t x87;
    uint32_t sse;
};

struct WorkerThread {
    LinePoolBuffers pool;
    FloatState floatState;
    // The range of the current pass, written by the host's thread before it
    // wakes the worker and read by the worker after.
    PassDescription pass;
    FrameInfo* frame;
    int32_t first, end;
#ifdef _WIN32
    HANDLE thread, go, done;
    volatile LONG stop;
#else
    std::thread thread;
    uint32_t seen;  // the last pass generation this worker took up
#endif
};

int32_t RequestedThreads;

namespace {

WorkerThread Workers[kMaxWorkers];
int32_t Running;
bool SseControl;  // start-up found SSE, so MXCSR exists

FloatState ReadFloatState() {
    FloatState state{};
    asm volatile("fnstcw %0" : "=m"(state.x87));
    if (SseControl) state.sse = sse::ReadControl();
    return state;
}

void WriteFloatState(const FloatState& state) {
    asm volatile("fldcw %0" : : "m"(state.x87));
    if (SseControl) sse::WriteControl(state.sse);
}

void RunRange(WorkerThread* worker) {
    WriteFloatState(worker->floatState);
    DenoiseLines(worker->pass, worker->frame, worker->first, worker->end);
}

#ifdef _WIN32

// The editor's compiler keeps stacks on 4 bytes; the kernels' spills want more.
__attribute__((force_align_arg_pointer)) DWORD WINAPI WorkerMain(void* argument) {
    WorkerThread* worker = static_cast<WorkerThread*>(argument);
    sse::UseBroadcastBlock(worker->pool.broadcast);
    for (;;) {
        WaitForSingleObject(worker->go, INFINITE);
        if (worker->stop) return 0;
        RunRange(worker);
        SetEvent(worker->done);
    }
}

void CloseHandles(WorkerThread* worker) {
    for (HANDLE* h : {&worker->thread, &worker->go, &worker->done}) {
        if (*h != nullptr) CloseHandle(*h);
        *h = nullptr;
    }
}

bool SystemStart(WorkerThread* worker) {
    worker->stop = 0;
    worker->go = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    worker->done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (worker->go != nullptr && worker->done != nullptr)
        worker->thread = CreateThread(nullptr, 0, WorkerMain, worker, 0, nullptr);
    if (worker->thread == nullptr) {
        CloseHandles(worker);
        return false;
    }
    return true;
}

void StopAll() {
    for (int32_t w = 0; w < Running; ++w) {
        Workers[w].stop = 1;
        SetEvent(Workers[w].go);
    }
    for (int32_t w = 0; w < Running; ++w) {
        WaitForSingleObject(Workers[w].thread, INFINITE);
        CloseHandles(&Workers[w]);
    }
}

void Dispatch(int32_t count) {
    for (int32_t w = 0; w < count; ++w) SetEvent(Workers[w].go);
}

void AwaitAll(int32_t count) {
    HANDLE done[kMaxWorkers];
    for (int32_t w = 0; w < count; ++w) done[w] = Workers[w].done;
    WaitForMultipleObjects(static_cast<DWORD>(count), done, TRUE, INFINITE);
}

#else

// One lock and two conditions for the whole pool, taken once per pass and
// worker: never on the per-line path.
std::mutex PassLock;
std::condition_variable PassReady, PassDone;
uint32_t Generation;
int32_t Dispatched, Pending;
bool Stopping;

void WorkerMain(WorkerThread* worker) {
    sse::UseBroadcastBlock(worker->pool.broadcast);
    const int32_t index = static_cast<int32_t>(worker - Workers);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(PassLock);
            PassReady.wait(lock, [&] {
                return Stopping || (Generation != worker->seen && index < Dispatched);
            });
            if (Stopping) return;
            worker->seen = Generation;
        }
        RunRange(worker);
        std::lock_guard<std::mutex> lock(PassLock);
        if (--Pending == 0) PassDone.notify_one();
    }
}

bool SystemStart(WorkerThread* worker) {
    worker->seen = Generation;
    try {
        worker->thread = std::thread(WorkerMain, worker);
    } catch (...) {
        return false;
    }
    return true;
}

void StopAll() {
    {
        std::lock_guard<std::mutex> lock(PassLock);
        Stopping = true;
    }
    PassReady.notify_all();
    for (int32_t w = 0; w < Running; ++w) Workers[w].thread.join();
    Stopping = false;
}

void Dispatch(int32_t count) {
    {
        std::lock_guard<std::mutex> lock(PassLock);
        ++Generation;
        Dispatched = count;
        Pending = count;
    }
    PassReady.notify_all();
}

void AwaitAll(int32_t) {
    std::unique_lock<std::mutex> lock(PassLock);
    PassDone.wait(lock, [] { return Pending == 0; });
}

#endif

}  // namespace

ThreadStartFunction SystemThreadStart() {
    return SystemStart;
}
ThreadStartFunction StartThread = SystemStart;

LineBuffers BuffersOf(const LinePoolBuffers& pool) {
    return {{pool.shift0Line, pool.shift1Line, pool.shift2Line, pool.shift3Line},
            {pool.scratchLine, pool.partner1Line, pool.partner2Line, pool.partner3Line},
            pool.edgeMask,
            pool.columnBlock};
}

int32_t StartWorkers(int32_t count, int blocks, bool sseControl) {
    if (Running > 0) StopWorkers();
    SseControl = sseControl;
    count = std::min(count, kMaxWorkers);
    while (Running < count) {
        WorkerThread* worker = &Workers[Running];
        if (!ObtainPool(&worker->pool, blocks)) break;
        if (!StartThread(worker)) {
            ReleasePool(&worker->pool);
            break;
        }
        ++Running;
    }
    return Running;
}

void StopWorkers() {
    StopAll();
    for (int32_t w = 0; w < Running; ++w) ReleasePool(&Workers[w].pool);
    Running = 0;
}

int32_t WorkerCount() {
    return Running;
}

void RunPassOnThreads(const PassDescription& pass, FrameInfo* frame) {
    const int32_t lines = LinesOfPass(pass, frame);
    const int32_t grain = LineGrain(pass);
    const int32_t units = (lines + grain - 1) / grain;
    const int32_t threads = std::min(Running + 1, units);
    if (threads <= 1 || !LinesIndependent(pass)) {
        DenoiseLines(pass, frame, 0, lines);
        return;
    }
    // Range t covers units [t * units / threads, (t + 1) * units / threads):
    // the host's thread takes the first, worker w range w + 1.
    auto boundary = [&](int32_t t) {
        return static_cast<int32_t>(static_cast<int64_t>(t) * units / threads) * grain;
    };
    const FloatState floatState = ReadFloatState();
    for (int32_t w = 0; w < threads - 1; ++w) {
        WorkerThread& worker = Workers[w];
        worker.floatState = floatState;
        worker.pass = pass;
        worker.pass.buffers = BuffersOf(worker.pool);
        worker.frame = frame;
        worker.first = boundary(w + 1);
        worker.end = std::min(boundary(w + 2), lines);
    }
    Dispatch(threads - 1);
    DenoiseLines(pass, frame, 0, boundary(1));
    AwaitAll(threads - 1);
}

}  // namespace skarvel
