/*
 * Checks how a subscription text, the user's settings and the custom rules become the text of
 * runtime.yaml that the core runs with. Most tests stay in memory: they build the text, parse it
 * again and look at values, key order or exact bytes. Two groups compare the normal generator with
 * the one working from the whole tree, which must agree on output and on errors. The fixture-based
 * tests go through a temporary application directory instead, store the inputs as files, run the
 * generator and read runtime.yaml back. The last tests cover reading the controller's port from
 * such a file.
 */
#include "config/runtime_config.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config/core_config_secret.h"
#include "config/custom_rules.h"
#include "config/settings_manager.h"
#include "config_fixtures.h"
#include "state/app_data.h"
#include "state/app_env.h"
#include "utils/yaml.h"

namespace tv::config {
namespace {

using test::config_fixture;

// Handed to the generator as the fallback secret, so finding it in the output means the
// subscription gave no usable secret of its own.
constexpr const char* kSecret = "install-secret";

// The result is unwrapped without a check, so the fixture file has to stay valid custom rules
// JSON.
CustomRules fixture_rules() { return read_custom_rules_json(config_fixture("custom_rules.json")).value(); }

// Pins the TUN and IPv6 values so that the checked files do not move with the defaults. Whatever
// is not set here stays at its default, including LAN access, which is off, and the mixed port.
UserSettings settings_with(bool tun, std::string mode = "rule") {
  UserSettings settings = default_user_settings();
  settings.tun.enable = tun;
  settings.tun.stack = "mixed";
  settings.tun.mtu = 1500;
  settings.tun.dns_hijack = {"any:53", "tcp://any:53"};
  settings.proxy.ipv6 = false;
  settings.proxy.mode = std::move(mode);
  return settings;
}

// A failure is recorded with EXPECT, because gtest's ASSERT cannot return from a function that
// yields a value. The caller then goes on with an empty text, so one failed build may bring
// further errors after it. Tests that expect a failure call the generator directly instead.
std::string build(std::string_view subscription, const UserSettings& settings, const CustomRules& rules = {}) {
  auto text = build_runtime_config(subscription, settings, rules, kSecret);
  EXPECT_TRUE(text.ok()) << (text.ok() ? "" : text.error());
  return text.ok() ? *text : "";
}

// Unwraps without a check, so it suits texts that must parse. What find returns points into the
// document; callers keep the node in a local while they use its children, or finish with it within
// one expression.
yaml::Node parse(const std::string& text) { return yaml::parse_document(text).value(); }

// The text needs a top-level rules list: the lookup is dereferenced without a null check.
std::vector<std::string> rule_lines(const std::string& runtime) {
  std::vector<std::string> out;
  const yaml::Node doc = parse(runtime);
  for (const auto& rule : doc.find("rules")->items()) out.push_back(rule.text());
  return out;
}

// Gives the keys in document order, so a test can check where an entry was placed and not just
// that it exists.
std::vector<std::string> top_keys(const std::string& runtime) {
  std::vector<std::string> out;
  const yaml::Node doc = parse(runtime);
  for (const auto& [key, value] : doc.entries()) out.push_back(key.text());
  return out;
}

// Compares the complete text, so key order, quoting and line breaks count as much as the values. A
// deliberate change in how the generator writes needs the checked file changed with it.
TEST(RuntimeConfigGolden, TunOffMatchesTheCheckedFile) {
  EXPECT_EQ(build(config_fixture("subscription.yaml"), settings_with(false), fixture_rules()),
            config_fixture("runtime_tun_off.yaml"));
}

// Same inputs as with TUN off except for the switch, so the two checked files differ just by what
// TUN brings.
TEST(RuntimeConfigGolden, TunOnMatchesTheCheckedFile) {
  EXPECT_EQ(build(config_fixture("subscription.yaml"), settings_with(true), fixture_rules()),
            config_fixture("runtime_tun_on.yaml"));
}

// The stored proxy mode must leave no trace in the output: three settings are compared with one
// and the same checked file, which settings_with builds for \"rule\" by default.
TEST(RuntimeConfigGolden, TheSubscriptionsModeHoldsForEveryProxyModeSetting) {
  const std::string expected = config_fixture("runtime_tun_off.yaml");
  for (const char* mode : {"rule", "global", "direct"}) {
    EXPECT_EQ(build(config_fixture("subscription.yaml"), settings_with(false, mode), fixture_rules()), expected)
        << mode;
  }
}

// Reads the output back, since a text written without its quotes would return as another type: the
// name \"true\" as a Bool, the password \"0123\" as a number. The kind is therefore checked along
// with the text, and \"x\\ny\" shows that a line break inside a value survives too.
TEST(RuntimeConfig, TextsThatLookLikeOtherValuesStayTexts) {
  const yaml::Node doc = parse(build(config_fixture("subscription.yaml"), settings_with(false)));
  const auto& proxies = doc.find("proxies")->items();
  EXPECT_EQ(proxies[0].find("name")->kind(), yaml::NodeKind::String);
  EXPECT_EQ(proxies[0].find("name")->text(), "true");
  EXPECT_EQ(proxies[0].find("password")->text(), "0123");
  EXPECT_EQ(proxies[0].find("password")->kind(), yaml::NodeKind::String);
  EXPECT_EQ(proxies[1].find("name")->text(), "a: b");
  EXPECT_EQ(proxies[1].find("password")->text(), "x\ny");
  // The merge key is resolved: its anchor's entries stand in its place.
  EXPECT_EQ(proxies[1].find("<<"), nullptr);
  EXPECT_EQ(proxies[1].find("udp")->kind(), yaml::NodeKind::Bool);
  // The merged entry comes out at the front of the proxy, ahead of the proxy's own keys.
  EXPECT_EQ(proxies[1].entries().front().first.text(), "udp");
}

// Rule texts come from the user and may hold YAML syntax, so they have to be written as quoted
// data where needed. The seven prepended texts plus the subscription's own rule make the eight
// expected lines. Written raw, the first would add a top-level key, \"#comment\" would vanish and
// \"true\" would turn into a Bool.
TEST(RuntimeConfig, RuleTextsCannotChangeTheFilesStructure) {
  CustomRules rules;
  rules.prepend = {"x\ninjected: true", "a: b", "- MATCH,DIRECT", "#comment", "true", "0123", "'quoted'"};
  const std::string runtime = build("rules:\n  - MATCH,DIRECT\n", settings_with(false), rules);
  const auto lines = rule_lines(runtime);
  ASSERT_EQ(lines.size(), 8u);
  // No text here starts with \"MATCH,\" except the subscription's rule, and nothing is deleted, so
  // the prepended lines keep their indexes.
  for (std::size_t i = 0; i < rules.prepend.size(); ++i) EXPECT_EQ(lines[i], rules.prepend[i]);
  const yaml::Node doc = parse(runtime);
  EXPECT_EQ(doc.find("injected"), nullptr);
  for (const auto& rule : doc.find("rules")->items()) EXPECT_TRUE(rule.is_string());
}

// The custom member is filled by position in the table below: prepend, then append, then delete.
struct RulesCase {
  const char* name;
  std::vector<std::string> subscription;
  CustomRules custom;
  std::vector<std::string> expected;
};

// Deletion works on the subscription's lines and drops those containing a delete text; prepended
// lines then go to the front, and appended ones before the first line starting with \"MATCH,\", or
// to the end if there is none. In the first case \"bad\" drops DOMAIN,bad.com,REJECT, P goes first
// and A lands before MATCH,PROXY. An empty delete text is contained in any line, so R1 and R2 both
// go, while P and A stay because they are not subject to deletion.
TEST(RuntimeConfig, CustomRulesAreMergedIntoTheRuleList) {
  const std::vector<RulesCase> cases = {
      {"delete, prepend and append", {"DOMAIN,bad.com,REJECT", "MATCH,PROXY"}, {{"P"}, {"A"}, {"bad"}},
       {"P", "A", "MATCH,PROXY"}},
      {"append without MATCH goes last", {"GEOIP,CN,DIRECT"}, {{}, {"A1", "A2"}, {}},
       {"GEOIP,CN,DIRECT", "A1", "A2"}},
      {"a prepended MATCH counts for append", {"GEOIP,CN,DIRECT"}, {{"MATCH,P"}, {"A"}, {}},
       {"A", "MATCH,P", "GEOIP,CN,DIRECT"}},
      {"empty delete entry removes every text rule", {"R1", "R2"}, {{"P"}, {"A"}, {""}}, {"P", "A"}},
      {"duplicates stay", {"R", "MATCH,X"}, {{"R", "R"}, {}, {}}, {"R", "R", "R", "MATCH,X"}},
      {"delete is case-sensitive", {"DOMAIN,Bad.com,X"}, {{}, {}, {"bad"}}, {"DOMAIN,Bad.com,X"}},
      {"MATCH needs the comma", {"MATCH", "MATCH,Y"}, {{}, {"A"}, {}}, {"MATCH", "A", "MATCH,Y"}},
  };
  // The lines are put in single quotes so that YAML reads them as texts whatever they contain; a
  // rule in the table must therefore not hold a single quote itself.
  for (const auto& c : cases) {
    std::string sub = "rules:\n";
    for (const auto& line : c.subscription) sub += "  - '" + line + "'\n";
    EXPECT_EQ(rule_lines(build(sub, settings_with(false), c.custom)), c.expected) << c.name;
  }
}

// Custom rules change a list that is there and do nothing else: a missing rules key is not added,
// and a scalar under it keeps its value.
TEST(RuntimeConfig, RulesThatAreNotAListAreLeftAloneAndNeverCreated) {
  const CustomRules rules{{"P"}, {"A"}, {"x"}};
  EXPECT_EQ(parse(build("mode: rule\n", settings_with(false), rules)).find("rules"), nullptr);
  EXPECT_EQ(parse(build("rules: none\n", settings_with(false), rules)).find("rules")->text(), "none");
  // Non-text rules stay through a delete of everything.
  const yaml::Node doc = parse(build("rules:\n  - 5\n  - {a: 1}\n  - x\n", settings_with(false), {{}, {}, {""}}));
  // The empty delete text takes out x, the one text item; the number 5 and the mapping {a: 1} are
  // not texts and remain.
  EXPECT_EQ(doc.find("rules")->items().size(), 2u);
}

// Removing the emptied mixin fills its slot with the last key instead of shifting the rest, so a,
// mixin, b, c becomes a, c, b. The expected lists also fix the order of steps: tun is added before
// this removal and can be the key that moves, while dns and the keys after it are added later and
// stay at the end.
TEST(RuntimeConfig, MixinLosesDnsAndDisappearsWhenEmpty) {
  // mixin holding only dns: the last key moves into its place.
  EXPECT_EQ(top_keys(build("a: 1\nmixin:\n  dns: {enable: true}\nb: 2\nc: 3\n", settings_with(false))),
            (std::vector<std::string>{"a", "c", "b", "dns", "external-controller", "secret", "allow-lan", "mixed-port"}));
  // With TUN on, tun is that last key.
  EXPECT_EQ(top_keys(build("a: 1\nmixin:\n  dns: {enable: true}\nb: 2\n", settings_with(true))),
            (std::vector<std::string>{"a", "tun", "b", "dns", "external-controller", "secret", "allow-lan", "mixed-port"}));
  // With another key inside, mixin stays and loses just its dns entry, even where that entry is a
  // plain number.
  const yaml::Node kept = parse(build("mixin:\n  dns: 1\n  hosts: 2\n", settings_with(false)));
  ASSERT_NE(kept.find("mixin"), nullptr);
  EXPECT_EQ(kept.find("mixin")->find("dns"), nullptr);
  EXPECT_NE(kept.find("mixin")->find("hosts"), nullptr);
}

// A dns key in the subscription keeps its position while its content is replaced; without one, dns
// follows the subscription's own keys and comes before the controller, secret, LAN and port keys.
TEST(RuntimeConfig, TheDnsBlockIsReplacedInPlaceOrAddedLast) {
  EXPECT_EQ(top_keys(build("dns: {enable: false}\nmode: rule\n", settings_with(false))),
            (std::vector<std::string>{"dns", "mode", "external-controller", "secret", "allow-lan", "mixed-port"}));
  const yaml::Node doc = parse(build("mode: rule\n", settings_with(false)));
  EXPECT_EQ(top_keys(build("mode: rule\n", settings_with(false))), (std::vector<std::string>{"mode", "dns", "external-controller", "secret", "allow-lan",
                                                                                            "mixed-port"}));
  // The subscription here has no dns at all, so this list and the IPv6 switch come from the
  // generator's own block.
  EXPECT_EQ(doc.find("dns")->find("fake-ip-filter")->items().size(), 18u);
  EXPECT_FALSE(doc.find("dns")->find("ipv6")->as_bool());
}

// Kept, but off: the core never sets up TUN while the user's TUN is off.
TEST(RuntimeConfig, TunOffKeepsTheSubscriptionsTunBlockSwitchedOff) {
  // Other keys of the block, such as the device, pass through; just the switch is turned from true
  // to false.
  const yaml::Node doc = parse(build("tun:\n  enable: true\n  device: utun9\n", settings_with(false)));
  EXPECT_EQ(doc.find("tun")->find("device")->text(), "utun9");
  EXPECT_FALSE(doc.find("tun")->find("enable")->as_bool());
  EXPECT_EQ(top_keys(build("tun:\n  device: utun9\n", settings_with(false))).front(), "tun");
  // Switching off means changing an enable key that exists. A block without one does not gain it,
  // and a subscription without a tun block does not gain a block.
  EXPECT_EQ(parse(build("tun:\n  device: utun9\n", settings_with(false))).find("tun")->find("enable"), nullptr);
  EXPECT_EQ(parse(build("mode: rule\n", settings_with(false))).find("tun"), nullptr);
}

// A list or a plain text at the top has no keys to set, so the generator succeeds and adds
// nothing: no dns, controller, secret or tun, even with TUN on.
TEST(RuntimeConfig, ADocumentThatIsNotAMappingIsWrittenBack) {
  EXPECT_EQ(build("- a\n- b\n", settings_with(true)), "- a\n- b\n");
  EXPECT_EQ(build("just text\n", settings_with(false)), "just text\n");
}

TEST(RuntimeConfig, TheControllerListensOnLoopbackWithASecret) {
  const yaml::Node own = parse(build("external-controller: 0.0.0.0:9097\nsecret: theirs\n", settings_with(false)));
  EXPECT_EQ(own.find("external-controller")->text(), "127.0.0.1:9097");
  EXPECT_EQ(own.find("secret")->text(), "theirs");
  const yaml::Node none = parse(build("external-controller: ':9098'\nsecret: ''\n", settings_with(false)));
  EXPECT_EQ(none.find("external-controller")->text(), "127.0.0.1:9098");
  EXPECT_EQ(none.find("secret")->text(), kSecret);
  const yaml::Node bad = parse(build("external-controller: 'host:port'\n", settings_with(false)));
  EXPECT_EQ(bad.find("external-controller")->text(), "127.0.0.1:9090");
}

// Merge keys have to be resolved before the controller keys are rewritten; otherwise an address
// brought in by \"<<\" would stay beside the rewritten one. The output therefore holds no \"<<\"
// at all. The plain controller is present in each case, the Unix socket and pipe forms in none.
TEST(RuntimeConfig, EveryControllerFormIsLockedToLoopback) {
  struct Case {
    const char* name;
    std::string subscription;
    std::string controller;
    const char* tls;  // nullptr: no TLS listener
  };
  // The two address keys treat bad input differently: without a usable address the plain
  // controller falls back to port 9090, but the TLS one is removed, because the core can do
  // without it.
  const Case cases[] = {
      {"no controller", "mode: rule\n", "127.0.0.1:9090", nullptr},
      {"merged in", "<<: {external-controller: '0.0.0.0:9191'}\nmode: rule\n", "127.0.0.1:9191", nullptr},
      {"merged from an anchor", "x: &x {external-controller: ':9192', external-controller-tls: '0.0.0.0:9443'}\n<<: *x\n",
       "127.0.0.1:9192", "127.0.0.1:9443"},
      {"every form", "external-controller: '[::]:9193'\nexternal-controller-tls: ':9444'\n"
       "external-controller-unix: /tmp/core.sock\nexternal-controller-pipe: '\\\\.\\pipe\\core'\n",
       "127.0.0.1:9193", "127.0.0.1:9444"},
      {"unusable TLS address", "external-controller-tls: ''\n", "127.0.0.1:9090", nullptr},
  };
  for (const auto& c : cases) {
    const yaml::Node doc = parse(build(c.subscription, settings_with(false)));
    ASSERT_NE(doc.find("external-controller"), nullptr) << c.name;
    EXPECT_EQ(doc.find("external-controller")->text(), c.controller) << c.name;
    // Tells a listener that must be absent from one that must be rewritten; the ASSERT in the
    // second branch guards the dereference after it.
    if (c.tls == nullptr) {
      EXPECT_EQ(doc.find("external-controller-tls"), nullptr) << c.name;
    } else {
      ASSERT_NE(doc.find("external-controller-tls"), nullptr) << c.name;
      EXPECT_EQ(doc.find("external-controller-tls")->text(), c.tls) << c.name;
    }
    EXPECT_EQ(doc.find("external-controller-unix"), nullptr) << c.name;
    EXPECT_EQ(doc.find("external-controller-pipe"), nullptr) << c.name;
    EXPECT_EQ(doc.find("<<"), nullptr) << c.name;
    EXPECT_EQ(doc.find("secret")->text(), kSecret) << c.name;
  }
}

// Covers blanks in three spellings: plain spaces, an escaped tab in double quotes, and a line
// break that YAML folds into a space within single quotes. The test for blankness has to work on
// the parsed value, as the raw texts look different.
TEST(RuntimeConfig, ASecretOfBlanksIsNone) {
  for (const char* secret : {"'   '", "\"\\t \"", "' \n'"}) {
    const std::string sub = std::string("external-controller: 127.0.0.1:9090\nsecret: ") + secret + "\n";
    EXPECT_EQ(parse(build(sub, settings_with(false))).find("secret")->text(), kSecret) << secret;
  }
  // Blanks count just for deciding whether there is a secret. One with other characters is written
  // untrimmed, since a changed secret would no longer match the one the subscription names.
  EXPECT_EQ(parse(build("secret: ' kept '\n", settings_with(false))).find("secret")->text(), " kept ");
}

// With LAN access off, allow-lan is rewritten where it stands and bind-address is removed; with it
// on, the subscription's bind-address passes.
TEST(RuntimeConfig, LanAccessFollowsTheUsersSetting) {
  const std::string sub = "mixed-port: 7890\nallow-lan: true\nbind-address: '*'\nmode: rule\n";
  UserSettings closed = settings_with(false);
  ASSERT_FALSE(closed.proxy.allow_lan);  // the default
  const std::string shut = build(sub, closed);
  EXPECT_EQ(top_keys(shut), (std::vector<std::string>{"mixed-port", "allow-lan", "mode", "dns", "external-controller", "secret"}));
  EXPECT_FALSE(parse(shut).find("allow-lan")->as_bool());

  UserSettings open = settings_with(false);
  open.proxy.allow_lan = true;
  const yaml::Node lan = parse(build(sub, open));
  EXPECT_TRUE(lan.find("allow-lan")->as_bool());
  EXPECT_EQ(lan.find("bind-address")->text(), "*");

  // The key is written even when the subscription lacks it, in both states and as a real Bool, so
  // the result does not rest on the core's own default.
  const yaml::Node added = parse(build("mode: rule\n", open));
  EXPECT_TRUE(added.find("allow-lan")->as_bool());
  EXPECT_EQ(parse(build("mode: rule\n", closed)).find("allow-lan")->kind(), yaml::NodeKind::Bool);
}

// The system proxy points at the mixed port, so runtime.yaml always has one the core can listen on.
// Keys that would open the core to others or let it change the system: the controller's CORS opening and the
// system clock never pass; the LAN address lists pass only with LAN access on.
TEST(RuntimeConfig, KeysThatOpenTheCoreOrChangeTheSystemDoNotPass) {
  // Each line pairs a key to be stopped with a setting of its own: ntp loses one entry, the CORS
  // block goes completely and the address list depends on LAN access.
  const std::string sub =
      "mode: rule\n"
      "ntp: {enable: true, server: time.example, write-to-system: true, port: 123}\n"
      "external-controller-cors: {allow-origins: ['*'], allow-private-network: true}\n"
      "lan-allowed-ips: [0.0.0.0/0, '::/0']\n";
  // The expected results differ between the two cases in the address list alone; the clock and
  // CORS checks must hold with LAN access on as well.
  const struct {
    bool lan;
    bool lan_lists_kept;
  } cases[] = {{false, false}, {true, true}};
  for (const auto& c : cases) {
    UserSettings settings = settings_with(false);
    settings.proxy.allow_lan = c.lan;
    const yaml::Node doc = parse(build(sub, settings));
    ASSERT_NE(doc.find("ntp"), nullptr);
    EXPECT_EQ(doc.find("ntp")->find("write-to-system"), nullptr) << c.lan;
    EXPECT_EQ(doc.find("ntp")->find("server")->text(), "time.example");
    const std::vector<std::string> ntp_keys = [&] {
      std::vector<std::string> keys;
      for (const auto& [key, value] : doc.find("ntp")->entries()) keys.push_back(key.text());
      return keys;
    }();
    // The time client itself is allowed, so the other ntp entries have to come through in their
    // order with write-to-system gone from between them.
    EXPECT_EQ(ntp_keys, (std::vector<std::string>{"enable", "server", "port"}));
    EXPECT_EQ(doc.find("external-controller-cors"), nullptr) << c.lan;
    EXPECT_EQ(doc.find("lan-allowed-ips") != nullptr, c.lan_lists_kept) << c.lan;
  }
}

// The fallback mixed port never lands on a port a named listener already uses.
TEST(RuntimeConfig, TheFallbackMixedPortAvoidsTheListenersPorts) {
  // The search starts at the user's mixed port, 7890 by default, and counts up past ports in use.
  // With listeners on 7890 and 7891 it ends at 7892. A port given as text is not counted, nor is
  // an item that is not a mapping, so the last case stays at 7890.
  const struct {
    const char* subscription;
    std::uint64_t port;
  } cases[] = {
      {"port: 7000\nlisteners:\n  - {name: a, type: socks, port: 7890}\n", 7891},
      {"listeners:\n  - {name: a, type: socks, port: 7890}\n  - {name: b, type: http, port: 7891}\n", 7892},
      {"listeners:\n  - {name: a, type: socks, port: '7890'}\n  - plain\n", 7890},
  };
  for (const auto& c : cases) {
    // The choice of port must not depend on LAN access, although that setting changes how the
    // listeners themselves are written.
    for (bool lan : {false, true}) {
      UserSettings settings = settings_with(false);
      settings.proxy.allow_lan = lan;
      const yaml::Node doc = parse(build(c.subscription, settings));
      ASSERT_NE(doc.find("mixed-port"), nullptr) << c.subscription;
      EXPECT_EQ(doc.find("mixed-port")->magnitude(), c.port) << c.subscription;
    }
  }
}

// A mixed-port from the subscription is kept if it is an integer that can be a port: 7897 passes,
// while 0, -1, 70000 and a list do not. Otherwise the search begins at the setting and skips the
// other proxy ports and the controller's. With the controller on 7890, redir-port 7891 and
// tproxy-port 7892, the result is 7893.
TEST(RuntimeConfig, AUsableMixedPortIsAlwaysThere) {
  const struct {
    const char* subscription;
    std::uint16_t setting;
    std::uint64_t port;
  } cases[] = {
      {"mode: rule\n", 7890, 7890},
      {"port: 7890\nsocks-port: 7891\nmode: rule\n", 7890, 7892},
      {"mixed-port: 0\nport: 7890\n", 7890, 7891},
      {"mixed-port: 70000\n", 7890, 7890},
      {"mixed-port: -1\n", 7890, 7890},
      {"mixed-port: [7897]\n", 7890, 7890},
      {"mixed-port: 7897\n", 7890, 7897},
      {"external-controller: 0.0.0.0:7890\nredir-port: 7891\ntproxy-port: 7892\n", 7890, 7893},
      {"mode: rule\n", 7777, 7777},
      {"mode: rule\n", 9090, 9091},  // the controller's default port is taken
  };
  for (const auto& c : cases) {
    UserSettings settings = settings_with(false);
    settings.proxy.mixed_port = c.setting;
    const yaml::Node doc = parse(build(c.subscription, settings));
    const yaml::Node* port = doc.find("mixed-port");
    ASSERT_NE(port, nullptr) << c.subscription;
    // The kind is checked too, because a quoted \"7890\" would be a text and not a port number.
    EXPECT_EQ(port->kind(), yaml::NodeKind::Int) << c.subscription;
    EXPECT_EQ(port->magnitude(), c.port) << c.subscription;
  }
  // A usable port keeps its place; an added one comes last.
  EXPECT_EQ(top_keys(build("mixed-port: 7897\nmode: rule\n", settings_with(false))).front(), "mixed-port");
  // An unusable value loses its place as well: the old entry is taken out from the front and the
  // fallback added at the end.
  EXPECT_EQ(top_keys(build("mixed-port: 0\nmode: rule\n", settings_with(false))).back(), "mixed-port");
}

// One sample for many ways a subscription can open a listening socket: an IPv4 or IPv6 wildcard,
// no listen key, an address inside a comma-separated text, one in a mapping, and share links with
// a wildcard or an empty host. The external-ui and DoH keys are here to be removed. The tests with
// LAN access off and on read the same text, so their differences come from that setting.
const char* const kOpenInbounds =
    "allow-lan: true\nbind-address: 0.0.0.0\nmixed-port: 7890\n"
    "listeners:\n"
    "  - {name: in-socks, type: socks, listen: 0.0.0.0, port: 10808}\n"
    "  - {name: in-http, type: http, port: 10809}\n"
    "  - {name: in-v6, type: mixed, listen: '::', port: 10810}\n"
    "tunnels:\n"
    "  - tcp/udp,0.0.0.0:6553,114.114.114.114:53,proxy\n"
    "  - {network: [tcp], address: '[::]:7777', target: target.example:80}\n"
    "tuic-server: {enable: true, listen: '0.0.0.0:10443'}\n"
    "ss-config: ss://AEAD_CHACHA20_POLY1305:password@:23456\n"
    "vmess-config: vmess://b831381d-6324-4d53-ad4f-8cda48b30811@0.0.0.0:12345?x=1\n"
    "external-ui: ui\nexternal-ui-name: xd\nexternal-ui-url: https://ui.example/dist.zip\n"
    "external-doh-server: /dns-query\n"
    "dns: {enable: true, listen: '0.0.0.0:53'}\n";

// Matches by prefix, so external-ui-name and external-ui-url are found along with external-ui. An
// empty result means that no key of this family got through.
std::vector<std::string> external_ui_keys(const yaml::Node& doc) {
  std::vector<std::string> out;
  for (const auto& [key, value] : doc.entries()) {
    if (key.text().starts_with("external-ui") || key.text() == "external-doh-server") out.push_back(key.text());
  }
  return out;
}

// Searches the raw text first, so that a wildcard under a key the test does not name is found as
// well, and then checks the rewritten places one by one.
TEST(RuntimeConfig, WithLanAccessOffEveryInboundListensOnLoopback) {
  const std::string text = build(kOpenInbounds, settings_with(false));
  // No wildcard address anywhere (the fallback filter's 240.0.0.0/4 is a range, not an address).
  for (auto at = text.find("0.0.0.0"); at != std::string::npos; at = text.find("0.0.0.0", at + 1)) {
    EXPECT_EQ(text.compare(at - 2, 12, "240.0.0.0/4\n"), 0) << text.substr(at - 20, 40);
  }
  // Looks for a double colon anywhere, which covers both '::' in a listener and '[::]:7777' in a
  // tunnel.
  EXPECT_EQ(text.find("::"), std::string::npos) << text;
  const yaml::Node doc = parse(text);
  EXPECT_FALSE(doc.find("allow-lan")->as_bool());
  EXPECT_EQ(doc.find("bind-address"), nullptr);
  // The port is 1053 and not the subscription's 53, since the dns block is the generator's own.
  EXPECT_EQ(doc.find("dns")->find("listen")->text(), "127.0.0.1:1053");
  const auto& listeners = doc.find("listeners")->items();
  ASSERT_EQ(listeners.size(), 3u);
  // The second listener had no listen key, so the address has to be added there and not just
  // replaced; the ports stay as they were.
  for (const auto& listener : listeners) EXPECT_EQ(listener.find("listen")->text(), "127.0.0.1");
  EXPECT_EQ(listeners[1].find("port")->magnitude(), 10809u);
  const auto& tunnels = doc.find("tunnels")->items();
  ASSERT_EQ(tunnels.size(), 2u);
  EXPECT_EQ(tunnels[0].text(), "tcp/udp,127.0.0.1:6553,114.114.114.114:53,proxy");
  EXPECT_EQ(tunnels[1].find("address")->text(), "127.0.0.1:7777");
  EXPECT_EQ(doc.find("tuic-server")->find("listen")->text(), "127.0.0.1:10443");
  // The empty host before :23456 is filled in, and in the next link the query after the port is
  // kept; method, password and ID are carried over unchanged.
  EXPECT_EQ(doc.find("ss-config")->text(), "ss://AEAD_CHACHA20_POLY1305:password@127.0.0.1:23456");
  EXPECT_EQ(doc.find("vmess-config")->text(), "vmess://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:12345?x=1");
  EXPECT_TRUE(external_ui_keys(doc).empty());
}

// LAN access lets the inbound addresses through as written, and a listener without a listen key is
// not given one. The DNS listener opens too, still on the generator's port 1053. The web UI keys
// and the controller's loopback address do not depend on this setting.
TEST(RuntimeConfig, WithLanAccessOnTheListenersAreTheUsersChoiceButNoWebUiPasses) {
  UserSettings settings = settings_with(false);
  settings.proxy.allow_lan = true;
  const yaml::Node doc = parse(build(kOpenInbounds, settings));
  EXPECT_TRUE(doc.find("allow-lan")->as_bool());
  EXPECT_EQ(doc.find("bind-address")->text(), "0.0.0.0");
  EXPECT_EQ(doc.find("dns")->find("listen")->text(), "0.0.0.0:1053");
  EXPECT_EQ(doc.find("listeners")->items()[0].find("listen")->text(), "0.0.0.0");
  EXPECT_EQ(doc.find("listeners")->items()[1].find("listen"), nullptr);
  EXPECT_EQ(doc.find("ss-config")->text(), "ss://AEAD_CHACHA20_POLY1305:password@:23456");
  EXPECT_TRUE(external_ui_keys(doc).empty());
  EXPECT_EQ(doc.find("external-controller")->text(), "127.0.0.1:9090");
}

// Inbounds whose address cannot be moved to loopback are left out rather than left open.
TEST(RuntimeConfig, InboundsWithoutAPortAreDroppedWithLanAccessOff) {
  const yaml::Node doc = parse(build("ss-config: 'ss://m:p@0.0.0.0'\ntuic-server: {listen: '0.0.0.0'}\n"
                                     "tunnels: ['tcp,0.0.0.0,x:1', {address: 0.0.0.0}, 'udp,127.0.0.1:53,y:53']\n",
                                     settings_with(false)));
  EXPECT_EQ(doc.find("ss-config"), nullptr);
  EXPECT_EQ(doc.find("tuic-server"), nullptr);
  ASSERT_EQ(doc.find("tunnels")->items().size(), 1u);
  EXPECT_EQ(doc.find("tunnels")->items()[0].text(), "udp,127.0.0.1:53,y:53");
}

// runtime.yaml is written entry by entry as the subscription is read, or from the whole tree where that
// cannot be done; both ways must give the same text, whatever the subscription holds.
// The text made entry by entry (or by hand) is the whole tree's, and so is a failure.
void expect_whole_trees_text(const std::string& sub, const UserSettings& settings, const CustomRules& rules) {
  // This entry point picks the way of writing by itself and may fall back to the tree; the second
  // call forces the tree, which serves as the reference.
  auto streamed = build_runtime_config(sub, settings, rules, kSecret);
  auto whole = build_runtime_config_from_tree(sub, settings, rules, kSecret);
  // The message is built just when the outcomes differ, so exactly one side has an error to print
  // and the expression picks that side. A failed ASSERT leaves this helper alone; the loops
  // calling it continue with the next text.
  ASSERT_EQ(streamed.ok(), whole.ok()) << sub << (streamed.ok() ? whole.error() : streamed.error());
  if (streamed.ok()) {
    EXPECT_EQ(*streamed, *whole) << sub;
  } else {
    EXPECT_EQ(streamed.error(), whole.error()) << sub;
  }
}

TEST(RuntimeConfig, EntryByEntryAndWholeTreeGiveTheSameText) {
  // The texts gather what makes writing in one pass hard: rules ahead of other lists, quoted keys,
  // tags, anchors used later, merges at the top, keys that are not texts, and keys whose effect is
  // known only at the end, such as a mixin that becomes empty or ports to be avoided. Some must
  // fail, and then the errors are compared.
  const std::string subscriptions[] = {
      config_fixture("subscription.yaml"),
      "proxies: []\nrules: []\n",
      "rules:\n  - MATCH,DIRECT\n  - DOMAIN,site1.example,DIRECT\nproxies:\n    - {name: a, type: ss}\n",
      "'rules': [DOMAIN,site1.x,DIRECT, 'DOMAIN,keep.x,DIRECT']\n'proxy-groups': !tagged [a]\nproxies: &p [x]\nz: *p\n",
      "dns: {enable: false}\ntun: {enable: false}\nsecret: '  '\nallow-lan: true\nbind-address: '*'\n"
      "external-controller-tls: ':9443'\nexternal-controller-unix: /x.sock\nexternal-controller: 7\n",
      "mixin:\n  dns: {enable: true}\n  hosts: {a: 1.2.3.4}\nmode: rule\n",
      "mode: rule\nmixin: {dns: {enable: true}}\nlast: 1\n",              // an emptied mixin
      "mode: rule\nmode: global\n",                                     // repeated key: an error either way
      "<<: {external-controller: '0.0.0.0:1'}\n",                        // merge at the top
      "? [complex]\n: key\nmode: rule\n",
      "x: &a {k: v}\nproxies:\n  - {<<: *a, name: n}\n  - *a\n",
      "- not\n- a mapping\n",
      "!tagged {mode: rule}\n",
      "a: 1\n---\nb: 2\n",
      "",
      kOpenInbounds,
      "port: 7890\nsocks-port: 7891\nexternal-controller: :7892\nmixed-port: 0\n",
      "mixed-port: 7897\nlisteners: [{name: a, listen: 0.0.0.0}, plain]\ntunnels: [bad]\n",
      "tun: {enable: true, stack: system}\nntp: {write-to-system: true}\nexternal-controller-cors: {}\n"
      "lan-allowed-ips: [0.0.0.0/0]\nport: 7000\nlisteners: [{name: a, port: 7890}]\n",
  };
  CustomRules rules = fixture_rules();
  // A prepended MATCH moves the place for appended rules in front of itself, so their position is
  // settled before any rule of the subscription is read.
  rules.prepend.push_back("MATCH,FIRST");
  // Each text runs with both TUN states, both LAN states, and with and without custom rules, as
  // each of these adds, removes or rewrites entries.
  for (bool tun : {false, true}) {
    for (bool lan : {false, true}) {
      UserSettings settings = settings_with(tun);
      settings.proxy.allow_lan = lan;
      for (const auto& sub : subscriptions) {
        for (const CustomRules& custom : {CustomRules{}, rules}) expect_whole_trees_text(sub, settings, custom);
      }
    }
  }
}

// The shape panels serve, whose proxies and group lists are read by hand, and every way such a text can leave that
// shape: the hand reading gives the whole tree's text or, where it cannot, leaves the text to libyaml.
TEST(RuntimeConfig, PanelListsReadByHandGiveTheWholeTreesText) {
  const std::string head = "mixed-port: 7890\nallow-lan: true\nmode: rule\n";
  // Mixes the forms a one-line entry can take: non-ASCII names, single and double quotes, an
  // apostrophe inside double quotes, nested mappings, a port given as text and a null written as
  // ~.
  const std::string entries =
      "    - { name: '剩余流量：182.09 GB', type: ss, server: info.example.net, port: 443, cipher: aes-128-gcm }\n"
      "    - { name: '🇭🇰 香港 00001 | IPLC', type: vmess, server: n1.cdn.example.net, port: 10001, uuid: a-b, "
      "alterId: 0, tls: true, ws-opts: { path: /v2ray1, headers: { Host: n1.cdn.example.net } } }\n"
      "    - { name: \"it's\", type: trojan, server: n2.example.net, port: '443', up: '100 Mbps', sni: ~ }\n";
  const std::string groups = "    - { name: Proxy, type: select, proxies: ['🇭🇰 香港 00001 | IPLC', \"it's\", DIRECT] }\n"
                             "    - { name: Auto, type: url-test, proxies: [Proxy], url: 'http://x/generate_204', "
                             "interval: 300 }\n";
  const std::string rules = "rules:\n    - 'DOMAIN-SUFFIX,local,DIRECT'\n    - 'MATCH,Proxy'\n";
  const std::string panel = head + "proxies:\n" + entries + "proxy-groups:\n" + groups + rules;
  // Puts the odd line after three ordinary entries, so the hand reading is already under way when
  // it meets something it may not be able to take.
  auto with_entry = [&](const std::string& line) { return head + "proxies:\n" + entries + line + "\n" + rules; };
  // The first texts vary the layout: lists first and last, blank lines and notes between, no
  // indentation, CRLF line ends. Later ones leave the shape through repeated keys, anchors, merges
  // or entries over several lines, or break after the list, when much has already been read.
  const std::string subscriptions[] = {
      panel,
      "proxies:\n" + entries + "proxy-groups:\n" + groups,                  // the lists first and last
      head + "proxies:   \n\n" + entries + "# a note\n\n" + "proxy-groups:\n" + groups + rules,
      head + "proxies:\n- { name: a, type: ss }\n- { name: b, type: ss }\nrules: []\n",  // items at the margin
      "mode: rule\r\nproxies:\r\n  - { name: a, type: ss }\r\nrules:\r\n  - MATCH,DIRECT\r\n",
      "proxies:\n  - [a, b]\n  - { name: c }\n",                            // a list item
      with_entry("    - { name: d, name: e }"),                             // a key twice in an entry
      with_entry("    - { name: d, port: &p 1, other: *p }"),
      with_entry("    - { <<: { type: ss }, name: d }"),
      with_entry("    - { name: \"tab\\there\" }"),
      with_entry("    - { name: d,\n      type: ss }"),                     // an entry over two lines
      with_entry("      - { name: d }"),                                    // another indentation
      with_entry("    - name: d\n      type: ss"),                          // a block entry among them
      with_entry("    - { name: d } # fine\n    - { name: x, port: !!str 1 }"),
      head + "proxies:\n" + entries + "proxies:\n" + entries,              // the list twice
      head + "proxies:\n" + entries + "rules: []\nproxies: []\n",
      "note: \"a\nproxies:\n    - { name: a }\nb\"\nmode: rule\n",          // the key line inside a quoted text
      "mixin: {dns: {enable: true}}\nproxies:\n" + entries,                  // a mixin emptied
      head + "proxies:\n" + entries + "rules: [unclosed\n",                  // broken after the list
      "x: [\nproxies:\n" + entries + "]\n",
      head + "proxies:\n" + entries + "---\nmode: global\n",                 // a second document
      head + "proxies:\n" + entries + "...\n",
      "%YAML 1.1\n---\n" + panel,
  };
  CustomRules custom = fixture_rules();
  custom.prepend.push_back("MATCH,FIRST");
  for (bool lan : {false, true}) {
    UserSettings settings = settings_with(false);
    settings.proxy.allow_lan = lan;
    for (const auto& sub : subscriptions) {
      for (const CustomRules& rules : {CustomRules{}, custom}) expect_whole_trees_text(sub, settings, rules);
    }
  }
}

struct BadInput {
  const char* name;
  std::string text;
};

// Each of the nine lines from b to j holds ten aliases of the line before. The first list has 10
// items, so expanding all would give 10 to the 10th power in the last, from a text of a few
// hundred bytes.
std::string billion_laughs() {
  std::string text = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'j'; ++c) {
    text += std::string(1, c) + ": &" + c + " [";
    // The first alias gets no comma before it, so the list stays valid YAML and the failure comes
    // from the expansion and not from the syntax.
    for (int i = 0; i < 10; ++i) text += std::string(i ? ", " : "") + "*" + prev;
    text += "]\n";
    prev = c;
  }
  return text;
}

// Whatever is wrong, the error starts with one common prefix. The deeply nested and alias-heavy
// texts must also be given up early: the two-second bound would not hold if the aliases were
// expanded in full.
TEST(RuntimeConfig, BadSubscriptionsFailWithTheParseText) {
  const std::vector<BadInput> cases = {
      {"not YAML", "proxies: [unclosed\n"},
      {"empty", ""},
      {"comments only", "# nothing\n"},
      {"two documents", "a: 1\n---\nb: 2\n"},
      {"billion laughs", billion_laughs()},
      {"deep nesting", std::string(1000, '[') + std::string(1000, ']')},
      {"duplicate key", "mode: rule\nmode: global\n"},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    auto text = build_runtime_config(c.text, settings_with(false), {}, kSecret);
    ASSERT_FALSE(text.ok()) << c.name;
    EXPECT_TRUE(text.error().starts_with("Failed to parse subscription config: ")) << c.name << ": " << text.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << c.name;
  }
}

// gtest makes a new fixture object for each test, so each starts with its own application
// environment, and files stored by one test are not there for the next. The subscription is read
// from sub.yaml, and the result goes to runtime.yaml beside it.
class RuntimeConfigFiles : public ::testing::Test {
 protected:
  void write_subscription(const std::string& text) { test::spill(env_.app_dir() / "sub.yaml", text); }
  std::filesystem::path runtime() const { return env_.app_dir() / "runtime.yaml"; }
  test::AppEnv env_;
};

// Follows one complete run, from the two stored inputs to the file the client later reads its port
// and secret from.
TEST_F(RuntimeConfigFiles, WritesRuntimeYamlFromTheStoredFiles) {
  write_subscription(config_fixture("subscription.yaml"));
  test::spill(env_.app_dir() / "custom_rules.json", config_fixture("custom_rules.json"));
  auto written = generate_runtime_config();
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written, runtime());
  const std::string text = test::slurp(runtime());
  EXPECT_EQ(rule_lines(text).front(), "DOMAIN,intranet.corp,DIRECT");
  // The struct keyword is needed because stat is also the name of the function called on the next
  // line.
  struct stat info {};
  ASSERT_EQ(::stat(runtime().c_str(), &info), 0);
  // The mask leaves the permission bits and drops the file type. The file holds the controller's
  // secret, so its owner alone may read or write it.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The secret written is the one the client reads back, with the port.
  const ControllerEndpoint endpoint = controller_endpoint(runtime());
  EXPECT_EQ(endpoint.port, 9097);
  EXPECT_EQ(endpoint.secret, parse(text).find("secret")->text());
  EXPECT_FALSE(endpoint.secret.empty());
}

// One run has to clear the temporary files of four stores, not just those of runtime.yaml. Their
// names follow one pattern: a dot, the target's name, 16 digits and .tmp.
TEST_F(RuntimeConfigFiles, StoresClearWhatInterruptedWritesLeftBehind) {
  write_subscription(config_fixture("subscription.yaml"));
  const std::filesystem::path dir = env_.app_dir();
  const std::vector<std::filesystem::path> stale = {
      dir / ".sub.yaml.0000000000000001.tmp",
      dir / ".runtime.yaml.0000000000000002.tmp",
      dir / ".settings.yaml.0000000000000003.tmp",
      dir / ("." + state::app_data_file_path().filename().string() + ".0000000000000004.tmp"),
  };
  // Has the same form, but its target is not one of the application's stores.
  const std::filesystem::path foreign = dir / ".notes.txt.0000000000000005.tmp";
  for (const auto& path : stale) test::spill(path, "secret: left over\n");
  test::spill(foreign, "x");
  // An age of one hour keeps the files from looking like writes still under way. The foreign file
  // gets the same age, so its name is the one thing that can spare it.
  const auto hour_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& path : stale) std::filesystem::last_write_time(path, hour_ago);
  std::filesystem::last_write_time(foreign, hour_ago);

  ASSERT_TRUE(generate_runtime_config().ok());
  for (const auto& path : stale) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  EXPECT_TRUE(std::filesystem::exists(foreign));
}

// The block goes to a core of the helper service only, whatever the stored switch says; its values are the
// stored settings'.
TEST_F(RuntimeConfigFiles, TheTunBlockFollowsTheCoreItIsWrittenFor) {
  // The stored switch is on from the start, so the missing tun block after the first run shows
  // that the argument decides and not the setting.
  auto manager = settings_manager();
  ASSERT_TRUE(manager.ok());
  UserSettings settings = default_user_settings();
  settings.tun.enable = true;
  ASSERT_TRUE(manager->store_user_settings(settings).ok());
  write_subscription("mode: rule\nlisteners:\n  - {name: t, type: tun}\n  - {name: s, type: socks, port: 7000}\n");
  ASSERT_TRUE(generate_runtime_config().ok());
  // Without the argument the tun listener is left out too, while the socks listener beside it
  // stays.
  yaml::Node child = parse(test::slurp(runtime()));
  EXPECT_EQ(child.find("tun"), nullptr);
  ASSERT_EQ(child.find("listeners")->items().size(), 1u) << "no TUN listener for a child core";
  EXPECT_EQ(child.find("listeners")->items()[0].find("name")->text(), "s");

  // Rewrites the same runtime.yaml from the same stored files; the block and both listeners are
  // there now because of the argument alone.
  ASSERT_TRUE(generate_runtime_config({.tun = true}).ok());
  yaml::Node service = parse(test::slurp(runtime()));
  ASSERT_NE(service.find("tun"), nullptr);
  EXPECT_EQ(service.find("tun")->find("stack")->text(), "gvisor");
  EXPECT_EQ(service.find("listeners")->items().size(), 2u);
}

// While a core runs, a rewrite keeps what it listens on: its ports, controller, secret and DNS listener, even
// when the subscription names others.
TEST_F(RuntimeConfigFiles, ARewriteKeepsTheRunningCoresListeners) {
  // The running core's numbers below are the file's plus 10000, so each value in the result shows
  // which side it came from.
  write_subscription("mixed-port: 7890\nsocks-port: 7891\nport: 7892\nexternal-controller: 127.0.0.1:9090\n"
                     "secret: theirs\nmode: rule\n");
  CoreListeners running;
  running.mixed_port = 17890;
  // The plain port is left out of this list on purpose: 7892 then has to come from the
  // subscription, as there is no running listener to keep.
  running.proxy_ports = {{"socks-port", 17891}};
  running.controller_port = 19090;
  running.secret = "ours";
  running.dns_listen = "127.0.0.1:11053";
  ASSERT_TRUE(generate_runtime_config({.keep = running}).ok());
  const yaml::Node doc = parse(test::slurp(runtime()));
  EXPECT_EQ(doc.find("mixed-port")->magnitude(), 17890u);
  EXPECT_EQ(doc.find("socks-port")->magnitude(), 17891u);
  EXPECT_EQ(doc.find("port")->magnitude(), 7892u) << "a port the running core did not have is the file's";
  EXPECT_EQ(doc.find("external-controller")->text(), "127.0.0.1:19090");
  EXPECT_EQ(doc.find("secret")->text(), "ours");
  EXPECT_EQ(doc.find("dns")->find("listen")->text(), "127.0.0.1:11053");
  // The client reads its endpoint from the file, so it must find the port the core is really
  // listening on.
  EXPECT_EQ(controller_endpoint(runtime()).port, 19090);

  // The same from the whole tree, for a text the entry-by-entry way does not take.
  const std::string odd = "<<: {mode: rule}\nmixed-port: 7890\n";
  // The merge at the top sends this text to the whole tree, and the running listeners must be
  // respected there as well. The running secret also has to win over the fallback passed in.
  auto streamed = build_runtime_config(odd, default_user_settings(), {}, "fallback", &running);
  auto whole = build_runtime_config_from_tree(odd, default_user_settings(), {}, "fallback", &running);
  ASSERT_TRUE(streamed.ok() && whole.ok());
  EXPECT_EQ(*streamed, *whole);
  EXPECT_EQ(parse(*whole).find("mixed-port")->magnitude(), 17890u);
  EXPECT_EQ(parse(*whole).find("secret")->text(), "ours");
}

// Goes through three failures at different stages: no subscription file, a text that cannot be
// parsed and bytes that cannot be read as text. The old file is compared once at the end, which
// covers all three.
TEST_F(RuntimeConfigFiles, FailuresLeaveThePreviousRuntimeYaml) {
  test::spill(runtime(), "previous\n");
  auto missing = generate_runtime_config();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Subscription config not found");
  write_subscription(billion_laughs());
  auto bad = generate_runtime_config();
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().starts_with("Failed to parse subscription config: ")) << bad.error();
  // The bytes FF and FE do not occur in valid UTF-8, so this fails while reading, before any
  // parsing, and carries a different prefix.
  write_subscription("a: \xff\xfe\n");
  auto undecodable = generate_runtime_config();
  ASSERT_FALSE(undecodable.ok());
  EXPECT_TRUE(undecodable.error().starts_with("Failed to read subscription config: ")) << undecodable.error();
  EXPECT_EQ(test::slurp(runtime()), "previous\n");
}

// Subscriptions of about 2 MiB, so runtime.yaml goes to its file in pieces before the end.
std::string large_subscription(std::string_view tail) {
  // An entry takes about 95 bytes, so 25,000 of them make a little over 2 MiB. The tail follows
  // all of them, so what it holds is met after much of the output has been produced.
  std::string text = "mode: rule\nproxies:\n";
  for (int i = 0; i < 25'000; ++i) {
    text += "  - {name: 'node " + std::to_string(i) + "', type: ss, server: s" + std::to_string(i) +
            ".example.net, port: 443, cipher: aes-128-gcm}\n";
  }
  return text + std::string(tail);
}

// The third text fails at its repeated key after pieces have been written; the result must still
// be the untouched old file. In the second, the pieces of the abandoned first pass must not appear
// in the output.
TEST_F(RuntimeConfigFiles, ALargeFileWrittenInPiecesIsTheTextTheGeneratorMakes) {
  const std::string subscriptions[] = {
      large_subscription("rules:\n  - MATCH,DIRECT\n"),
      // Read entry by entry up to the end, then again as a whole tree: the pieces written first must go.
      large_subscription("mixin: {dns: {enable: true}}\nlast: 1\n"),
      large_subscription("rules: [MATCH,DIRECT]\nproxies: []\n"),  // a repeated key fails after many pieces
  };
  for (const auto& sub : subscriptions) {
    // Put back before each text, so that a failing one is checked against known content and not
    // against the previous round's output.
    test::spill(runtime(), "previous\n");
    write_subscription(sub);
    auto written = generate_runtime_config();
    // Neither settings, custom rules nor a secret are given by this test, so the expected text is
    // built from the defaults, no rules and the secret of this installation.
    const std::string secret = install_controller_secret();
    auto expected = build_runtime_config(sub, default_user_settings(), {}, secret);
    ASSERT_EQ(written.ok(), expected.ok()) << (written.ok() ? expected.error() : written.error());
    if (expected.ok()) {
      EXPECT_EQ(test::slurp(runtime()), *expected);
    } else {
      EXPECT_EQ(written.error(), expected.error());
      EXPECT_EQ(test::slurp(runtime()), "previous\n");
    }
    // No temporary file may remain in the directory, whether the run succeeded or failed.
    for (const auto& entry : std::filesystem::directory_iterator(env_.app_dir())) {
      EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }
  }
}

// A rules file that cannot be used does not stop the run: runtime.yaml is still written, with the
// subscription's list as it is.
TEST_F(RuntimeConfigFiles, BrokenCustomRulesMeanNone) {
  write_subscription("rules:\n  - MATCH,DIRECT\n");
  test::spill(env_.app_dir() / "custom_rules.json", "{\"append\": []}");
  ASSERT_TRUE(generate_runtime_config().ok());
  EXPECT_EQ(rule_lines(test::slurp(runtime())), (std::vector<std::string>{"MATCH,DIRECT"}));
}

// Uses the private environment without an application set up in it, so the run ends with this
// error before it can look for a subscription.
TEST(RuntimeConfigDataDir, NoApplicationHandleFails) {
  test::PrivateEnv env;
  auto result = generate_runtime_config();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Cannot determine data directory");
}

struct PortCase {
  std::string file;
  std::uint16_t port;
};

// Reads what follows the last colon, so '[::1]:9098' gives 9098 in spite of the colons in the
// address, and a text without a colon is taken as a whole. A leading plus and the value 0 are
// accepted. An empty rest, a blank, a minus, a lone plus or 65536, one past the largest port, give
// the default 9090, and so does a file that does not parse.
TEST(ControllerPort, ReadsThePortAfterTheLastColon) {
  test::PrivateEnv env;
  const std::vector<PortCase> cases = {
      {"external-controller: 127.0.0.1:9097\n", 9097},
      {"external-controller: '[::1]:9098'\n", 9098},
      {"external-controller: '9099'\n", 9099},
      {"external-controller: 127.0.0.1:+9100\n", 9100},
      {"external-controller: 'x:0'\n", 0},
      {"external-controller: 'x:'\n", 9090},
      {"external-controller: x:65536\n", 9090},
      {"external-controller: x:-1\n", 9090},
      {"external-controller: 'x: 1'\n", 9090},
      {"external-controller: x:+\n", 9090},
      {"external-controller: 9097\n", 9090},  // a number, not a text
      {"mode: rule\n", 9090},
      {"[unclosed\n", 9090},
  };
  const auto file = env.root() / "config.yaml";
  for (const auto& c : cases) {
    test::spill(file, c.file);
    EXPECT_EQ(controller_port_from_config(file), c.port) << c.file;
  }
  // A missing file is not an error for the reader: it yields the default port and an empty secret.
  EXPECT_EQ(controller_port_from_config(env.root() / "missing.yaml"), 9090);
  EXPECT_EQ(controller_endpoint(env.root() / "missing.yaml").secret, "");
}

}  // namespace
}  // namespace tv::config
