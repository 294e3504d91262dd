// Peak memory of downloading and saving a subscription of the shape real panels serve (50,000 nodes by
// default), as a multiple of the file's size: fetch_and_save_subscription (download, check, store,
// runtime.yaml) against the stand-in panel on loopback, each run in a process of its own that holds nothing
// else that large.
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

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) != "--peak") {
    const std::string nodes = argc > 1 ? argv[1] : "50000";
    tv::bench::peak_runs(argv[0], "--peak " + nodes, argc > 2 ? std::atoi(argv[2]) : 3);
    return 0;
  }
  const int nodes = argc > 2 ? std::atoi(argv[2]) : 50'000;
  ::setenv("TV_STANDIN_DIR", TV_BENCH_STANDIN_DIR, 0);
  const fs::path home = tv::bench::make_private_home("tv-download-ratio");
  tv::test::PanelStandin panel;
  double size = 0;
  {
    // The body goes to the panel; this process keeps none of it.
    const fs::path file = home / "generated.yaml";
    tv::bench::write_panel_subscription(nodes, file);
    size = static_cast<double>(fs::file_size(file));
    panel.set_state({{"subscription", {{"status", 200}, {"body", tv::read_file(file).value()}}}});
    fs::remove(file);
  }
  tv::api::set_api_endpoint(panel.base(), "/api/v1/");
  if (!tv::auth::save_credentials({"tok-standin-1", "Bearer standin-auth-1", 1765929600})) std::abort();

  const double start = tv::bench::reset_peak();
  auto saved = tv::auth::fetch_and_save_subscription();
  if (!saved) {
    std::fprintf(stderr, "download failed: %s\n", saved.error().c_str());
    return 1;
  }
  const std::string title = "download and save, " + std::to_string(nodes) + " nodes";
  tv::bench::print_peak(title.c_str(), start, size);

  fs::remove_all(home);
  return 0;
}
