#include "core/inbound_ports.h"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/port_probe.h"
#include "support/held_port.h"
#include "support/http_test_server.h"
#include "support/private_env.h"
#include "utils/files.h"

namespace tv::core {
namespace {

using test::HeldPort;

// A UDP socket of another program on a loopback port the system chose.
struct HeldUdpPort : HeldPort {
  HeldUdpPort() : HeldPort(HeldPort::Udp) {}
};

// A taken mixed port moves in the file (its other lines and comments kept); any other taken port fails by name.
TEST(InboundPorts, ATakenMixedPortMovesAndAnyOtherFailsNamingIt) {
  test::PrivateEnv env;
  HeldPort held;
  const auto file = env.root() / "config.yaml";
  const std::string head = "# Quorvane Mihomo Configuration\n# Generated at: now\n\n";
  std::ofstream(file) << head << "mode: rule\nmixed-port: " << held.port() << "  # ours\nlog-level: info\n";
  auto settled = settle_inbound_ports(file);
  ASSERT_TRUE(settled.ok()) << settled.error();
  const std::string moved = read_file(file).value();
  const auto listeners = config::read_listeners(moved);
  ASSERT_TRUE(listeners.mixed.has_value());
  EXPECT_NE(listeners.mixed->port, held.port());
  EXPECT_EQ(settled->mixed_port, listeners.mixed->port) << "the record names the port the file now gives";
  EXPECT_TRUE(platform::port_free("127.0.0.1", listeners.mixed->port, {true, true}));
  EXPECT_EQ(moved,
            head + "mode: rule\nmixed-port: " + std::to_string(listeners.mixed->port) + "  # ours\nlog-level: info\n");

  // The same port given twice in one file is taken as well: the mixed port moves off it.
  std::ofstream(file) << "external-controller: 127.0.0.1:" << listeners.mixed->port
                      << "\nmixed-port: " << listeners.mixed->port << "\n";
  ASSERT_TRUE(settle_inbound_ports(file).ok());
  EXPECT_NE(config::read_listeners(read_file(file).value()).mixed->port, listeners.mixed->port);

  for (const std::string key : {"external-controller: 127.0.0.1:", "port: ", "socks-port: "}) {
    std::ofstream(file) << key << held.port() << "\nmixed-port: 0\n";
    auto refused = settle_inbound_ports(file);
    ASSERT_FALSE(refused.ok()) << key;
    EXPECT_EQ(refused.error(), "Port " + std::to_string(held.port()) + " (" + key.substr(0, key.find(':')) +
                                   ") is already in use by another program");
  }
  // A file that cannot be read is the core's to report.
  EXPECT_TRUE(settle_inbound_ports(env.root() / "absent.yaml").ok());
}

// A hand-written file keeps every byte but the number: an anchor or a tag before it, text that is not ASCII
// before it on the line or above, a line break of another kind, a quoted listen address.
TEST(InboundPorts, AMoveRewritesTheNumberAloneWhateverStandsAroundIt) {
  test::PrivateEnv env;
  HeldPort held;
  const std::string p = std::to_string(held.port());
  const struct {
    const char* name;
    std::string before;  // with @ where the taken port stands
  } cases[] = {
      {"an anchor", "mixed-port: &mp @\nport-copy: *mp\n"},
      {"a tag", "mixed-port: !!int @\n"},
      {"a tag and an anchor", "mixed-port: !!int &x @ # moved\n"},
      {"wide text before it on its line", "{name: \"节点 ✓\", mixed-port: @, note: \"日本\"}\n"},
      {"a key with wide text before it", "\"备注\": 1\nmixed-port: @\n"},
      {"a bare carriage return", "mode: rule\rmixed-port: @\rlog-level: info\r"},
      {"a wide line break", "mode: \"a\xC2\x85" "b\"\nmixed-port: @\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = env.root() / "hand.yaml";
    std::string text = c.before;
    text.replace(text.find('@'), 1, p);
    std::ofstream(file, std::ios::binary) << text;
    auto settled = settle_inbound_ports(file);
    ASSERT_TRUE(settled.ok()) << settled.error();
    ASSERT_TRUE(settled->mixed_port.has_value());
    ASSERT_NE(*settled->mixed_port, held.port());
    std::string expected = c.before;
    expected.replace(expected.find('@'), 1, std::to_string(*settled->mixed_port));
    EXPECT_EQ(read_file(file).value(), expected);
  }
}

// The DNS listener moves off a port another program holds, for UDP as for TCP, and never onto the mixed port.
TEST(InboundPorts, ATakenDnsListenerMovesForEitherTransport) {
  test::PrivateEnv env;
  HeldUdpPort udp;
  HeldPort tcp;
  for (const std::uint16_t taken : {udp.port(), tcp.port()}) {
    const auto file = env.root() / "dns.yaml";
    const std::string mixed = std::to_string(test::closed_loopback_port());
    std::ofstream(file) << "mixed-port: " << mixed << "\ndns:\n  enable: true\n  listen: '127.0.0.1:" << taken
                        << "'\n  ipv6: false\n";
    auto settled = settle_inbound_ports(file);
    ASSERT_TRUE(settled.ok()) << settled.error();
    ASSERT_TRUE(settled->dns_listen.has_value());
    const std::string listen = *settled->dns_listen;
    const int moved = std::stoi(listen.substr(listen.rfind(':') + 1));
    EXPECT_NE(moved, taken);
    EXPECT_NE(std::to_string(moved), mixed);
    EXPECT_EQ(read_file(file).value(), "mixed-port: " + mixed + "\ndns:\n  enable: true\n  listen: '127.0.0.1:" +
                                           std::to_string(moved) + "'\n  ipv6: false\n");
  }
}

// A mixed port held for UDP only (another program's SOCKS relay) is taken too.
TEST(InboundPorts, AMixedPortHeldForUdpMoves) {
  test::PrivateEnv env;
  HeldUdpPort udp;
  const auto file = env.root() / "udp.yaml";
  std::ofstream(file) << "mixed-port: " << udp.port() << "\n";
  auto settled = settle_inbound_ports(file);
  ASSERT_TRUE(settled.ok()) << settled.error();
  EXPECT_NE(settled->mixed_port, udp.port());
}

}  // namespace
}  // namespace tv::core
