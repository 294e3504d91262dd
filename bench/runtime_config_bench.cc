// runtime.yaml generation for generated subscriptions of 1,000 / 10,000 / 50,000 nodes, against libyaml alone
// parsing and re-emitting the same text. Peak memory: run one size per process and read peak_rss_mb.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <yaml.h>

#include "config/runtime_config.h"
#include "utils/files.h"

namespace {

namespace fs = std::filesystem;

fs::path bench_dir() {
  static const fs::path dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    fs::path d = fs::path(tmp ? tmp : "/tmp") / ("tv-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// The subscription text with `nodes` nodes, made once by the generator script next to this file.
const std::string& subscription(int nodes) {
  static std::map<int, std::string> cache;
  auto found = cache.find(nodes);
  if (found != cache.end()) return found->second;
  const fs::path script = fs::path(__FILE__).parent_path() / "gen_subscription.py";
  const fs::path out = bench_dir() / ("sub" + std::to_string(nodes) + ".yaml");
  const std::string command = "python3 '" + script.string() + "' " + std::to_string(nodes) + " '" + out.string() + "'";
  if (std::system(command.c_str()) != 0) std::abort();
  return cache.emplace(nodes, tv::read_file(out).value()).first->second;
}

void report(benchmark::State& state, std::size_t bytes) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["file_mb"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1e3;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Read sub.yaml, build runtime.yaml, write it atomically: what generate_runtime_config does per run.
void BM_RuntimeConfigGeneration(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  const std::string& text = subscription(nodes);
  const fs::path in = bench_dir() / ("sub" + std::to_string(nodes) + ".yaml");
  const fs::path out = bench_dir() / "runtime.yaml";
  tv::config::CustomRules rules{{"DOMAIN,intranet.corp,DIRECT"}, {"DOMAIN-KEYWORD,tracker,REJECT"}, {"site1."}};
  const tv::config::UserSettings settings = tv::config::default_user_settings();
  for (auto _ : state) {
    auto sub = tv::read_file(in);
    auto runtime = tv::config::build_runtime_config(*sub, settings, rules, "bench-secret");
    if (!runtime.ok()) state.SkipWithError(runtime.error().c_str());
    if (!tv::write_file_atomic(out, *runtime, 0600).ok()) state.SkipWithError("write failed");
  }
  report(state, text.size());
}

int append_output(void* data, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(data)->append(reinterpret_cast<char*>(buffer), size);
  return 1;
}

// libyaml alone: every event of the document parsed and handed straight to its emitter.
void BM_LibyamlParseEmitBaseline(benchmark::State& state) {
  const std::string& text = subscription(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    yaml_parser_t parser;
    yaml_emitter_t emitter;
    std::string out;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    yaml_emitter_initialize(&emitter);
    yaml_emitter_set_output(&emitter, append_output, &out);
    yaml_emitter_set_unicode(&emitter, 1);
    yaml_emitter_set_width(&emitter, -1);
    for (bool done = false; !done;) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser, &event)) {
        state.SkipWithError("parse failed");
        break;
      }
      done = event.type == YAML_STREAM_END_EVENT;
      if (!yaml_emitter_emit(&emitter, &event)) {  // takes the event
        state.SkipWithError("emit failed");
        break;
      }
    }
    yaml_emitter_delete(&emitter);
    yaml_parser_delete(&parser);
    benchmark::DoNotOptimize(out.data());
  }
  report(state, text.size());
}

BENCHMARK(BM_RuntimeConfigGeneration)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibyamlParseEmitBaseline)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
