#pragma once
// Times a path and its anchor in one loop, alternating, on the calling thread's CPU clock: load
// on a shared machine then moves both alike, and the ratio between them holds still where the
// absolute times wander. Reports the mean of each per call (milliseconds) and their ratio as
// counters; the benchmark's own time is the pair's.
//
// Only the calling thread's time counts: work that a library hands to its own threads (OpenCV's
// parallel loops) goes unseen, so a benchmark on OpenCV calls cv::setNumThreads(0) first.
// `calls` runs each side that many times between two readings of the clock, for paths of a few
// microseconds, where the reading itself (a system call) would otherwise weigh.

#include <benchmark/benchmark.h>
#include <time.h>

#include <utility>

namespace kyrel::bench {

inline double threadCpuMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

template <class Path, class Anchor>
void timePathAndAnchor(benchmark::State& state, Path&& path, Anchor&& anchor, int calls = 1) {
    double pathMs = 0;
    double anchorMs = 0;
    for (auto _ : state) {
        const double t0 = threadCpuMilliseconds();
        for (int i = 0; i < calls; ++i) path();
        const double t1 = threadCpuMilliseconds();
        for (int i = 0; i < calls; ++i) anchor();
        const double t2 = threadCpuMilliseconds();
        pathMs += t1 - t0;
        anchorMs += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations()) * calls;
    if (n == 0) return;
    state.counters["path_ms"] = pathMs / n;
    state.counters["anchor_ms"] = anchorMs / n;
    state.counters["ratio"] = anchorMs > 0 ? pathMs / anchorMs : 0;
}

}  // namespace kyrel::bench
