// Memory figures shared by the benchmarks that read whole subscriptions: the peak the measured code added to
// the memory in use when the case started, as counters beside the timings.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>

#include "ratio.h"

namespace tv::bench {

// Starts the process's high-water mark afresh (an earlier case's peak, or the text a case built, must not
// count) and answers the resident size then, in MB.
inline double reset_peak_mb() { return reset_peak() / 1e6; }

// peak_rss_mb is the high-water mark since reset_peak_mb (VmHWM, as /proc/PID/status shows it from outside);
// peak_over_start_mb what the measured code added to the memory in use when the case started, and x_file
// that as a multiple of the file's size.
inline void report_memory(benchmark::State& state, std::size_t bytes, double start_mb) {
  const double peak = peak_bytes() / 1e6;
  state.counters["file_mb"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_rss_mb"] = peak;
  state.counters["peak_over_start_mb"] = peak - start_mb;
  state.counters["x_file"] = (peak - start_mb) / (static_cast<double>(bytes) / 1e6);
}

}  // namespace tv::bench
