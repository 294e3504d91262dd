// The connect road on a desktop where other programs run: a port another program holds, a core that ends by
// itself while connected, a second client on the same ports, and a delay test whose core goes away. Real
// processes throughout: the driver program, the stand-in core, gsettings on its keyfile back end and the
// file-backed proxy store.
#include <gtest/gtest.h>

#include <signal.h>

#include "integration/client_home.h"
#include "integration/shell_log.h"
#include "integration/road_world.h"
#include "platform/port_owner.h"
#include "support/held_port.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::read_text;
using test::request;

// A loopback listener of another program, on a port the system chose.
using ForeignListener = test::HeldPort;

class ConnectRoad : public test::ClientHome {
 protected:
  void write_runtime(const std::string& text) { std::ofstream(env.app_dir() / "runtime.yaml") << text; }

  // The subscription with its first line (the mixed port) replaced.
  std::string with_mixed_port(int port, const std::string& extra = "") const {
    std::string config = core::test_support::subscription(controller_port, extra);
    return config.replace(0, config.find('\n'), "mixed-port: " + std::to_string(port));
  }

  bool logged(const std::string& line) const {
    const auto messages = test::read_log_messages(env.app_dir());
    return std::find(messages.begin(), messages.end(), line) != messages.end();
  }

  bool logged_start(const std::string& prefix) const {
    const auto messages = test::read_log_messages(env.app_dir());
    return std::any_of(messages.begin(), messages.end(), [&](const std::string& m) { return m.starts_with(prefix); });
  }

  std::string stored_server() const {
    if (!fs::exists(store)) return "<none>";
    return json::parse(read_text(store)).value("proxy_server", "<none>");
  }
};

// Whatever road gives the core its mixed port (the file as it is, or a stored subscription regenerated at each
// start), a port another program holds is never the desktop's: the core moves to a free one, and the desktop is
// pointed there.
TEST_F(ConnectRoad, AMixedPortAnotherProgramHoldsMovesAndTheDesktopFollowsTheCore) {
  for (const char* road : {"runtime.yaml", "sub.yaml"}) {
    SCOPED_TRACE(road);
    ForeignListener other;
    fs::remove(env.app_dir() / "runtime.yaml");
    fs::remove(store);
    std::ofstream(env.app_dir() / road) << with_mixed_port(other.port());
    test::CliSession cli(env.variables());
    cli.send(request(1, "start_core"));
    const auto started = cli.reply(1, 60s);
    ASSERT_EQ(started["ok"], true) << started << cli.err();
    cli.send(request(2, "enable_system_proxy"));
    ASSERT_EQ(cli.reply(2)["ok"], true);
    const std::string server = stored_server();
    EXPECT_NE(server, "127.0.0.1:" + std::to_string(other.port()));
    EXPECT_TRUE(server.starts_with("127.0.0.1:")) << server;
    const std::string moved = server.substr(server.rfind(':') + 1);
    EXPECT_TRUE(logged("Port " + std::to_string(other.port()) + " is occupied, searching for alternative..."));
    EXPECT_TRUE(logged("Mixed port changed: " + std::to_string(other.port()) + " -> " + moved));
    cli.send(request(3, "get_proxy_status"));
    EXPECT_EQ(std::to_string(cli.reply(3)["value"]["mixedPort"].get<int>()), moved);
    EXPECT_EQ(cli.finish(), 0);
    fs::remove(env.app_dir() / road);
  }
}

// A controller or listener port that is taken fails the start with a text naming it; the client's controller
// client is never pointed at the program that holds it, and the desktop is left alone.
TEST_F(ConnectRoad, ATakenControllerOrListenerPortFailsTheStartNamingIt) {
  // A second client's core on the very same ports: its controller answers there.
  const auto foreign_config = env.root() / "foreign.yaml";
  const int shared_mixed = test::closed_loopback_port();
  std::ofstream(foreign_config) << with_mixed_port(shared_mixed);
  const std::string core = (fs::path(std::getenv("TV_STANDIN_DIR")) / "mihomo").string();
  auto first = spawn({core, "-d", env.root().string(), "-f", foreign_config.string()});
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(controller_answers_within(10s));
  ForeignListener other;

  const struct {
    std::string config;
    std::string error;
  } cases[] = {
      {with_mixed_port(shared_mixed),
       "Port " + std::to_string(controller_port) + " (external-controller) is already in use by another program"},
      {with_mixed_port(test::closed_loopback_port(), "listeners:\n  - {name: in, type: socks, port: " +
                                                          std::to_string(other.port()) + ", listen: 127.0.0.1}\n"),
       "Port " + std::to_string(other.port()) + " (listeners[0]) is already in use by another program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    if (c.error.find("listeners") != std::string::npos) {
      (void)first->kill();
      first->wait();
    }
    write_runtime(c.config);
    test::CliSession cli(env.variables());
    cli.send(request(1, "start_core"));
    const auto started = cli.reply(1, 60s);
    EXPECT_EQ(started["ok"], false) << started;
    EXPECT_EQ(started["error"], c.error);
    cli.send(request(2, "get_proxies"));
    EXPECT_EQ(cli.reply(2)["ok"], false) << "the client talks to another core";
    cli.send(request(3, "enable_system_proxy"));
    const auto enabled = cli.reply(3);
    EXPECT_EQ(enabled["ok"], false);
    EXPECT_EQ(enabled["error"], "Mihomo core is not running");
    EXPECT_FALSE(fs::exists(store));
    EXPECT_EQ(cli.finish(), 0);
    EXPECT_TRUE(cores_of_this_home().empty());
  }
}

// The core ends by itself while connected: the client says so at once, the page hears it, and the desktop is
// back on what the user had.
TEST_F(ConnectRoad, ACoreThatExitsByItselfWhileConnectedEndsTheConnection) {
  // GNOME's proxy tools come with the test packages: without them the test cannot say anything.
  ASSERT_TRUE(set_company_proxy()) << "GNOME's proxy settings cannot be set here";
  write_runtime(with_mixed_port(test::closed_loopback_port()));
  test::CliSession cli(env.variables());
  cli.send(request(1, "start_core"));
  ASSERT_EQ(cli.reply(1, 60s)["ok"], true) << cli.err();
  cli.send(request(2, "enable_system_proxy"));
  ASSERT_EQ(cli.reply(2)["ok"], true);
  ASSERT_TRUE(stored_server().starts_with("127.0.0.1:"));
  const auto cores = cores_of_this_home();
  ASSERT_EQ(cores.size(), 1u);
  // The stand-in crashes on this signal: the moment is the test's, once the road is in place.
  ASSERT_EQ(::kill(cores[0], SIGUSR1), 0);

  const auto ended = cli.event("core-status-change", [](const json& p) { return p["coreRunning"] == false; }, 15s);
  ASSERT_TRUE(ended.is_object()) << "no core-status-change with coreRunning false";
  EXPECT_EQ(ended["payload"]["connected"], false);
  cli.send(request(3, "get_core_status"));
  const auto status = cli.reply(3);
  EXPECT_EQ(status["value"]["running"], false);
  EXPECT_EQ(status["value"]["mode"], "NotRunning");
  EXPECT_EQ(json::parse(read_text(store))["flags"], json::parse(R"(["PROXY_TYPE_DIRECT"])"));
  expect_company_proxy("after the core ended by itself");
  EXPECT_TRUE(logged("Connection ended: the Mihomo core exited (code: 2, signal: none)"));
  // Not started again behind the user's back, and no desktop proxy without a core.
  EXPECT_TRUE(cores_of_this_home().empty());
  cli.send(request(4, "enable_system_proxy"));
  EXPECT_EQ(cli.reply(4)["error"], "Mihomo core is not running");
  EXPECT_EQ(cli.finish(), 0);
  expect_company_proxy("after quit");
}

// A delay test whose core goes away midway says it was cut instead of reporting every node failed.
TEST_F(ConnectRoad, ADelayTestWhoseCoreEndsSaysItWasCut) {
  const std::string nodes = "x-test-delays-file: " + (env.root() / "delays.json").string() + "\n";
  std::ofstream(env.root() / "delays.json") << R"({"HK 01": 3000, "JP 01": 3000})";
  write_runtime(with_mixed_port(test::closed_loopback_port(), nodes));
  test::CliSession cli(env.variables());
  cli.send(request(1, "start_core"));
  ASSERT_EQ(cli.reply(1, 60s)["ok"], true) << cli.err();
  const auto cores = cores_of_this_home();
  ASSERT_EQ(cores.size(), 1u);
  cli.send({{"id", 2}, {"cmd", "test_all_delay"}, {"args", {{"timeout", 5000}}}});
  // The test is under way once the core has been asked for a node's delay.
  ASSERT_TRUE(test::wait_until([&] { return logged_start("Testing delay for "); }, 20s));
  ::kill(cores[0], SIGKILL);
  const auto report = cli.reply(2, 30s);
  EXPECT_EQ(report["ok"], false) << report;
  EXPECT_EQ(report["error"], "Delay test cut short: the core was stopped or restarted during the test");
  EXPECT_EQ(cli.finish(), 0);
}

// A mixed port another program holds moves once, at the start, and stays moved until the core starts again:
// a rules change, a reload with TUN off and a subscription that names the old port again keep the core where it
// listens, and the desktop, get_proxy_status and a second Connect all name that port.
TEST_F(ConnectRoad, AMovedMixedPortStaysMovedUntilTheCoreStartsAgain) {
  ForeignListener other;
  fs::remove(env.app_dir() / "runtime.yaml");
  std::ofstream(env.app_dir() / "sub.yaml") << with_mixed_port(other.port());
  test::CliSession cli(env.variables());
  long id = 0;
  const auto ask = [&](const std::string& command, const json& args = json::object()) {
    cli.send({{"id", ++id}, {"cmd", command}, {"args", args}});
    return cli.reply(id, 60s);
  };
  ASSERT_EQ(ask("start_core")["ok"], true) << cli.err();
  ASSERT_EQ(ask("enable_system_proxy")["ok"], true);
  const std::string moved = stored_server();
  ASSERT_NE(moved, "127.0.0.1:" + std::to_string(other.port()));
  const auto port = static_cast<std::uint16_t>(std::stoi(moved.substr(moved.rfind(':') + 1)));
  const auto core = cores_of_this_home();
  ASSERT_EQ(core.size(), 1u);

  const struct {
    const char* step;
    json args;
  } rewrites[] = {
      {"save_custom_rules", {{"rules", {{"prepend", {"DOMAIN,moved.test,DIRECT"}}, {"append", json::array()}}}}},
      {"reset_custom_rules", json::object()},
      {"toggle_tun_mode", {{"enable", false}}},
  };
  for (const auto& rewrite : rewrites) {
    SCOPED_TRACE(rewrite.step);
    ASSERT_EQ(ask(rewrite.step, rewrite.args)["ok"], true);
    EXPECT_EQ(ask("get_proxy_status")["value"]["mixedPort"], port);
    EXPECT_EQ(platform::port_owner(core[0], port), platform::PortOwner::Process) << "the core left its port";
    EXPECT_EQ(stored_server(), moved);
    EXPECT_NE(read_text(env.app_dir() / "runtime.yaml").find("mixed-port: " + std::to_string(port)), std::string::npos);
  }
  // Disconnect and Connect again: the core's own port, not refused.
  ASSERT_EQ(ask("disable_system_proxy")["ok"], true);
  const auto again = ask("enable_system_proxy");
  EXPECT_EQ(again["ok"], true) << again;
  EXPECT_EQ(stored_server(), moved);
  // A restart checks the ports again: the other program still holds the old one, and the desktop follows.
  ASSERT_EQ(ask("restart_core")["ok"], true);
  const std::string after = stored_server();
  EXPECT_NE(after, "127.0.0.1:" + std::to_string(other.port()));
  EXPECT_EQ(after, "127.0.0.1:" + std::to_string(ask("get_proxy_status")["value"]["mixedPort"].get<int>()));
  EXPECT_EQ(cli.finish(), 0);
}

// Connect racing a core that ends: the desktop is pointed at the core's own listener or not at all, and once the
// end is seen it is back to direct, whatever came first. No default port stands in for a core that is gone.
TEST_F(ConnectRoad, EnablingWhileTheCoreEndsNeverLeavesTheDesktopOnADeadPort) {
  const auto pointed = [&] {
    if (!fs::exists(store)) return false;
    return json::parse(read_text(store))["flags"].dump().find("PROXY_TYPE_PROXY") != std::string::npos;
  };
  for (int trial = 0; trial < 6; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    fs::remove(store);
    write_runtime(with_mixed_port(test::closed_loopback_port()));
    test::CliSession cli(env.variables());
    cli.send(request(1, "start_core"));
    ASSERT_EQ(cli.reply(1, 60s)["ok"], true) << cli.err();
    const auto cores = cores_of_this_home();
    ASSERT_EQ(cores.size(), 1u);
    if (trial % 2 == 0) ::kill(cores[0], SIGUSR1);
    cli.send({{"id", 2}, {"cmd", "enable_system_proxy"}, {"args", json::object()}, {"overlap", true}});
    if (trial % 2 == 1) ::kill(cores[0], SIGUSR1);
    const auto enabled = cli.reply(2, 30s);
    if (enabled["ok"] == false) {
      const std::string text = enabled["error"];
      EXPECT_TRUE(text == "Mihomo core is not running" || text.ends_with(" is not the Mihomo core's listener")) << text;
    }
    EXPECT_TRUE(test::wait_until([&] { return !pointed(); }, 10s)) << read_text(store);
    EXPECT_FALSE(stored_server().ends_with(":7890")) << stored_server();
    EXPECT_EQ(cli.finish(), 0);
  }
}

// A program that takes the controller port while the core starts is never asked, so it never gets the secret:
// the start fails naming the port, and nothing is left running.
TEST_F(ConnectRoad, AProgramThatTakesTheControllerDuringTheStartGetsNoSecret) {
  write_runtime(with_mixed_port(test::closed_loopback_port(), "x-test-start-delay-ms: 400\n"));
  test::CliSession cli(env.variables());
  cli.send({{"id", 1}, {"cmd", "start_core"}, {"args", json::object()}, {"overlap", true}});
  ASSERT_TRUE(test::wait_until([&] { return !cores_of_this_home().empty(); }, 20s));
  road::Foreign other(static_cast<std::uint16_t>(controller_port), false, "tsecret");
  ASSERT_TRUE(other.held());
  const auto started = cli.reply(1, 60s);
  EXPECT_EQ(started["ok"], false) << started;
  EXPECT_EQ(started["error"],
            "Port " + std::to_string(controller_port) + " (external-controller) is already in use by another program");
  EXPECT_FALSE(other.saw_secret());
  cli.send(request(2, "get_core_status"));
  EXPECT_EQ(cli.reply(2)["value"]["running"], false);
  EXPECT_TRUE(no_core_within(5s));
  EXPECT_FALSE(other.saw_secret());
  EXPECT_EQ(cli.finish(), 0);
}

// Another program binds the mixed port between the port check and the core's own bind, without listening there:
// the core answers its controller but has no proxy listener. That is no start: the core ends up on a port it
// listens on, or the start fails naming the port; never a run recorded on a port where nothing listens.
TEST_F(ConnectRoad, ACoreWhoseProxyListenerCouldNotOpenIsNoStart) {
  // A port the system chose, let go for the check.
  const int port = test::HeldPort(test::HeldPort::Dead).port();
  write_runtime(with_mixed_port(port, "x-test-mixed-delay-ms: 1500\n"));
  test::CliSession cli(env.variables());
  cli.send({{"id", 1}, {"cmd", "start_core"}, {"args", json::object()}, {"overlap", true}});
  ASSERT_TRUE(test::wait_until([&] { return !cores_of_this_home().empty(); }, 20s));
  // Bound without address reuse, so the core's own bind fails; not listening, so nothing answers there.
  const test::HeldPort taken(test::HeldPort::Dead, static_cast<std::uint16_t>(port));
  ASSERT_EQ(taken.port(), port);
  const auto started = cli.reply(1, 90s);
  if (started["ok"] == true) {
    cli.send(request(2, "get_proxy_status"));
    const int mixed = cli.reply(2)["value"].value("mixedPort", 0);
    const auto core = cores_of_this_home();
    ASSERT_EQ(core.size(), 1u);
    EXPECT_NE(mixed, port);
    EXPECT_EQ(platform::port_owner(core[0], static_cast<std::uint16_t>(mixed)), platform::PortOwner::Process);
  } else {
    EXPECT_EQ(started["error"], "Port " + std::to_string(port) + " (mixed-port) is already in use by another program")
        << started;
    cli.send(request(2, "get_core_status"));
    EXPECT_EQ(cli.reply(2)["value"]["running"], false);
  }
  EXPECT_EQ(cli.finish(), 0);
}

}  // namespace
}  // namespace tv
