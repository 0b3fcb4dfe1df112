#pragma once
// One unit for every benchmark program: nanoseconds per sample per output channel, in the
// counter "ns_per_sample_channel" (effects whose output has another channel count than their
// input are counted per output channel). The counter is a plain number of nanoseconds of the
// benchmark thread's CPU time (the library's rate counters would show as seconds).
#include <time.h>

#include <benchmark/benchmark.h>

namespace zelbench {

// Started just before a benchmark's timed loop; NsPer gives the thread CPU time since then
// divided by a count (the output samples, frames times output channels, of the whole loop).
class LoopTimer {
public:
    LoopTimer() : start_(Now()) {}
    benchmark::Counter NsPer(double count) const { return benchmark::Counter(count > 0 ? (Now() - start_) / count : 0.0); }

private:
    static double Now()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
    }
    double start_;
};

}  // namespace zelbench
