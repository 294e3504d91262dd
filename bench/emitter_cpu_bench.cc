// CPU time of the client while the traffic and status streams poll a stand-in core at their default
// interval (1 s): 60 s by default (TV_BENCH_SECONDS changes it), reported as a share of one core.
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "app/app_handle.h"
#include "core/controller_records.h"
#include "events/status_emitter.h"
#include "events/traffic_emitter.h"
#include "standin_core.h"
#include "utils/json_reader.h"

namespace {

// Counts events and drops them, as a hidden page would.
class CountingApp final : public tv::app::AppHandle {
 public:
  void emit(std::string_view, const tv::app::EventJson&) override { ++events; }
  void show_main_window() override {}
  void hide_main_window() override {}
  void focus_main_window() override {}
  bool main_window_visible() const override { return false; }
  void request_exit(int) override {}
  // Atomic because the benchmark thread sleeps while the streams run, so emit is called from other
  // threads than the one that reads the count.
  std::atomic<int> events{0};
};

// User plus system time of all threads in this process, so the streams' work counts even while the
// caller sleeps; child processes are left out. 2 s and 500,000 us read as 2.5.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_EmittersIdleCpu(benchmark::State& state) {
  const char* configured = std::getenv("TV_BENCH_SECONDS");
  // atoi turns text that is no number into 0, which leaves just the start and stop of the streams
  // in the measured span.
  const int seconds = configured != nullptr ? std::atoi(configured) : 60;
  // Built ahead of the loop, so its start-up stays out of the figures, and destroyed only after
  // both streams have been told to stop.
  tv::bench::StandinCore core(
      "mode: rule\nx-test-connections:\n  - {id: c1, upload: 10, download: 20, rule: MATCH, chains: [DIRECT], "
      "metadata: {network: tcp, type: HTTP, sourceIP: 127.0.0.1, destinationIP: 127.0.0.1, sourcePort: \"1\", "
      "destinationPort: \"2\"}}\n");
  auto app = std::make_shared<CountingApp>();
  for (auto _ : state) {
    tv::events::configure_traffic_api(core.base_url(), std::nullopt, 1000);
    tv::events::configure_status_api(core.base_url(), std::nullopt, 1000);
    // The CPU clock is read before the wall clock here and after it at the end, so the CPU span
    // encloses the wall span and work at the edges is counted, not lost.
    const double cpu_before = cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    tv::events::traffic_emitter().start(app);
    tv::events::status_emitter().start(app);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    tv::events::traffic_emitter().stop();
    tv::events::status_emitter().stop();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    // 0.3 s of CPU over 60 s of wall time gives 0.5; several busy threads together can pass 100.
    state.counters["cpu_percent_of_one_core"] = 100.0 * (cpu_seconds() - cpu_before) / wall;
    state.counters["events"] = app->events.load();
  }
}
// One iteration, as each lasts the full sleep; real time, as a sleeping thread's own CPU time says
// little about the run.
BENCHMARK(BM_EmittersIdleCpu)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// One /connections reply of state.range(0) connections, read as the streams read it (the summary: totals and
// count) against reading every record into the full reply.
std::string connections_reply(std::int64_t count) {
  std::string out = R"({"downloadTotal":123456789,"uploadTotal":98765,"connections":[)";
  for (std::int64_t i = 0; i < count; ++i) {
    if (i > 0) out += ",";
    // Counting up from a 12-digit number keeps the ids distinct and equally long: record 999 ends
    // in 100000000999.
    out += R"({"id":"0f8e2c1a-6b1d-4c3e-9a7f-)" + std::to_string(100000000000 + i) +
           R"(","metadata":{"network":"tcp","type":"HTTP","sourceIP":"127.0.0.1","destinationIP":"10.1.2.3",)"
           R"("sourcePort":"51234","destinationPort":"443","host":"api.example.test","dnsMode":"normal",)"
           R"("processPath":"/usr/bin/browser","process":"browser","specialProxy":""},"upload":12345,)"
           R"("download":67890,"start":"2025-01-01T00:00:00.000000000Z","chains":["node-1","Proxy"],)"
           R"("rule":"DomainSuffix","rulePayload":"example.test"})";
  }
  return out + R"(],"memory":52428800})";
}

// The text is built once outside the timed loop, so the two instantiations differ only in the type
// read into.
template <class Reply>
void BM_ReadConnectionsReply(benchmark::State& state) {
  const auto text = connections_reply(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(tv::json::read_text<Reply>(text));
}
BENCHMARK(BM_ReadConnectionsReply<tv::core::ConnectionsResponse>)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadConnectionsReply<tv::core::ConnectionsSummary>)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
