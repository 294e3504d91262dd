// Two measures taken in turn in one run (so machine load falls on both alike), reported as min and median
// of each and their ratios; and peak memory of one run of a case in a fresh process, as a multiple of a size.
#pragma once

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

// Starts the process's high-water mark afresh at its present size, so what was built before the measured
// code (a subscription generated, handed to a stand-in) does not count; the resident size then.
inline double reset_peak() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
  return resident_bytes();
}

// The high-water mark of the resident size (VmHWM).
inline double peak_bytes() {
  double kb = 0;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::sscanf(line, "VmHWM: %lf kB", &kb) == 1) break;
    }
    std::fclose(f);
  }
  return kb * 1024.0;
}

// The peak the process reached above `start_bytes` (from reset_peak) as a multiple of `size`.
inline void print_peak(const char* title, double start_bytes, double size) {
  const double peak = peak_bytes();
  std::printf("%s: peak %.1f MB over a start of %.1f MB = %.1f MB for a file of %.1f MB: %.2fx\n", title, peak / 1e6,
              start_bytes / 1e6, (peak - start_bytes) / 1e6, size / 1e6, (peak - start_bytes) / size);
  std::fflush(stdout);
}

// Runs this program again `runs` times with `args` (one case per process, so one case's peak is not
// another's), each printing one print_peak line, and prints the min and median of their multiples.
inline void peak_runs(const char* self, const std::string& args, int runs) {
  std::vector<double> multiples;
  std::string title;
  for (int i = 0; i < runs; ++i) {
    std::FILE* child = ::popen(("'" + std::string(self) + "' " + args).c_str(), "r");
    if (child == nullptr) std::abort();
    char line[512];
    while (std::fgets(line, sizeof line, child) != nullptr) {
      const std::string text(line);
      const auto colon = text.find(": peak ");
      if (colon == std::string::npos) continue;
      title = text.substr(0, colon);
      const auto last = text.rfind(": ");
      multiples.push_back(std::atof(text.c_str() + last + 2));
      std::fputs(line, stdout);
    }
    if (::pclose(child) != 0) std::abort();
  }
  if (multiples.empty()) std::abort();
  std::sort(multiples.begin(), multiples.end());
  std::printf("%s: peak over start / file size: min %.2fx median %.2fx (%d runs)\n", title.c_str(), multiples.front(),
              multiples[multiples.size() / 2], runs);
  std::fflush(stdout);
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
