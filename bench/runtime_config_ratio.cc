// runtime.yaml as each core start makes it (generate_runtime_config: sub.yaml read, checked, rebuilt and written
// to its file, flushed and renamed) against libyaml alone doing the same file's round: read, every event parsed
// and emitted again, and the text written the same flushed and renamed way. Subscriptions of the shape real
// panels serve, 10,000 / 50,000 / 100,000 nodes, the two alternating, in a private home (private_home.h: under
// /dev/shm unless TV_BENCH_HOME_BASE names a folder on a disk).
// usage: runtime_config_ratio [ROUNDS] [NODES...]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/paths.h"
#include "config/runtime_config.h"
#include "libyaml_baseline.h"
#include "private_home.h"
#include "ratio.h"
#include "utils/files.h"

namespace {

namespace fs = std::filesystem;

// The file read, parsed and emitted by libyaml, the text written beside it as runtime.yaml is.
void libyaml_round(const fs::path& in, const fs::path& out_path) {
  const std::string out = tv::bench::libyaml_parse_emit(tv::read_file(in).value());
  if (!tv::write_file_atomic(out_path, out, 0600).ok()) std::abort();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {10'000, 50'000, 100'000};
  const fs::path home = tv::bench::make_private_home("tv-runtime-ratio");
  const fs::path dir = tv::app::ensure_app_data_dir().value();
  const fs::path sub = dir / "sub.yaml";
  for (const int nodes : sizes) {
    tv::bench::write_panel_subscription(nodes, sub);
    std::printf("subscription: %d nodes, %.2f MB\n", nodes, static_cast<double>(fs::file_size(sub)) / 1e6);
    const std::string title = "runtime.yaml, " + std::to_string(nodes) + " nodes / libyaml parse + emit + flushed write";
    tv::bench::compare(
        title.c_str(), rounds,
        [] {
          if (!tv::config::generate_runtime_config().ok()) std::abort();
        },
        [&] { libyaml_round(sub, dir / "baseline.yaml"); });
  }
  fs::remove_all(home);
  return 0;
}
