#!/usr/bin/env bash
# ThreadSanitizer (clang) over what runs on more than one thread: the frames
# of every thread count, start-up and shutdown with workers, the stand-in
# host's threaded frames and the video tool, whose planes, writer and time stage run on
# threads of their own beside the modules' workers. Any report fails the run.
source "$(dirname "$0")/common.sh"
ensure_packages "${BASE_PACKAGES[@]}" ffmpeg clang-14 libclang-rt-14-dev

SANITIZE="-fsanitize=thread"
# The modules leave the runtime's symbols to the program that loads them.
configure_and_build "$ROOT/build-tsan" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_CXX_FLAGS="$SANITIZE" \
    -DCMAKE_EXE_LINKER_FLAGS="$SANITIZE" \
    -DSKARVEL_MODULES_FULLY_LINKED=OFF \
    -DSKARVEL_BUILD_BENCH=OFF

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
cd "$ROOT/build-tsan"
echo "== ThreadSanitizer"
ctest --output-on-failure -j "$JOBS" \
    -R 'ThreadedFrames|StartUp\.|host_cli|video_cli\.(RoundTrip|Denoising|Auto|Time)|KernelSetFrames|JobThread|RowThreads|Pipeline\.|MotionSearch\.|TimeStage\.|auf2\.Auf2Concurrency'
