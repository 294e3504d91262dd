/*
 * Pins the written text of a core configuration and the defaults that go into its DNS block. The
 * writer tests start from one small configuration, add blocks to it and either compare the text or
 * parse it again to see that values keep their type. The DNS tests call the defaulting functions
 * directly, without writing, and check what is filled in, what is overridden and what is left
 * alone.
 */
#include "config/core_config.h"

#include <gtest/gtest.h>

#include "utils/yaml.h"

namespace tv::config {
namespace {

// Sets just the controller address, so the other six keys in the first test's text come from the
// defaults of MihomoConfig.
MihomoConfig minimal() {
  MihomoConfig config;
  config.external_controller = "127.0.0.1:9090";
  return config;
}

TEST(CoreConfigWriter, AbsentOptionalFieldsLeaveSevenKeys) {
  EXPECT_EQ(write_core_config(minimal()).value(),
            "mixed-port: 7890\n"
            "allow-lan: false\n"
            "ipv6: true\n"
            "unified-delay: true\n"
            "mode: rule\n"
            "log-level: info\n"
            "external-controller: 127.0.0.1:9090\n");
}

// The two nullopt values leave no line in the text, while the empty hijack list is still written
// as []. The rules entry fixes what follows the block and shows that list items sit at the indent
// of their key.
TEST(CoreConfigWriter, TunBlockWritesRequiredKeysAndAnEmptyHijackList) {
  MihomoConfig config = minimal();
  config.tun = TunConfig{true, "gvisor", std::nullopt, true, false, true, {}, std::nullopt};
  config.rules = std::vector<std::string>{"MATCH,DIRECT"};
  const std::string text = write_core_config(config).value();
  EXPECT_NE(text.find("tun:\n"
                      "  enable: true\n"
                      "  stack: gvisor\n"
                      "  auto-route: true\n"
                      "  strict-route: false\n"
                      "  auto-detect-interface: true\n"
                      "  dns-hijack: []\n"
                      "rules:\n"
                      "- MATCH,DIRECT\n"),
            std::string::npos)
      << text;
}

// ends_with starts its match at "dns:" and runs to the end of the text, so an unset field written
// before or after enable would break it. The second check does the same for the three unset
// members of the fallback filter.
TEST(CoreConfigWriter, DnsBlockWritesOnlyWhatIsPresent) {
  MihomoConfig config = minimal();
  config.dns = DnsConfig{};
  config.dns->enable = true;
  EXPECT_TRUE(write_core_config(config)->ends_with("dns:\n  enable: true\n"));
  config.dns->fallback_filter = FallbackFilter{true, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_TRUE(write_core_config(config)->ends_with("dns:\n  enable: true\n  fallback-filter:\n    geoip: true\n"));
}

// Compares through the parser, so the quoting style is free but the type is not: "0123" and "true"
// must come back as strings, and "a: b" must stay one list item instead of becoming a mapping.
TEST(CoreConfigWriter, EveryBlockReadsBackAsWritten) {
  MihomoConfig config = minimal();
  config.secret = "0123";
  // Proxies are held as YAML nodes, so the entry is parsed from text; the quotes make its name a
  // string from the start.
  config.proxies = std::vector<yaml::Node>{yaml::parse_document("{name: 'true', port: 1}").value()};
  config.proxy_groups = std::vector<ProxyGroup>{{"g", "url-test", std::vector<std::string>{"a: b"}, "http://x/204",
                                                 300, 50, std::nullopt, std::nullopt}};
  config.rule_providers = std::map<std::string, RuleProvider>{{"r", {"http", "domain", "http://x", std::nullopt, 86400}}};
  config.proxy_providers = std::map<std::string, ProxyProvider>{
      {"p", {"http", "http://x", "./p.yaml", 3600, HealthCheck{true, "http://x/204", 300}}}};
  const yaml::Node doc = yaml::parse_document(write_core_config(config).value()).value();
  EXPECT_EQ(doc.find("secret")->text(), "0123");
  EXPECT_TRUE(doc.find("secret")->is_string());
  EXPECT_EQ(doc.find("proxies")->items()[0].find("name")->text(), "true");
  EXPECT_TRUE(doc.find("proxies")->items()[0].find("name")->is_string());
  const yaml::Node& group = doc.find("proxy-groups")->items()[0];
  EXPECT_EQ(group.find("proxies")->items()[0].text(), "a: b");
  EXPECT_EQ(group.find("tolerance")->magnitude(), 50u);
  EXPECT_EQ(doc.find("rule-providers")->find("r")->find("behavior")->text(), "domain");
  EXPECT_EQ(doc.find("proxy-providers")->find("p")->find("health-check")->find("interval")->magnitude(), 300u);
}

TEST(DefaultDnsConfig, HasTheSharedDefaults) {
  const DnsConfig dns = default_dns_config();
  EXPECT_TRUE(dns.enable);
  EXPECT_EQ(dns.listen, "0.0.0.0:1053");
  // The TUN test below relies on this count: it looks for its own additions from index 18.
  EXPECT_EQ(dns.fake_ip_filter->size(), 18u);
  EXPECT_EQ(dns.fake_ip_filter->front(), "*.lan");
  EXPECT_EQ(dns.fallback_filter->domain->size(), 5u);
  EXPECT_EQ(dns.fallback->front(), "https://1.1.1.1/dns-query");
}

TEST(ApplyTunDnsDefaults, FillsAMissingBlockAndAddsTheTimePatterns) {
  MihomoConfig config = minimal();
  apply_tun_dns_defaults(config, false);
  ASSERT_TRUE(config.dns);
  EXPECT_EQ(config.dns->ipv6, false);
  const auto& filter = *config.dns->fake_ip_filter;
  // 18 defaults and 4 time patterns make 22, with the additions at the end.
  ASSERT_EQ(filter.size(), 22u);
  EXPECT_EQ(std::vector<std::string>(filter.begin() + 18, filter.end()),
            (std::vector<std::string>{"time.*.com", "time.*.gov", "time.*.edu.cn", "time1.*.com"}));
  // Running the defaults again must change nothing: patterns already present are not added twice,
  // so 22 entries stay 22.
  MihomoConfig twice = config;
  apply_tun_dns_defaults(twice, false);
  EXPECT_EQ(twice.dns, config.dns);
}

// The comparison is case-sensitive: "Redir-Host" counts as any other value and becomes fake-ip, as
// does an absent one.
TEST(ApplyTunDnsDefaults, EnhancedModeEndsFakeIpUnlessExactlyRedirHost) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"redir-host", "redir-host"}, {"Redir-Host", "fake-ip"}, {"fake-ip", "fake-ip"},
      {"other", "fake-ip"},         {std::nullopt, "fake-ip"},
  };
  for (const auto& [given, expected] : cases) {
    MihomoConfig config = minimal();
    config.dns = DnsConfig{};
    config.dns->enhanced_mode = given;
    apply_tun_dns_defaults(config, true);
    EXPECT_EQ(config.dns->enhanced_mode, expected) << given.value_or("(absent)");
  }
}

// The time patterns extend a list but do not create one. A block that is present without a filter
// keeps it absent, unlike a missing block, which first receives the full defaults.
TEST(ApplyTunDnsDefaults, AnAbsentFilterStaysAbsent) {
  MihomoConfig config = minimal();
  config.dns = DnsConfig{};
  config.dns->fake_ip_range = "10.0.0.1/8";
  apply_tun_dns_defaults(config, true);
  EXPECT_TRUE(config.dns->enable);
  EXPECT_FALSE(config.dns->fake_ip_filter);
  EXPECT_EQ(config.dns->fake_ip_range, "10.0.0.1/8");
  // A range that is already set survives the call; the default appears once the field is empty.
  config.dns->fake_ip_range.reset();
  apply_tun_dns_defaults(config, true);
  EXPECT_EQ(config.dns->fake_ip_range, "198.18.0.1/16");
}

}  // namespace
}  // namespace tv::config
