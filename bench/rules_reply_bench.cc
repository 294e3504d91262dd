// The rule editor's get_rules on 20,000 rules, part by part: the controller's /rules as bytes, the same read
// into records (by the strict reader and by the plain-shape shortcut), and the whole command to the reply text.
#include <string>

#include <benchmark/benchmark.h>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/reply_text.h"
#include "commands/register.h"
#include "core/core_manager.h"
#include "core/rules_reply.h"
#include "private_home.h"
#include "utils/json_reader.h"
#include "standin_core.h"

namespace {

constexpr int kRules = 20'000;

// Every rule targets the one group, whose only member is a dummy node, so the text names nothing
// undefined. Rule 0 reads "DOMAIN-SUFFIX,site0.example,Proxy"; the closing MATCH brings the total
// to 20,001.
std::string config() {
  std::string text = "mode: rule\nproxies:\n"
                     "  - {name: n0, type: ss, server: 127.0.0.1, port: 1, cipher: x, password: x}\n"
                     "proxy-groups:\n  - {name: Proxy, type: select, proxies: [n0]}\nrules:\n";
  for (int i = 0; i < kRules; ++i) text += "  - DOMAIN-SUFFIX,site" + std::to_string(i) + ".example,Proxy\n";
  return text + "  - MATCH,Proxy\n";
}

// The local static starts the core on the first call and keeps it until the process exits, so all
// the benchmarks share one core. Each calls this before its timed loop, which keeps the start-up
// wait out of the figures.
tv::bench::StandinCore& core() {
  static tv::bench::StandinCore running(config());
  return running;
}

void BM_ControllerRulesBytes(benchmark::State& state) {
  const tv::core::CoreApi api(core().base_url(), std::nullopt);
  for (auto _ : state) {
    auto response = api.send(api.build_request("GET", "/rules"));
    // Returning here leaves the timed loop at once, so a failed request is reported as an error
    // and not as a fast run.
    if (!response) return state.SkipWithError(response.error().text().c_str());
    benchmark::DoNotOptimize(response->body.size());
  }
}
// Wall time is used because the core answers from another process, and this process's CPU time
// would not include that work.
BENCHMARK(BM_ControllerRulesBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ControllerRulesRecords(benchmark::State& state) {
  const tv::core::CoreApi api(core().base_url(), std::nullopt);
  for (auto _ : state) {
    auto rules = api.fetch_rules();
    if (!rules) return state.SkipWithError(rules.error().text().c_str());
    benchmark::DoNotOptimize(rules->size());
  }
}
BENCHMARK(BM_ControllerRulesRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

// The controller's reply read into records from memory: the reader's own share of the above.
void BM_RulesRecordsFromText(benchmark::State& state) {
  // One request made before the loop supplies the body, so HTTP and the core's own work stay out
  // of the timing and each pass reads the same bytes.
  const tv::core::CoreApi api(core().base_url(), std::nullopt);
  auto response = api.send(api.build_request("GET", "/rules"));
  if (!response) return state.SkipWithError(response.error().text().c_str());
  for (auto _ : state) {
    auto rules = tv::json::read_text<tv::core::RulesResponse>(response->body);
    if (!rules) return state.SkipWithError(rules.error().c_str());
    benchmark::DoNotOptimize(rules->rules.size());
  }
  state.counters["body_bytes"] = static_cast<double>(response->body.size());
}
BENCHMARK(BM_RulesRecordsFromText)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same read through the shortcut for the plain shape a core writes, which fetch_rules takes first.
void BM_PlainRulesFromText(benchmark::State& state) {
  const tv::core::CoreApi api(core().base_url(), std::nullopt);
  auto response = api.send(api.build_request("GET", "/rules"));
  if (!response) return state.SkipWithError(response.error().text().c_str());
  for (auto _ : state) {
    // A body the shortcut declines ends the benchmark with an error; falling back to the strict
    // reader would mix two readers in one figure.
    auto rules = tv::core::read_plain_rules(response->body);
    if (!rules) return state.SkipWithError("not the plain shape");
    benchmark::DoNotOptimize(rules->size());
  }
}
BENCHMARK(BM_PlainRulesFromText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetRulesReplyText(benchmark::State& state) {
  // The command is called with an empty argument object, so the controller's address has to be in
  // the shared core manager before the loop starts.
  tv::core::core_manager().set_api(core().base_url(), std::nullopt);
  tv::app::AppState app_state;
  tv::app::Dispatcher dispatcher{app_state};
  tv::commands::register_all(dispatcher);
  auto app = std::make_shared<tv::bench::QuietApp>();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto reply = dispatcher.call_sync("get_rules", tv::app::Json::object(), app);
    if (!reply.ok()) return state.SkipWithError(reply.error().c_str());
    // Turning the reply into text is part of the timed work. The size kept is that of the last
    // reply, reported once after the loop.
    bytes = tv::app::json_text_of(reply.value()).size();
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetRulesReplyText)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
