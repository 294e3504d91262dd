#include "core/inbound_ports.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/held_port.h"
#include "support/private_env.h"
#include "utils/files.h"

namespace tv::core {
namespace {

// Every listener a configuration gives the core, on the address it binds.
TEST(InboundPorts, ReadsEveryListenerOnItsAddress) {
  const struct {
    const char* name;
    const char* config;
    std::optional<InboundPort> mixed;
    std::vector<InboundPort> others;
  } cases[] = {
      {"loopback only", "mixed-port: 7890\nport: 7891\nsocks-port: 7892\nexternal-controller: 127.0.0.1:9090\n",
       InboundPort{"mixed-port", "127.0.0.1", 7890},
       {{"external-controller", "127.0.0.1", 9090}, {"port", "127.0.0.1", 7891}, {"socks-port", "127.0.0.1", 7892}}},
      {"LAN access", "allow-lan: true\nmixed-port: 7890\nredir-port: 7893\n", InboundPort{"mixed-port", "0.0.0.0", 7890},
       {{"redir-port", "0.0.0.0", 7893}}},
      {"a bind address", "allow-lan: true\nbind-address: 192.168.1.2\ntproxy-port: 7894\n", std::nullopt,
       {{"tproxy-port", "192.168.1.2", 7894}}},
      {"listeners and tunnels",
       "listeners:\n  - {name: a, type: socks, port: 10808, listen: 127.0.0.1}\n  - {name: b, port: 10809}\n"
       "  - plain\ntunnels:\n  - tcp/udp,127.0.0.1:6553,1.1.1.1:53,proxy\n  - udp,127.0.0.1:6554,1.1.1.1:53\n"
       "  - {network: [tcp], address: '[::1]:7777', target: t:80}\n",
       std::nullopt,
       {{"listeners[0]", "127.0.0.1", 10808}, {"listeners[1]", "0.0.0.0", 10809}, {"tunnels[0]", "127.0.0.1", 6553},
        {"tunnels[2]", "::1", 7777}}},
      {"unusable ports", "mixed-port: 0\nport: 70000\nexternal-controller: ':'\n", std::nullopt, {}},
      {"no mapping", "- a\n- b\n", std::nullopt, {}},
      {"read whole (a merge key)", "<<: {a: 1}\nmixed-port: 7890\n", InboundPort{"mixed-port", "127.0.0.1", 7890}, {}},
  };
  for (const auto& c : cases) {
    const InboundPorts ports = inbound_ports(c.config);
    EXPECT_EQ(ports.mixed, c.mixed) << c.name;
    EXPECT_EQ(ports.others, c.others) << c.name;
  }
}

using test::HeldPort;

// A taken mixed port moves in the file (its other lines and comments kept); any other taken port fails by name.
TEST(InboundPorts, ATakenMixedPortMovesAndAnyOtherFailsNamingIt) {
  test::PrivateEnv env;
  HeldPort held;
  const auto file = env.root() / "config.yaml";
  const std::string head = "# Quorvane Mihomo Configuration\n# Generated at: now\n\n";
  std::ofstream(file) << head << "mode: rule\nmixed-port: " << held.port() << "  # ours\nlog-level: info\n";
  ASSERT_TRUE(settle_inbound_ports(file).ok());
  const std::string moved = read_file(file).value();
  const auto ports = inbound_ports(moved);
  ASSERT_TRUE(ports.mixed.has_value());
  EXPECT_NE(ports.mixed->port, held.port());
  EXPECT_TRUE(port_free("127.0.0.1", ports.mixed->port));
  EXPECT_EQ(moved, head + "mode: rule\nmixed-port: " + std::to_string(ports.mixed->port) + "  # ours\nlog-level: info\n");

  // The same port given twice in one file is taken as well: the mixed port moves off it.
  std::ofstream(file) << "external-controller: 127.0.0.1:" << ports.mixed->port << "\nmixed-port: " << ports.mixed->port
                      << "\n";
  ASSERT_TRUE(settle_inbound_ports(file).ok());
  EXPECT_NE(inbound_ports(read_file(file).value()).mixed->port, ports.mixed->port);

  for (const std::string key : {"external-controller: 127.0.0.1:", "port: ", "socks-port: "}) {
    std::ofstream(file) << key << held.port() << "\nmixed-port: 0\n";
    auto settled = settle_inbound_ports(file);
    ASSERT_FALSE(settled.ok()) << key;
    EXPECT_EQ(settled.error(), "Port " + std::to_string(held.port()) + " (" + key.substr(0, key.find(':')) +
                                   ") is already in use by another program");
  }
  // A file that cannot be read is the core's to report.
  EXPECT_TRUE(settle_inbound_ports(env.root() / "absent.yaml").ok());
}

}  // namespace
}  // namespace tv::core
