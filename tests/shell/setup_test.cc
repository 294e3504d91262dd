/*
 * Runs setup_application against a fake host and stub services that write the steps they are asked
 * for into one Recorder, so a test can compare the whole sequence. The fixture supplies working
 * stubs, and a test replaces a stub or sets a field before it starts the run. The database open
 * goes to a real thread, which run_setup joins before the calls or the log file are read. Log
 * output is checked by parsing the file the logger wrote. The last tests cover the log folder
 * choice and the path quoting and need no fixture.
 */
#include "shell/setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/logging.h"
#include "support/private_env.h"

namespace tv::shell {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

// Swallows every call: the tests need only an object that setup can publish as the global handle.
class NullHandle : public app::AppHandle {
 public:
  void emit(std::string_view, const app::EventJson&) override {}
  void show_main_window() override {}
  void hide_main_window() override {}
  void focus_main_window() override {}
  bool main_window_visible() const override { return true; }
  void request_exit(int) override {}
};

// Records the host operations and the log records, in one sequence.
struct Recorder {
  std::mutex mutex;
  Calls calls;
  void add(std::string call) {
    // The background open records from its own thread while setup is still recording, so the list
    // needs the lock. Tests read calls directly, which is sound only once that thread is joined.
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
};

class FakeHost : public SetupHost {
 public:
  explicit FakeHost(Recorder& recorder) : recorder_(recorder) {}
  // With false, setup finds no main window to decorate or show.
  bool main_exists = true;
  // A text here makes create_tray fail with it, after the call has been recorded.
  std::optional<std::string> tray_failure;

  std::shared_ptr<app::AppHandle> app_handle() override {
    recorder_.add("handle");
    return handle_;
  }
  // Not recorded, so the expected sequences don't depend on how often setup asks.
  bool has_main_window() override { return main_exists; }
  bool set_main_decorations(bool on) override { return add(on ? "decorations on" : "decorations off"); }
  bool set_main_shadow(bool on) override { return add(on ? "shadow on" : "shadow off"); }
  bool show_main() override { return add("show"); }
  bool focus_main() override { return add("focus"); }
  Status create_tray(std::span<const tray::MenuEntry> menu, std::string_view tooltip) override {
    // The number of menu entries is part of the recorded text, so adding or removing an entry
    // changes the expected sequences.
    add("tray " + std::string(tooltip) + " " + std::to_string(menu.size()));
    if (tray_failure) return fail(*tray_failure);
    return {};
  }

 private:
  bool add(std::string call) {
    recorder_.add(std::move(call));
    return true;
  }
  // Held by reference, so the recorder must outlive the host; the fixture declares it first for
  // that.
  Recorder& recorder_;
  std::shared_ptr<NullHandle> handle_ = std::make_shared<NullHandle>();
};

// Log records of the run, as "LEVEL message", read back from the (unscrambled) log file.
Calls log_records(const fs::path& log_dir) {
  Calls records;
  // Every file in the folder is read, so the helper needs no knowledge of the log file's name.
  for (const auto& entry : fs::directory_iterator(log_dir)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      // Throws on a line that is not JSON, which is why the fixture turns scrambling off.
      const auto record = nlohmann::json::parse(line);
      records.push_back(record["level"].get<std::string>() + " " + record["fields"]["message"].get<std::string>());
    }
  }
  return records;
}

class SetupTest : public testing::Test {
 protected:
  void SetUp() override {
    // The global handle and the logger belong to the process, not to the fixture, so they are
    // reset both before and after each test.
    app::reset_global_app_handle_for_tests();
    log::reset_logger_for_tests();
    services.app_data_dir = [this]() -> std::optional<fs::path> { return env.app_dir(); };
    services.roaming_dir = [this]() -> std::optional<fs::path> { return env.config_home(); };
    services.init_logger = [this](const fs::path& dir) -> Status {
      // Recorded relative to the private root, so the expected text is the same in every run.
      recorder.add("init_logger " + dir.lexically_relative(env.root()).string());
      log::LogConfig config;
      // Debug is needed for the record that a missing database leaves.
      config.level = log::Level::Debug;
      config.log_dir = dir;
      config.scrambled = false;
      if (auto started = log::init_logger(config); !started) return fail(started.error().display());
      return {};
    };
    services.ensure_geoip = [this]() -> Status {
      recorder.add("ensure_geoip");
      return {};
    };
    services.open_geoip = [this]() -> Result<bool> {
      recorder.add("open_geoip");
      // Read when the task runs, so a test can still change the outcome after SetUp.
      return opened;
    };
    services.spawn = [this](std::function<void()> task) {
      recorder.add("spawn");
      // The thread is kept so it can be joined. A second spawn while it is still joinable would
      // end the process, as assigning to a joinable std::thread does.
      background = std::thread(std::move(task));
    };
  }
  void TearDown() override {
    // A thread still joinable at destruction would end the process. It is joined before the resets
    // because its task writes log records.
    if (background.joinable()) background.join();
    log::reset_logger_for_tests();
    app::reset_global_app_handle_for_tests();
  }
  void run_setup() {
    setup_application(host, services);
    // Throws if setup never spawned anything, so a test that replaces spawn must call
    // setup_application itself.
    background.join();
  }

  test::PrivateEnv env;
  Recorder recorder;
  FakeHost host{recorder};
  SetupServices services;
  // What the open reports: true for an opened database, false for none found, an error for a
  // failed open.
  Result<bool> opened = true;
  std::thread background;
};

// The database opens on a background task, which may run at any point after it was spawned.
void expect_steps_with_background_open(const Calls& calls, const Calls& expected_without_open) {
  // The open may land anywhere after the spawn, so it is taken out of a copy and the remaining
  // steps are compared exactly.
  auto without_open = calls;
  std::erase(without_open, "open_geoip");
  EXPECT_EQ(without_open, expected_without_open);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "open_geoip"), 1);
  // Both iterators point into the same list, so comparing them compares positions.
  EXPECT_LT(std::find(calls.begin(), calls.end(), "spawn"), std::find(calls.begin(), calls.end(), "open_geoip"));
}

TEST_F(SetupTest, StepsRunInOrder) {
  run_setup();
  const Calls expected = {"handle",          "decorations off", "shadow off", "init_logger config/com.lumeth.Tessavorn/logs",
                          "ensure_geoip",    "spawn",           "tray Tessavorn 3", "show", "focus"};
  expect_steps_with_background_open(recorder.calls, expected);
  EXPECT_NE(app::global_app_handle(), nullptr);
}

// The desktop host serves its page first: the country database is made ready off the event loop and the
// tray and window steps wait for the page; the steps and their records keep their order.
TEST_F(SetupTest, SlowStepsCanWaitAndKeepTheirOrder) {
  // Hold the tasks setup hands over, so the test decides when each one runs.
  std::function<void()> off_loop, page_served;
  services.spawn = [&](std::function<void()> task) {  // at once, so the order below is fixed
    recorder.add("spawn");
    task();
  };
  // The fixture leaves this hook and when_page_served unset, and then the steps run straight
  // through.
  services.off_loop = [&](std::function<void()> task) {
    recorder.add("off_loop");
    off_loop = std::move(task);
  };
  services.when_page_served = [&](std::function<void()> task) {
    recorder.add("when_page_served");
    page_served = std::move(task);
  };
  setup_application(host, services);
  const Calls first = {"handle", "decorations off", "shadow off", "init_logger config/com.lumeth.Tessavorn/logs",
                       "off_loop"};
  // Nothing after the handover may happen until the test runs the task.
  EXPECT_EQ(recorder.calls, first);

  ASSERT_TRUE(off_loop);
  // Run on another thread, as the hook promises; the join makes its calls and page_served visible
  // here.
  std::thread(off_loop).join();
  ASSERT_TRUE(page_served);
  page_served();
  const Calls expected = {"handle",       "decorations off", "shadow off", "init_logger config/com.lumeth.Tessavorn/logs",
                          "off_loop",     "ensure_geoip",    "spawn",      "open_geoip",
                          "when_page_served", "tray Tessavorn 3", "show",   "focus"};
  EXPECT_EQ(recorder.calls, expected);

  auto records = log_records(env.app_dir() / "logs");
  // The logger's own first record is left out of the comparison.
  std::erase_if(records, [](const std::string& r) { return r.starts_with("INFO Logger initialized"); });
  // The database record comes before the tray here because spawn ran its task at once.
  const Calls logged = {"INFO Tessavorn starting...",       "INFO Global AppHandle initialized",
                        "INFO GeoIP database initialized",  "INFO Initializing system tray...",
                        "INFO System tray initialized successfully", "INFO Main window shown"};
  EXPECT_EQ(records, logged);
}

TEST_F(SetupTest, LogRecordsInOrder) {
  run_setup();
  auto records = log_records(env.app_dir() / "logs");
  std::erase_if(records, [](const std::string& r) { return r.starts_with("INFO Logger initialized"); });
  const Calls expected = {"INFO Tessavorn starting...",       "INFO Global AppHandle initialized",
                          "INFO Initializing system tray...", "INFO System tray initialized successfully",
                          "INFO Main window shown",            "INFO GeoIP database initialized"};
  // The background open may finish at any point after it was spawned.
  auto without_geoip = records;
  std::erase(without_geoip, "INFO GeoIP database initialized");
  // The last expected entry is the database record, so the range stops one short of the end.
  EXPECT_EQ(without_geoip, Calls(expected.begin(), expected.end() - 1));
  // With the other five matched above, a total of six means the database record was written
  // exactly once.
  EXPECT_EQ(records.size(), expected.size());
}

// Three steps fail in one run, and each must leave its own record without stopping the steps after
// it.
TEST_F(SetupTest, FailuresAreLoggedAndTheStartGoesOn) {
  services.ensure_geoip = [] { return Status(fail("Failed to copy geoip.metadb: disk full")); };
  host.tray_failure = "no tray host";
  opened = fail(std::string("Failed to open GeoIP database: bad"));
  run_setup();
  const auto records = log_records(env.app_dir() / "logs");
  const auto has = [&](const std::string& r) { return std::find(records.begin(), records.end(), r) != records.end(); };
  // The record is setup's own prefix followed by the error text of the service.
  EXPECT_TRUE(has("WARN Failed to ensure GeoIP database: Failed to copy geoip.metadb: disk full"));
  EXPECT_TRUE(has("ERROR Failed to initialize system tray: no tray host"));
  EXPECT_FALSE(has("INFO System tray initialized successfully"));
  EXPECT_TRUE(has("INFO Main window shown"));
  EXPECT_TRUE(has("WARN Failed to initialize GeoIP database: Failed to open GeoIP database: bad"));
}

TEST_F(SetupTest, NoDatabaseIsADebugRecord) {
  opened = false;
  run_setup();
  const auto records = log_records(env.app_dir() / "logs");
  EXPECT_NE(std::find(records.begin(), records.end(), "DEBUG GeoIP database not found, will use external API"),
            records.end());
}

TEST_F(SetupTest, WithoutAMainWindowTheTrayIsStillMade) {
  host.main_exists = false;
  run_setup();
  // Decorations, shadow, show and focus are gone, while the tray and database steps stay.
  const Calls expected = {"handle", "init_logger config/com.lumeth.Tessavorn/logs", "ensure_geoip", "spawn",
                          "tray Tessavorn 3"};
  expect_steps_with_background_open(recorder.calls, expected);
  const auto records = log_records(env.app_dir() / "logs");
  EXPECT_EQ(std::find(records.begin(), records.end(), "INFO Main window shown"), records.end());
}

TEST_F(SetupTest, LoggerFailureGoesToStandardErrorAndTheStartGoesOn) {
  services.init_logger = [](const fs::path&) -> Status { return fail("Cannot determine data directory"); };
  // Capturing starts before the run and ends after the background thread is joined, so its output
  // can't escape the capture.
  testing::internal::CaptureStderr();
  run_setup();
  const auto err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Logger initialized, log_dir: \"" + (env.app_dir() / "logs").string() + "\""), std::string::npos);
  EXPECT_NE(err.find("Failed to initialize logger: Cannot determine data directory"), std::string::npos);
  // The open still happened, so the run went past the failed logger.
  EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), "open_geoip"), 1);
}

TEST(SetupLogDir, FallsBackStepByStep) {
  SetupServices services;
  services.app_data_dir = [] { return std::optional<fs::path>("/a/com.lumeth.Tessavorn"); };
  services.roaming_dir = [] { return std::optional<fs::path>("/r"); };
  EXPECT_EQ(resolve_log_dir(services), "/a/com.lumeth.Tessavorn/logs");
  services.app_data_dir = [] { return std::optional<fs::path>(); };
  // The application folder is used as it is, but the roaming folder is shared, so a folder of the
  // program's own goes between it and logs.
  EXPECT_EQ(resolve_log_dir(services), "/r/tessavorn/logs");
  services.roaming_dir = [] { return std::optional<fs::path>(); };
  // With neither folder known, the path is relative to the working directory.
  EXPECT_EQ(resolve_log_dir(services), "./logs");
}

TEST(SetupLogDir, QuotedPathEscapesBackslashesAndQuotes) {
  EXPECT_EQ(quoted_path("/a/b"), R"("/a/b")");
  // Each backslash is doubled and the quote gains one, so the \" in the input comes out as three
  // backslashes and a quote.
  EXPECT_EQ(quoted_path(R"(C:\x\"y)"), R"("C:\\x\\\"y")");
}

}  // namespace
}  // namespace tv::shell
