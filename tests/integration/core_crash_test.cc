// A client that is killed (or quits) with its core running and the system proxy on: no core is left behind or
// taken for a new one, and the desktop proxy goes back to what the user had. Real processes throughout: the
// driver program, the stand-in core, gsettings on its keyfile back end and the file-backed proxy store.
#include <gtest/gtest.h>

#include "core/core_record.h"
#include "integration/client_home.h"
#include "integration/shell_log.h"
#include "state/app_data.h"
#include "support/desktop_proxy.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::read_text;
using test::request;

using CoreCrash = test::ClientHome;

TEST_F(CoreCrash, AKilledClientLeavesNoCoreAndTheNextRunStartsAndStopsItsOwn) {
  {
    test::CliSession cli(env.variables());
    cli.send(request(1, "start_core"));
    const auto started = cli.reply(1, 60s);
    ASSERT_EQ(started["ok"], true) << started << cli.err();
    ASSERT_EQ(cores_of_this_home().size(), 1u);
    cli.kill();
  }
  EXPECT_TRUE(no_core_within(3s)) << "the core outlived its client";

  test::CliSession cli(env.variables());
  cli.send(request(1, "start_core"));
  const auto started = cli.reply(1, 60s);
  ASSERT_EQ(started["ok"], true) << started << cli.err();
  EXPECT_EQ(started["value"]["version"], "v1.0.0-standin");
  EXPECT_EQ(cores_of_this_home().size(), 1u);
  cli.send(request(2, "stop_core"));
  EXPECT_EQ(cli.reply(2)["value"]["running"], false);
  EXPECT_TRUE(no_core_within(2s));
  EXPECT_EQ(cli.finish(), 0);
  EXPECT_TRUE(cores_of_this_home().empty());
}

// A core left by an earlier client (recorded, its client gone) is stopped before the new one starts, so the
// new one gets the ports and is the one that answers.
TEST_F(CoreCrash, ARecordedCoreOfAGoneClientIsStoppedBeforeTheNextStart) {
  const auto config = env.app_dir() / "runtime.yaml";
  const std::string core = (fs::path(std::getenv("TV_STANDIN_DIR")) / "mihomo").string();
  auto orphan = spawn({core, "-d", env.app_dir().string(), "-f", config.string()});
  ASSERT_TRUE(orphan.ok()) << orphan.error();
  ASSERT_TRUE(controller_answers_within(10s));
  auto client = spawn({"sleep", "60"});
  ASSERT_TRUE(client.ok());
  auto orphan_identity = platform::process_identity(orphan->pid());
  auto client_identity = platform::process_identity(client->pid());
  ASSERT_TRUE(orphan_identity && client_identity);
  ASSERT_TRUE(state::app_data_set(core::kCoreProcessKey,
                                  core::write_core_record({orphan->pid(), *orphan_identity, client->pid(),
                                                           *client_identity}))
                  .ok());
  (void)client->kill();
  client->wait();

  test::CliSession cli(env.variables());
  cli.send(request(1, "start_core"));
  const auto started = cli.reply(1, 60s);
  ASSERT_EQ(started["ok"], true) << started << testing::PrintToString(test::read_log_messages(env.app_dir()));
  ASSERT_TRUE(orphan->wait_for(3s).has_value()) << "the left core still runs";
  const auto cores = cores_of_this_home();
  ASSERT_EQ(cores.size(), 1u);
  EXPECT_NE(cores[0], orphan->pid());
  cli.send(request(2, "stop_core"));
  ASSERT_TRUE(cli.reply(2).is_object());
  EXPECT_TRUE(no_core_within(2s));
}

// A controller that answers for someone else's process is no sign that our core is ready.
TEST_F(CoreCrash, AForeignControllerOnThePortIsNotTakenForOurCore) {
  // The same ports, from a file outside the client's folder.
  const auto config = env.root() / "foreign.yaml";
  fs::copy_file(env.app_dir() / "runtime.yaml", config);
  const std::string core = (fs::path(std::getenv("TV_STANDIN_DIR")) / "mihomo").string();
  auto foreign = spawn({core, "-d", env.root().string(), "-f", config.string()});
  ASSERT_TRUE(foreign.ok());
  ASSERT_TRUE(controller_answers_within(10s));
  test::CliSession cli(env.variables());
  cli.send(request(3, "start_core"));
  const auto started = cli.reply(3, 60s);
  EXPECT_EQ(started["ok"], false) << started;
  cli.send(request(4, "get_core_status"));
  EXPECT_EQ(cli.reply(4)["value"]["running"], false);
  EXPECT_TRUE(no_core_within(3s));
  EXPECT_FALSE(foreign->try_wait().has_value()) << "the foreign core is not ours to stop";
}

// A core with a plain HTTP port and no mixed port: the desktop is never pointed at port 0.
TEST_F(CoreCrash, ACoreWithoutAMixedPortIsNeverWrittenAsPortZero) {
  std::string config = core::test_support::subscription(controller_port);
  config.replace(0, config.find('\n'), "port: " + std::to_string(test::closed_loopback_port()));
  std::ofstream(env.app_dir() / "runtime.yaml") << config;
  test::CliSession cli(env.variables());
  cli.send(request(1, "start_core"));
  ASSERT_EQ(cli.reply(1, 60s)["ok"], true) << cli.err();
  cli.send(request(2, "enable_system_proxy"));
  const auto enabled = cli.reply(2);
  EXPECT_EQ(enabled["ok"], false) << enabled;
  EXPECT_EQ(enabled["error"], "Invalid proxy address: 127.0.0.1:0");
  EXPECT_FALSE(fs::exists(store));
  EXPECT_EQ(cli.finish(), 0);
}

TEST_F(CoreCrash, TheUsersCompanyProxySurvivesRunsThatNeverConnectAndRunsThatConnectAndQuit) {
  ASSERT_TRUE(set_company_proxy()) << test::missing_desktop_tools();
  {
    test::CliSession cli(env.variables());
    cli.send(request(1, "get_version"));
    ASSERT_TRUE(cli.reply(1).is_object());
    EXPECT_EQ(cli.finish(), 0);
  }
  expect_company_proxy("after a run that never connected");

  test::CliSession cli(env.variables());
  cli.send(request(1, "start_core"));
  ASSERT_EQ(cli.reply(1, 60s)["ok"], true) << cli.err();
  cli.send(request(2, "enable_system_proxy"));
  ASSERT_EQ(cli.reply(2)["ok"], true);
  EXPECT_EQ(gnome("org.gnome.system.proxy.http", "host"), "'127.0.0.1'");
  EXPECT_EQ(cli.finish(), 0);
  expect_company_proxy("after a run that connected and quit");
  EXPECT_TRUE(cores_of_this_home().empty());
}

TEST_F(CoreCrash, AfterACrashWithTheProxyOnTheNextStartPutsTheDesktopBack) {
  ASSERT_TRUE(set_company_proxy()) << test::missing_desktop_tools();
  {
    test::CliSession cli(env.variables());
    cli.send(request(1, "start_core"));
    ASSERT_EQ(cli.reply(1, 60s)["ok"], true) << cli.err();
    cli.send(request(2, "enable_system_proxy"));
    ASSERT_EQ(cli.reply(2)["ok"], true);
    ASSERT_EQ(gnome("org.gnome.system.proxy.http", "host"), "'127.0.0.1'");
    ASSERT_EQ(json::parse(read_text(store))["flags"].size(), 2u);
    cli.kill();
  }
  EXPECT_EQ(gnome("org.gnome.system.proxy.http", "host"), "'127.0.0.1'");  // the crash undid nothing

  test::CliSession cli(env.variables());
  cli.send(request(1, "get_version"));
  ASSERT_TRUE(cli.reply(1).is_object());
  expect_company_proxy("after the first reply of the next run");
  EXPECT_EQ(json::parse(read_text(store))["flags"], json::parse(R"(["PROXY_TYPE_DIRECT"])"));
  EXPECT_EQ(cli.finish(), 0);
  expect_company_proxy("after the next run quit");
}

}  // namespace
}  // namespace tv
