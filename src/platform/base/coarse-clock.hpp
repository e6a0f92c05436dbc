#pragma once

#include <time.h>

#include <chrono>

// CoarseNow reads the wall clock as the kernel set it at its last tick: at
// most a few milliseconds behind, for a fraction of what a precise reading
// costs. It serves times that go out in whole seconds (Date, Age), read
// once or twice for every answer.
inline std::chrono::system_clock::time_point CoarseNow() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    using namespace std::chrono;
    return system_clock::time_point(
        duration_cast<system_clock::duration>(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)));
}
