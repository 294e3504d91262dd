// Two measures taken in turn in one run (so machine load falls on both alike), reported as min and median
// of each and their ratios; and peak memory of one run of a case in a fresh process, as a multiple of a size.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tv::bench {

struct Timing {
  double min_ms = 0;
  double median_ms = 0;
};

inline Timing summary(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples.front(), samples[samples.size() / 2]};
}

inline double time_ms(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Runs each once to warm up, then `rounds` times alternating; prints one line and returns the median ratio.
inline double compare(const char* title, int rounds, const std::function<void()>& measured,
                      const std::function<void()>& baseline) {
  measured();
  baseline();
  std::vector<double> a, b;
  for (int i = 0; i < rounds; ++i) {
    if (i % 2 == 0) {
      a.push_back(time_ms(measured));
      b.push_back(time_ms(baseline));
    } else {
      b.push_back(time_ms(baseline));
      a.push_back(time_ms(measured));
    }
  }
  const Timing ta = summary(a), tb = summary(b);
  std::printf("%s: measured min %.2f ms median %.2f ms | baseline min %.2f ms median %.2f ms | ratio min %.3fx median %.3fx (%d rounds)\n",
              title, ta.min_ms, ta.median_ms, tb.min_ms, tb.median_ms, ta.min_ms / tb.min_ms,
              ta.median_ms / tb.median_ms, rounds);
  std::fflush(stdout);
  return ta.median_ms / tb.median_ms;
}

inline double resident_bytes() {
  long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    long size = 0;
    if (std::fscanf(f, "%ld %ld", &size, &pages) != 2) pages = 0;
    std::fclose(f);
  }
  return static_cast<double>(pages) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// The peak the process reached above `start_bytes`, as a multiple of `size`: call at the end of a run that
// began at `start_bytes` in a process that did nothing larger before.
inline void print_peak(const char* title, double start_bytes, double size) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const double peak = static_cast<double>(usage.ru_maxrss) * 1024.0;
  std::printf("%s: peak %.1f MB over a start of %.1f MB = %.1f MB for a file of %.1f MB: %.2fx\n", title, peak / 1e6,
              start_bytes / 1e6, (peak - start_bytes) / 1e6, size / 1e6, (peak - start_bytes) / size);
  std::fflush(stdout);
}

// Runs this program again with `args` (one case per process, so one case's peak is not another's) and waits.
inline int run_self(const char* self, const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(self)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(self, argv.data());
    std::_Exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// A subscription of the shape real panels serve with `nodes` nodes, written by the generator next to the
// benchmarks.
inline void write_panel_subscription(int nodes, const std::filesystem::path& out) {
  const std::filesystem::path script = std::filesystem::path(TV_BENCH_SOURCE_DIR) / "gen_subscription.py";
  const std::string command =
      "python3 '" + script.string() + "' " + std::to_string(nodes) + " '" + out.string() + "' panel";
  if (std::system(command.c_str()) != 0) std::abort();
}

}  // namespace tv::bench
