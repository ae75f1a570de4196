#pragma once
// CPU time of the software rasteriser's threads, for GPU benchmarks that wait for their frames on
// the main thread: the process's CPU time less the calling thread's. Steadier than wall time on a
// shared machine.
#include <sys/resource.h>

namespace bench_support {

inline double cpu_seconds(const rusage& r) {
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

inline double raster_seconds() {
    rusage all{};
    rusage self{};
    getrusage(RUSAGE_SELF, &all);
    getrusage(RUSAGE_THREAD, &self);
    return cpu_seconds(all) - cpu_seconds(self);
}

}  // namespace bench_support
