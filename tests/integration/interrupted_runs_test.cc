// What earlier runs leave for the next one: every run's log lines stay in the day's file, and the
// temporary files of writes cut off by a kill are gone after the next start. The writers are killed by
// the kernel in the middle of their write (SIGXFSZ under a file-size limit of zero), in real processes of
// the driver program.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "app/app_handle.h"
#include "events/recording_app.h"
#include "integration/shell_log.h"
#include "state/app_data.h"
#include "support/cli_driver.h"
#include "support/private_env.h"
#include "system/system_proxy_records.h"
#include "utils/process.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// ".<name>.<16 hex digits>.tmp" files in these folders.
std::set<fs::path> temporaries(const std::vector<fs::path>& folders) {
  std::set<fs::path> found;
  for (const auto& folder : folders) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(".") && name.ends_with(".tmp")) found.insert(it->path());
    }
  }
  return found;
}

class InterruptedRuns : public testing::Test {
 protected:
  InterruptedRuns() {
    // Logging stays silent, so the first bytes a run writes are the writer's own.
    env.set("TESSAVORN_LOG", "");
    env.set("TESSAVORN_PROXY_STORE", (env.root() / "proxy" / "store.json").string());
    fs::create_directories(env.root() / "proxy");
  }

  // The driver with these requests, killed by the first byte it writes to any file.
  ExitStatus run_cut_off(const std::string& request) {
    const fs::path input = env.root() / "requests.jsonl";
    std::ofstream(input) << request << (request.empty() ? "" : "\n");
    auto ran = run({"sh", "-c", "ulimit -c 0; ulimit -f 0; exec \"$0\" < \"$1\"", test::bin_path("tessavorn-cli"),
                    input.string()},
                   60s);
    EXPECT_TRUE(ran.ok()) << (ran.ok() ? "" : ran.error());
    return ran.ok() ? ran->status : ExitStatus{};
  }

  std::vector<fs::path> writer_folders() const {
    return {env.app_dir(), env.app_dir() / "mihomo", env.tmp() / "Tessavorn-diagnostic",
            env.config_home() / "autostart", env.root() / "proxy"};
  }

  // An earlier connection's record, put back, and a store that still points where it pointed.
  void left_on_the_clients_address() {
    // The store's file is the client's own once an application handle is set, as in the client.
    app::reset_global_app_handle_for_tests();
    app::set_global_app_handle(std::make_shared<events::test::RecordingApp>());
    ASSERT_TRUE(state::app_data_store()
                    .update([](state::EncryptedAppData& data) {
                      const auto now = state::now_utc();
                      data.state.modifications.push_back({{state::ModificationKind::SystemProxy, {}}, now, "{}", "{}",
                                                          system::proxy_record_description("127.0.0.1:7890"), true,
                                                          now});
                    })
                    .ok());
    app::reset_global_app_handle_for_tests();
    std::ofstream(env.root() / "proxy" / "store.json")
        << R"({"flags":["PROXY_TYPE_DIRECT","PROXY_TYPE_PROXY"],"proxy_server":"127.0.0.1:7890","proxy_bypass":""})";
  }

  test::PrivateEnv env;
};

TEST_F(InterruptedRuns, TheNextStartRemovesWhatEveryKilledWriterLeft) {
  struct Case {
    std::string writer;
    std::string request;  // none: the start itself writes
    fs::path folder;
    std::string target;  // the file the temporary one was to become; any in the folder when empty
  };
  const std::vector<Case> cases = {
      // The first start copies the country database before anything else is written.
      {"country database", "", env.app_dir(), "geoip.metadb"},
      {"custom rules",
       R"({"id":1,"cmd":"save_custom_rules","args":{"rules":{"prepend":["DOMAIN,a.example,DIRECT"],"append":[]}}})",
       env.app_dir(), "custom_rules.json"},
      {"settings", R"({"id":1,"cmd":"save_settings","args":{"settings":{"proxy":{"mixed_port":7891}}}})",
       env.app_dir(), "settings.yaml"},
      {"autostart entry", R"({"id":1,"cmd":"set_auto_launch","args":{"enabled":true}})",
       env.config_home() / "autostart", "Tessavorn.desktop"},
      // A store still on the address of an earlier connection: the client lets go of it.
      {"system-proxy store", R"({"id":1,"cmd":"disable_system_proxy","args":{}})", env.root() / "proxy",
       "store.json"},
      {"diagnostics export", R"({"id":1,"cmd":"export_diagnostic_archive","args":{"options":{"includeLogs":false}}})",
       env.tmp() / "Tessavorn-diagnostic", ""},
  };
  // Each cut-off run is also the next start after the one before it: it finds the temporary file that run
  // left and removes it, and leaves exactly one of its own.
  for (const auto& c : cases) {
    if (c.writer == "system-proxy store") left_on_the_clients_address();
    const ExitStatus status = run_cut_off(c.request);
    EXPECT_EQ(status.signal, SIGXFSZ) << c.writer << ": the run was to be cut off in its write";
    const auto left = temporaries(writer_folders());
    ASSERT_EQ(left.size(), 1u) << c.writer << ": " << testing::PrintToString(left);
    const fs::path file = *left.begin();
    EXPECT_EQ(file.parent_path(), c.folder) << c.writer;
    EXPECT_TRUE(c.target.empty() || file.filename().string().starts_with("." + c.target + ".")) << file;
    if (c.writer == "country database") {
      // Later starts find a database in place and copy nothing. An empty one: loading the real one in the
      // background would write to memory files, which the size limit forbids too.
      std::ofstream(env.app_dir() / "geoip.metadb");
    }
  }

  // A start with nothing to do: the sweep comes with it.
  env.set("TESSAVORN_LOG", std::nullopt);
  const auto next = test::run_cli({}, {}, 60s);
  EXPECT_EQ(next.exit_code, 0) << next.err;
  EXPECT_EQ(temporaries(writer_folders()), std::set<fs::path>{});
  EXPECT_TRUE(test::in_order(test::read_log_messages(env.app_dir()),
                             {"Tessavorn starting...", "Temporary files of interrupted writes removed: 1"}))
      << testing::PrintToString(test::read_log_messages(env.app_dir()));
}

TEST_F(InterruptedRuns, EveryRunOfTheDayKeepsItsLogLines) {
  env.set("TESSAVORN_LOG", std::nullopt);
  for (int run = 1; run <= 3; ++run) {
    const auto done = test::run_cli(
        {json{{"id", 1},
              {"cmd", "log_frontend_message"},
              {"args", {{"level", "info"}, {"message", "run " + std::to_string(run)}}}}
             .dump()},
        {}, 60s);
    ASSERT_EQ(done.exit_code, 0) << done.err;
  }
  const auto messages = test::read_log_messages(env.app_dir());
  EXPECT_TRUE(test::in_order(messages, {"Logger initialized", "run 1", "Logger initialized", "run 2",
                                        "Logger initialized", "run 3"}))
      << testing::PrintToString(messages);
}

}  // namespace
}  // namespace tv
