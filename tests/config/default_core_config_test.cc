/*
 * Builds a full core configuration from user settings and checks it as a structure and as a saved
 * file. Several inputs meet here: taken ports are moved, the DNS override file may replace the
 * default block, and TUN mode completes the DNS block after that. Tests that need their own
 * override write dns_config.yaml before generating, because that is when it is read. The file
 * comparison first replaces the values that differ between runs with fixed marks.
 */
#include "config/default_core_config.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "config/dns_override.h"
#include "config_fixtures.h"
#include "state/app_env.h"
#include "support/held_port.h"
#include "utils/yaml.h"

namespace tv::config {
namespace {

using test::HeldPort;

// Settings whose two ports are free now (a held port is released just before use).
UserSettings settings_on_free_ports() {
  UserSettings settings = default_user_settings();
  std::uint16_t mixed = 0;
  std::uint16_t controller = 0;
  {
    // Both ports are held at the same time so that they differ. The end of the scope releases
    // them, since the generator would move away from a port still in use.
    HeldPort a;
    HeldPort b;
    mixed = a.port();
    controller = b.port();
  }
  settings.proxy.mixed_port = mixed;
  settings.proxy.controller_port = controller;
  return settings;
}

// The saved file with its time stamp, ports and secret put in fixed form.
std::string normalised(std::string text, const UserSettings& settings) {
  // Each pattern demands the full form, so a malformed stamp or a secret that is not 48 hex digits
  // stays in the text and fails the comparison with the fixture.
  text = std::regex_replace(text, std::regex("# Generated at: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"),
                            "# Generated at: <time>");
  // The newline in the pattern keeps a port such as 4000 from matching the start of 40001.
  text = std::regex_replace(text, std::regex("mixed-port: " + std::to_string(settings.proxy.mixed_port) + "\n"),
                            "mixed-port: <mixed>\n");
  text = std::regex_replace(text, std::regex("127.0.0.1:" + std::to_string(settings.proxy.controller_port) + "\n"),
                            "127.0.0.1:<controller>\n");
  // A secret that reads like a number's prefix ("0b...", "0x...") is written quoted.
  return std::regex_replace(text, std::regex("secret: ('?)[0-9a-f]{48}\\1\n"), "secret: <secret>\n");
}

TEST(DefaultCoreConfig, SavedFileMatchesTheCheckedFile) {
  test::AppEnv env;
  const UserSettings settings = settings_on_free_ports();
  const auto path = env.app_dir() / "mihomo" / "config.yaml";
  ASSERT_TRUE(save_core_config(generate_default_core_config(settings), path).ok());
  EXPECT_EQ(normalised(test::slurp(path), settings), test::config_fixture("default_config.yaml"));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The override file was created from the template on the way.
  EXPECT_EQ(test::slurp(env.app_dir() / "dns_config.yaml"), dns_override_template());
}

TEST(DefaultCoreConfig, TunSettingsMakeTheTunBlock) {
  test::AppEnv env;
  UserSettings settings = settings_on_free_ports();
  settings.tun.enable = true;
  // These three settings differ from what the block must hold: it has gvisor, strict routing on
  // and the device Mihomo whatever is set here.
  settings.tun.stack = "system";
  settings.tun.strict_route = false;
  settings.tun.interface_name = "tun7";
  settings.proxy.ipv6 = false;
  // The override turns DNS off, yet the expected block has it on, because TUN mode enables it
  // afterwards. The listen address is kept, and the filter stays absent since the override has
  // none.
  test::spill(env.app_dir() / "dns_config.yaml", "dns:\n  enable: false\n  listen: 127.0.0.1:53\n");
  const MihomoConfig config = generate_default_core_config(settings);
  ASSERT_TRUE(config.tun);
  EXPECT_EQ(config.tun->stack, "gvisor");
  EXPECT_EQ(config.tun->device, "Mihomo");
  EXPECT_TRUE(config.tun->strict_route);
  EXPECT_EQ(config.tun->mtu, 9000u);
  // The override replaced the block; TUN mode then completed it.
  DnsConfig expected;
  expected.enable = true;
  expected.listen = "127.0.0.1:53";
  expected.ipv6 = false;
  expected.enhanced_mode = "fake-ip";
  expected.fake_ip_range = "198.18.0.1/16";
  EXPECT_EQ(config.dns, expected);
}

TEST(DefaultCoreConfig, ABadOverrideFileLeavesTheDefaultBlock) {
  test::AppEnv env;
  test::spill(env.app_dir() / "dns_config.yaml", "dns:\n  listen: 127.0.0.1:53\n");
  DnsConfig expected = default_dns_config();
  expected.listen = "127.0.0.1:1053";  // LAN access is off by default
  EXPECT_EQ(generate_default_core_config(settings_on_free_ports()).dns, expected);
  UserSettings open = settings_on_free_ports();
  open.proxy.allow_lan = true;
  EXPECT_EQ(generate_default_core_config(open).dns, default_dns_config());
}

TEST(DefaultCoreConfig, TakenPortsMoveToTheNextFreeOne) {
  test::AppEnv env;
  HeldPort held;
  UserSettings settings = default_user_settings();
  // Both settings name the same taken port. If that is 40000 and the next two are free, the mixed
  // port becomes 40001 and the controller 40002: the second search must skip the first result
  // although nothing is bound to it yet.
  settings.proxy.mixed_port = held.port();
  settings.proxy.controller_port = held.port();
  const MihomoConfig config = generate_default_core_config(settings);
  EXPECT_GT(config.mixed_port, held.port());
  ASSERT_TRUE(config.external_controller.starts_with("127.0.0.1:"));
  const int controller = std::stoi(config.external_controller.substr(10));
  EXPECT_GT(controller, config.mixed_port);
}

TEST(PortSearch, SkipsExcludedAndTakenPortsAndKeepsTheStartWhenNoneIsFree) {
  HeldPort held;
  EXPECT_FALSE(is_port_available(held.port()));
  const std::uint16_t next = find_available_port(held.port(), {});
  EXPECT_GT(next, held.port());
  // Excluding the first result makes the search go on past it, even though that port was free a
  // moment ago.
  EXPECT_GT(find_available_port(held.port(), {next}), next);
  // 65535 is the last port, so with it excluded nothing is left to try. The start value comes
  // back, and the search must not wrap to 0.
  EXPECT_EQ(find_available_port(65535, {65535}), 65535);
}

TEST(DefaultCoreConfig, EnsureWritesOnceAndThenKeepsTheFile) {
  test::AppEnv env;
  auto path = ensure_default_core_config();
  ASSERT_TRUE(path.ok()) << path.error().display();
  EXPECT_EQ(*path, env.app_dir() / "mihomo" / "config.yaml");
  // The new content is no usable configuration, yet it must survive the second call: the file's
  // presence decides, not what it holds.
  test::spill(*path, "kept\n");
  ASSERT_TRUE(ensure_default_core_config().ok());
  EXPECT_EQ(test::slurp(*path), "kept\n");
}

}  // namespace
}  // namespace tv::config
