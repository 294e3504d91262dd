// Memory figures shared by the benchmarks that read whole subscriptions: resident size now, and the peak the
// measured code added, as counters beside the timings.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>

namespace tv::bench {

inline double resident_mb() {
  long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    long size = 0;
    if (std::fscanf(f, "%ld %ld", &size, &pages) != 2) pages = 0;
    std::fclose(f);
  }
  return static_cast<double>(pages) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

// peak_rss_mb is the process's high-water mark; peak_over_start_mb what the measured code added to the
// memory in use when the case started, and x_file that as a multiple of the file's size.
inline void report_memory(benchmark::State& state, std::size_t bytes, double start_mb) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const double peak = static_cast<double>(usage.ru_maxrss) / 1e3;
  state.counters["file_mb"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_rss_mb"] = peak;
  state.counters["peak_over_start_mb"] = peak - start_mb;
  state.counters["x_file"] = (peak - start_mb) / (static_cast<double>(bytes) / 1e6);
}

}  // namespace tv::bench
