/*
 * Checks which listeners a configuration text makes the core open, and on which addresses. Each
 * row's text goes through read_listeners, and the entries are cut down to key, address, port and
 * UDP flag for comparison. The mixed port and the DNS listener are kept apart from the others,
 * whose order counts. A second table covers the controller port and secret, and a last case turns
 * one reading into the flatter record of core_listeners.
 */
#include "config/core_listeners.h"

#include <gtest/gtest.h>

namespace tv::config {
namespace {

// The part of a ListenerEntry that the tables compare. A row that leaves out the fourth value
// expects no UDP.
struct Seen {
  std::string key;
  std::string address;
  std::uint16_t port = 0;
  bool udp = false;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  return out << seen.key << "@" << seen.address << ":" << seen.port << (seen.udp ? "+udp" : "");
}

Seen seen(const ListenerEntry& entry) { return {entry.key, entry.address, entry.port, entry.use.udp}; }

// Every listener a configuration gives the core, on the address it binds, with what it opens there.
TEST(CoreListeners, ReadsEveryListenerOnItsAddress) {
  const struct {
    const char* name;
    const char* config;
    std::optional<Seen> mixed;
    std::vector<Seen> others;
    std::optional<Seen> dns;
  } cases[] = {
      {"loopback only", "mixed-port: 7890\nport: 7891\nsocks-port: 7892\nexternal-controller: 127.0.0.1:9090\n",
       Seen{"mixed-port", "127.0.0.1", 7890, true},
       {{"external-controller", "127.0.0.1", 9090}, {"port", "127.0.0.1", 7891}, {"socks-port", "127.0.0.1", 7892, true}},
       std::nullopt},
      {"LAN access", "allow-lan: true\nmixed-port: 7890\nredir-port: 7893\n", Seen{"mixed-port", "0.0.0.0", 7890, true},
       {{"redir-port", "0.0.0.0", 7893}}, std::nullopt},
      {"a bind address", "allow-lan: true\nbind-address: 192.168.1.2\ntproxy-port: 7894\n", std::nullopt,
       {{"tproxy-port", "192.168.1.2", 7894}}, std::nullopt},
      {"listeners and tunnels",
       "listeners:\n  - {name: a, type: socks, port: 10808, listen: 127.0.0.1}\n  - {name: b, port: 10809}\n"
       "  - plain\ntunnels:\n  - tcp/udp,127.0.0.1:6553,1.1.1.1:53,proxy\n  - udp,127.0.0.1:6554,1.1.1.1:53\n"
       "  - {network: [tcp], address: '[::1]:7777', target: t:80}\n",
       std::nullopt,
       {{"listeners[0]", "127.0.0.1", 10808, true}, {"listeners[1]", "0.0.0.0", 10809},
        {"tunnels[0]", "127.0.0.1", 6553, true}, {"tunnels[1]", "127.0.0.1", 6554, true}, {"tunnels[2]", "::1", 7777}},
       std::nullopt},
      {"the DNS listener, on", "dns: {enable: true, listen: '127.0.0.1:1053'}\n", std::nullopt, {},
       Seen{"dns.listen", "127.0.0.1", 1053, true}},
      {"the DNS listener, off", "dns: {enable: false, listen: '0.0.0.0:1053'}\n", std::nullopt, {}, std::nullopt},
      {"unusable ports", "mixed-port: 0\nport: 70000\nexternal-controller: ':'\n", std::nullopt, {}, std::nullopt},
      {"no mapping", "- a\n- b\n", std::nullopt, {}, std::nullopt},
      {"read whole (a merge key)", "<<: {a: 1}\nmixed-port: 7890\n", Seen{"mixed-port", "127.0.0.1", 7890, true}, {},
       std::nullopt},
  };
  // Unusable ports leave no entry: 70000 is above 65535 and must be dropped, not wrapped to 4464.
  for (const auto& c : cases) {
    const ConfigListeners listeners = read_listeners(c.config);
    // Comparing optionals tests presence and content in one step, without dereferencing an absent
    // entry.
    EXPECT_EQ(listeners.mixed ? std::optional(seen(*listeners.mixed)) : std::nullopt, c.mixed) << c.name;
    std::vector<Seen> others;
    for (const auto& entry : listeners.others) others.push_back(seen(entry));
    EXPECT_EQ(others, c.others) << c.name;
    EXPECT_EQ(listeners.dns ? std::optional(seen(*listeners.dns)) : std::nullopt, c.dns) << c.name;
  }
}

// The controller and its secret come from the same reading, with the port rule of the controller's address.
TEST(CoreListeners, ReadsTheControllerAndItsSecret) {
  // The port falls back to 9090 when the address is absent, ends in a bare colon or is an unquoted
  // number. Quoted '9099' is a string and is read as a port, "+9098" gives 9098, and an explicit 0
  // is kept. A secret of spaces reads as empty.
  const struct {
    const char* config;
    std::uint16_t port;
    const char* secret;
  } cases[] = {
      {"external-controller: 127.0.0.1:9097\nsecret: s3\n", 9097, "s3"},
      {"external-controller: '[::1]:+9098'\n", 9098, ""},
      {"external-controller: '9099'\nsecret: '   '\n", 9099, ""},
      {"external-controller: 9099\n", 9090, ""},
      {"external-controller: 'host:'\n", 9090, ""},
      {"external-controller: 127.0.0.1:0\n", 0, ""},
      {"mode: rule\n", 9090, ""},
  };
  for (const auto& c : cases) {
    const ConfigListeners listeners = read_listeners(c.config);
    EXPECT_EQ(listeners.controller_port, c.port) << c.config;
    EXPECT_EQ(listeners.secret, c.secret) << c.config;
  }
  // The controller gets its own field and must not show up among proxy_ports; the DNS address and
  // port are joined again into one string.
  const CoreListeners record =
      core_listeners(read_listeners("mixed-port: 7890\nsocks-port: 7891\nexternal-controller: :9090\nsecret: x\n"
                                    "dns: {enable: true, listen: 0.0.0.0:1053}\n"));
  EXPECT_EQ(record.mixed_port, 7890);
  EXPECT_EQ(record.proxy_ports, (std::vector<std::pair<std::string, std::uint16_t>>{{"socks-port", 7891}}));
  EXPECT_EQ(record.controller_port, 9090);
  EXPECT_EQ(record.secret, "x");
  EXPECT_EQ(record.dns_listen, "0.0.0.0:1053");
}

}  // namespace
}  // namespace tv::config
