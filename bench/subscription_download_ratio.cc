// Peak memory of downloading and saving a subscription of the shape real panels serve (50,000 nodes by
// default), as a multiple of the file's size: fetch_and_save_subscription (download, check, store,
// runtime.yaml) against the stand-in panel on loopback. This process makes the file and hands it to the panel;
// each measured run is a fresh process of its own, so no memory that making the body left behind (freed, but
// still resident) counts as the start, or is taken again unseen by the measured code.
// usage: subscription_download_ratio [NODES] [RUNS]
#include <memory>
#include <string>

#include "auth/credentials.h"
#include "auth/subscription.h"
#include "private_home.h"
#include "ratio.h"
#include "remote/api_endpoint.h"
#include "standins/panel/panel_launcher.h"
#include "utils/files.h"

namespace fs = std::filesystem;

namespace {

// One measured run: `--peak BASE NODES FILE_BYTES`, against the panel at BASE.
int peak_run(const std::string& base, const std::string& nodes, double size) {
  const fs::path home = tv::bench::make_private_home("tv-download-ratio");
  tv::api::set_api_endpoint(base, "/api/v1/");
  if (!tv::auth::save_credentials({"tok-standin-1", "Bearer standin-auth-1", 1765929600})) std::abort();

  const double start = tv::bench::reset_peak();
  auto saved = tv::auth::fetch_and_save_subscription();
  if (!saved) {
    std::fprintf(stderr, "download failed: %s\n", saved.error().c_str());
    return 1;
  }
  const std::string title = "download and save, " + nodes + " nodes";
  tv::bench::print_peak(title.c_str(), start, size);
  fs::remove_all(home);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--peak") return peak_run(argv[2], argv[3], std::atof(argv[4]));
  const int nodes = argc > 1 ? std::atoi(argv[1]) : 50'000;
  ::setenv("TV_STANDIN_DIR", TV_BENCH_STANDIN_DIR, 0);
  const fs::path home = tv::bench::make_private_home("tv-download-ratio-panel");
  tv::test::PanelStandin panel;
  const fs::path file = home / "generated.yaml";
  tv::bench::write_panel_subscription(nodes, file);
  const double size = static_cast<double>(fs::file_size(file));
  panel.set_state({{"subscription", {{"status", 200}, {"body", tv::read_file(file).value()}}}});
  fs::remove_all(home);
  char bytes[32];
  std::snprintf(bytes, sizeof bytes, "%.0f", size);
  tv::bench::peak_runs(argv[0], "--peak '" + panel.base() + "' " + std::to_string(nodes) + " " + bytes,
                       argc > 2 ? std::atoi(argv[2]) : 3);
  return 0;
}
