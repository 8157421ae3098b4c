// The module's worker threads: each owns a line pool from start-up to
// shutdown and runs a range of a pass's lines when the host's thread hands it
// one inside ProcessFrame. Between passes the workers wait, using no
// processor time.
#pragma once

#include <cstdint>

#include "engine/denoise_pass.h"
#include "host/module_state.h"
#include "host/processors.h"

namespace skarvel {

// The host's thread and the workers together; the events of one pass fit one
// wait on Windows (64 handles).
constexpr int32_t kMaxThreads = 64;
constexpr int32_t kMaxWorkers = kMaxThreads - 1;

// Threads the next start-up runs with, the host's included; 0 means one per
// logical processor. Set through the module's optional export.
extern int32_t RequestedThreads;

// Starts up to count workers, each with a line pool of the given blocks;
// where a thread or a buffer cannot be had it stops there and keeps the
// workers it has. Returns the number started. sseControl: the processor and
// its OS run SSE, so the workers take on the host thread's MXCSR too.
int32_t StartWorkers(int32_t count, int blocks, bool sseControl);
// Stops and joins every worker and frees its buffers.
void StopWorkers();
int32_t WorkerCount();

// Runs the pass over the frame: the lines shared in contiguous ranges among
// the host's thread (with the host's buffers in the description) and the
// workers (with their own, rounding as the host's thread does), returning
// when every range is done. Serial where the lines of the pass depend on each
// other.
void RunPassOnThreads(const PassDescription& pass, FrameInfo* frame);

// The buffers of a pool as the line engine takes them.
LineBuffers BuffersOf(const LinePoolBuffers& pool);

// Starting a thread, behind a layer that tests can replace to make it fail.
struct WorkerThread;
using ThreadStartFunction = bool (*)(WorkerThread* worker);
extern ThreadStartFunction StartThread;
ThreadStartFunction SystemThreadStart();

}  // namespace skarvel
