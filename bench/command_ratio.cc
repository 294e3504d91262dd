// get_nodes_grouped_by_country and reset_custom_rules as the page gets them (the call through the
// dispatcher, on its worker, to the reply text), on a 10,000-node subscription of the shape real panels
// serve, each against libyaml over the same file, alternating: the node list against libyaml's bare event
// parse, runtime.yaml generation against libyaml's parse and emit. Then the peak memory of each command on
// 50,000 nodes, one process per case, as a multiple of the file's size.
// usage: command_ratio [ROUNDS]   (the memory cases run three times each as `command_ratio --peak CASE`)
#include <future>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/paths.h"
#include "app/reply_text.h"
#include "commands/register.h"
#include "libyaml_baseline.h"
#include "private_home.h"
#include "ratio.h"
#include "utils/files.h"

namespace {

namespace fs = std::filesystem;
using tv::bench::compare;

// A private home for this process; the subscription file of `nodes` nodes stored in its data folder.
fs::path make_home(int nodes) {
  const fs::path home = tv::bench::make_private_home("tv-command-ratio");
  const fs::path dir = tv::app::ensure_app_data_dir().value();
  tv::bench::write_panel_subscription(nodes, dir / "sub.yaml");
  return home;
}

struct Client {
  tv::app::AppState state;
  tv::app::Dispatcher dispatcher{state};
  std::shared_ptr<tv::app::AppHandle> app = std::make_shared<tv::bench::QuietApp>();

  Client() { tv::commands::register_all(dispatcher); }

  // The reply text the shell hands the page.
  std::string call(const char* command) {
    std::promise<tv::app::Reply> promise;
    auto reply = promise.get_future();
    dispatcher.dispatch(command, tv::app::Json::object(), app, [&](tv::app::Reply r) { promise.set_value(std::move(r)); });
    const auto result = reply.get();
    if (!result.ok()) {
      std::fprintf(stderr, "%s failed: %s\n", command, result.error().c_str());
      std::abort();
    }
    return tv::app::json_text_of(result.value());
  }
};

// The file read, parsed and emitted again by libyaml alone.
void libyaml_parse_emit(const fs::path& file) { (void)tv::bench::libyaml_parse_emit(tv::read_file(file).value()); }

int peak_case(const std::string& which) {
  const fs::path home = make_home(50'000);
  const fs::path sub = tv::app::app_data_dir().value() / "sub.yaml";
  const double size = static_cast<double>(fs::file_size(sub));
  Client client;
  const double start = tv::bench::reset_peak();
  const std::string title = which + ", 50,000 nodes";
  if (which == "node-list") {
    client.call("get_nodes_grouped_by_country");
  } else {
    client.call("reset_custom_rules");
  }
  tv::bench::print_peak(title.c_str(), start, size);
  fs::remove_all(home);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--peak") return peak_case(argv[2]);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
  const fs::path home = make_home(10'000);
  const fs::path sub = tv::app::app_data_dir().value() / "sub.yaml";
  std::printf("subscription: %s, %.2f MB\n", sub.c_str(), static_cast<double>(fs::file_size(sub)) / 1e6);
  Client client;
  const std::string text = tv::read_file(sub).value();
  compare("get_nodes_grouped_by_country, 10,000 nodes / libyaml event parse", rounds,
          [&] { client.call("get_nodes_grouped_by_country"); }, [&] { tv::bench::libyaml_events(text, nullptr); });
  compare("reset_custom_rules, 10,000 nodes / libyaml parse + emit", rounds, [&] { client.call("reset_custom_rules"); },
          [&] { libyaml_parse_emit(sub); });
  fs::remove_all(home);
  tv::bench::peak_runs(argv[0], "--peak node-list", 3);
  tv::bench::peak_runs(argv[0], "--peak runtime", 3);
  return 0;
}
