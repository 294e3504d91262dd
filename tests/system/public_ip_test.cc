#include "system/public_ip.h"

#include <gtest/gtest.h>

#include <fstream>

#include "events/recording_app.h"
#include "standins/panel/panel_launcher.h"
#include "support/mmdb_writer.h"
#include "system/geoip.h"
#include "system/standin_programs.h"

namespace tv::system {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Fields left out stay empty, which is how the tests spell out that a service did not give them.
PublicIpRecord rec(std::string ip, std::optional<std::string> country = {}, std::optional<std::string> code = {},
                   std::optional<std::string> city = {}, std::optional<std::string> isp = {}) {
  return PublicIpRecord{std::move(ip), std::move(country), std::move(code), std::move(city), std::move(isp)};
}

TEST(IpEchoParseTest, EachServiceShapeAndEveryWrongOne) {
  // The script-style wrapper is peeled off, while the same word as an ordinary key changes
  // nothing. "query" goes before "ip", and when it has the wrong type "ip" is not tried. The isp
  // comes from "connection" first, then the top level, and "org" serves where neither exists. A
  // two-letter country such as "AU" also fills the code. Optional fields of the wrong type are
  // dropped, but a bad address voids the record. The last body nests about a million levels and
  // must be refused without exhausting the stack.
  const std::pair<std::string, std::optional<PublicIpRecord>> cases[] = {
      {R"(QZOutputJson={"t":"1700000000","ip":"203.0.113.9"};)", rec("203.0.113.9")},
      {R"(QZOutputJson={"t":"1","ip":5};)", std::nullopt},
      {R"(QZOutputJson=} broken {)", std::nullopt},
      {R"({"ip":"203.0.113.9","QZOutputJson":1})", rec("203.0.113.9")},
      {R"({"query":"1.1.1.1","country":"Australia","countryCode":"AU","city":"Sydney","isp":"Cf"})",
       rec("1.1.1.1", "Australia", "AU", "Sydney", "Cf")},
      {R"({"query":5,"ip":"1.1.1.1"})", std::nullopt},
      {R"({"ip":"1.1.1.1","country":"Australia","country_code":"AU","city":"S","connection":{"isp":"C"},"isp":"T"})",
       rec("1.1.1.1", "Australia", "AU", "S", "C")},
      {R"({"ip":"1.1.1.1","connection":{"asn":1},"isp":"Top"})", rec("1.1.1.1", {}, {}, {}, "Top")},
      {R"({"ip":"1.1.1.1","country":"AU","city":"S","org":"AS13335"})", rec("1.1.1.1", "AU", "AU", "S", "AS13335")},
      {R"({"org":"AS1"})", std::nullopt},
      {R"({"ip":"1.1.1.1"})", rec("1.1.1.1")},
      {R"({"ip":"1.1.1.1","country":5,"city":null,"country_code":{"a":1}})", rec("1.1.1.1")},
      {R"({"IP":"1.1.1.1"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(["1.1.1.1"])", std::nullopt},
      {"<html><body>blocked</body></html>", std::nullopt},
      {"", std::nullopt},
      {std::string(1 << 20, '{'), std::nullopt},
  };
  for (const auto& [body, expected] : cases) {
    EXPECT_EQ(parse_ip_echo_response(body), expected) << body.substr(0, 80);
  }
}

TEST(IpEchoParseTest, RecordJsonKeepsItsKeyOrder) {
  // Missing fields are written as null and not left out, so a reader of the JSON always finds the
  // same five keys.
  EXPECT_EQ(write_public_ip_record(rec("1.1.1.1", "中国", "CN")).dump(),
            R"({"ip":"1.1.1.1","country":"中国","countryCode":"CN","city":null,"isp":null})");
}

TEST(IpEchoParseTest, CountryDisplayNames) {
  // Case does not matter for the lookup, and a code without an entry comes back as itself in
  // capitals.
  const std::pair<const char*, const char*> cases[] = {
      {"CN", "中国"}, {"cn", "中国"}, {"ID", "印度尼西亚"}, {"AR", "阿根廷"}, {"QA", "QA"}, {"qa", "QA"}, {"usa", "USA"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(country_display_name(code), name) << code;
}

TEST(IpEchoParseTest, PortValuesFromYaml) {
  // Numbers and quoted texts are both accepted, with one leading plus at most in a text. The range
  // is that of 16 bits with 0 included; 65536 is refused, not wrapped round to 0.
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"7897", 7897}, {"'7897'", 7897}, {"\"+80\"", 80}, {"0", 0}, {"'0'", 0}, {"65535", 65535},
      {"-1", std::nullopt}, {"65536", std::nullopt}, {"'65536'", std::nullopt}, {"''", std::nullopt},
      {"'-1'", std::nullopt}, {"' 80'", std::nullopt}, {"1.5", std::nullopt}, {"true", std::nullopt},
      {"null", std::nullopt}, {"[1]", std::nullopt}, {"{a: 1}", std::nullopt}, {"'++80'", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    // Each value goes through the YAML parser, so 7897 arrives as a number and '7897' as a text.
    auto doc = yaml::parse_document(std::string("v: ") + text);
    ASSERT_TRUE(doc.ok()) << text;
    EXPECT_EQ(yaml_port_value(*doc->find("v")), expected) << text;
  }
}

class PublicIpTest : public testing::Test {
 protected:
  void SetUp() override {
    reset_real_ip_cache_for_tests();
    reset_geoip_reader_for_tests();
    // Services and timings are saved before they are replaced, so that TearDown can put them back
    // for the tests that follow.
    saved_services_ = ip_echo_services();
    saved_timings_ = public_ip_timings();
    // The tests of the direct lookup script answers on the first five paths, the one through the
    // proxy on the sixth.
    set_ip_echo_services({panel.url("/s1/checktime") + "?otype=json", panel.url("/s2/") + "?format=json",
                          panel.url("/s3/json"), panel.url("/s4/"), panel.url("/s5/json"), panel.url("/s6/json")});
    set_public_ip_timings({std::chrono::milliseconds(3000), std::chrono::milliseconds(10), 2, 3});
    fs::create_directories(env.app_dir());
  }
  void TearDown() override {
    set_ip_echo_services(saved_services_);
    set_public_ip_timings(saved_timings_);
    reset_real_ip_cache_for_tests();
    reset_geoip_reader_for_tests();
  }

  // Takes the bare path: requests whose address carries a query, as for the first two services,
  // are counted under it too.
  std::size_t requests_to(const std::string& path) { return panel.requests(path).size(); }

  events::test::AppEnv env;
  tv::test::PanelStandin panel;
  IpEchoServices saved_services_;
  PublicIpTimings saved_timings_;
};

TEST_F(PublicIpTest, RealIpRacesTheServicesInBatchesAndCachesTheWinner) {
  // The database knows this network as "jp", so the service's "Japan" gives way to the name and
  // code derived from that entry, while city and isp stay as the service sent them.
  tv::test::MmdbWriter writer("Meta-geoip0");
  writer.insert("198.51.100.0/24", "jp");
  writer.write(env.app_dir() / kGeoipFileName);
  // The first three answers arrive but hold no address: a web page, an empty body and a number in
  // place of the text.
  panel.script(json::array({
      {{"path", "/s1/checktime"}, {"body", "<html>not here</html>"}, {"content_type", "text/html"}},
      {{"path", "/s2/"}, {"body", ""}},
      {{"path", "/s3/json"}, {"body", {{"query", 5}}}},
      {{"path", "/s4/"}, {"delay_ms", 200},
       {"body", {{"ip", "198.51.100.7"}, {"country", "Japan"}, {"city", "Tokyo"}, {"connection", {{"isp", "X"}}}}}},
      {{"path", "/s5/json"}, {"body", {{"ip", "192.0.2.1"}, {"org", "never asked"}}}},
  }));
  auto first = get_real_ip();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(write_public_ip_record(*first).dump(),
            R"({"ip":"198.51.100.7","country":"日本","countryCode":"JP","city":"Tokyo","isp":"X"})");
  // The fourth service answers only after 200 ms, so a lookup that did not wait for the running
  // batch would have asked the fifth by then.
  EXPECT_EQ(requests_to("/s5/json"), 0u) << "the race ended in the second batch";
  EXPECT_EQ(requests_to("/s1/checktime"), 1u);
  EXPECT_EQ(requests_to("/s3/json"), 1u);

  panel.clear_log();
  // The service now has a different address to offer, so an equal record below can only come from
  // the cache.
  panel.script({{"path", "/s4/"}, {"body", {{"ip", "198.51.100.8"}}}});
  auto cached = get_real_ip();
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ(*cached, *first);
  EXPECT_EQ(panel.requests().size(), 0u) << "a fresh entry answers without a request";

  // Makes the entry 300 seconds older, which is enough for the next call to ask the services
  // again.
  age_real_ip_cache_for_tests(std::chrono::seconds(300));
  auto renewed = get_real_ip();
  ASSERT_TRUE(renewed.ok()) << renewed.error();
  EXPECT_EQ(renewed->ip, "198.51.100.8");
  // The new answer holds nothing but an address, so the code was filled in from the database.
  EXPECT_EQ(renewed->country_code, "JP");
}

TEST_F(PublicIpTest, RealIpGivesUpWhenNoServiceAnswers) {
  // The body alone would be a valid answer; the status of 500 has to rule it out.
  panel.script({{"path", "/s1/checktime"}, {"status", 500}, {"body", R"({"ip":"1.1.1.1"})"}});
  auto result = get_real_ip();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "无法获取真实 IP");
  EXPECT_EQ(requests_to("/s1/checktime"), 2u) << "two rounds";
  panel.script({{"path", "/s5/json"}, {"body", {{"ip", "192.0.2.1"}, {"country", "de"}, {"org", "O"}}}});
  // Succeeds straight after a failure, so a failed lookup is not cached.
  auto later = get_real_ip();
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_EQ(*later, rec("192.0.2.1", "de", "de", {}, "O")) << "no database entry: the service's values stay";
}

TEST_F(PublicIpTest, ASlowServiceLosesItsPlaceAfterTheRequestLimit) {
  // The limit of 300 ms is far below the 5 s delays. One service is late with its body and the
  // other with its whole answer, so the limit must cover both kinds of waiting.
  set_public_ip_timings({std::chrono::milliseconds(300), std::chrono::milliseconds(10), 1, 1});
  panel.script(json::array({
      {{"path", "/s1/checktime"}, {"body_delay_ms", 5000}, {"body", R"(QZOutputJson={"ip":"192.0.2.9"};)"}},
      {{"path", "/s2/"}, {"delay_ms", 5000}, {"body", {{"ip", "192.0.2.10"}}}},
      {{"path", "/s3/json"}, {"body", {{"query", "192.0.2.11"}, {"countryCode", "us"}}}},
  }));
  auto result = get_real_ip();
  ASSERT_TRUE(result.ok()) << result.error();
  // The code stays "us" as sent, and no country name is made up from it.
  EXPECT_EQ(*result, rec("192.0.2.11", {}, "us"));
}

TEST_F(PublicIpTest, ProxyIpGoesThroughTheCoresMixedPort) {
  const int mixed = test::free_port();
  // The port is quoted on purpose, so the lookup also has to accept it as a text.
  std::ofstream(env.app_dir() / "runtime.yaml") << "mixed-port: '" << mixed << "'\nmode: rule\n";
  EXPECT_EQ(proxy_lookup_port(), mixed);
  test::MixedPortCore core(env.root() / "core", mixed);
  panel.script({{"path", "/s6/json"}, {"body", {{"ip", "203.0.113.50"}, {"country", "NL"}, {"org", "Exit"}}}});
  auto result = get_proxy_ip();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, rec("203.0.113.50", "NL", "NL", {}, "Exit"));
  // The core's own traffic counters prove that the request passed through it; the answer alone
  // would look the same over a direct connection.
  const json totals = core.connections();
  ASSERT_TRUE(totals.is_object());
  EXPECT_GT(totals.value("uploadTotal", 0), 0) << totals.dump();
  EXPECT_GT(totals.value("downloadTotal", 0), 0) << totals.dump();

  // The configuration still names the port after the core has stopped, so the lookup tries it and
  // fails. It must not fall back to a direct request, which would report the real address as the
  // proxy's.
  core.stop();
  panel.clear_log();
  auto without = get_proxy_ip();
  ASSERT_FALSE(without.ok());
  EXPECT_EQ(without.error(), "无法获取代理 IP");
  EXPECT_EQ(panel.requests().size(), 0u) << "nothing reaches the services past a dead proxy";
}

TEST_F(PublicIpTest, ProxyPortComesFromTheCoreConfigurationElseTheSettings) {
  const auto runtime = env.app_dir() / "runtime.yaml";
  const auto sub = env.app_dir() / "sub.yaml";
  // A mixed-port out of range is passed over in favour of port, and the 7890 stands where the file
  // yields no usable value, be it a list, broken YAML or a lone -1. The unknown tag on 7004 does
  // not keep the number from being read.
  const std::pair<const char*, int> runtime_cases[] = {
      {"mixed-port: 7897\n", 7897},
      {"mixed-port: '7897'\n", 7897},
      {"mixed-port: -1\nport: 7001\n", 7001},
      {"mixed-port: -1\n", 7890},
      {"port: !custom 7004\n", 7004},
      {"[not, a, mapping]\n", 7890},
      {"mixed-port: [\n", 7890},
  };
  for (const auto& [text, expected] : runtime_cases) {
    // Opening the stream empties the file first, so each round sees its own text only.
    std::ofstream(runtime) << text;
    EXPECT_EQ(proxy_lookup_port(), expected) << text;
  }
  // From here on each file is the only one present when the port is read, so every value shows
  // that its file is consulted when the others are missing.
  fs::remove(runtime);
  std::ofstream(sub) << "port: 7002\n";
  EXPECT_EQ(proxy_lookup_port(), 7002);
  fs::remove(sub);
  fs::create_directories(env.app_dir() / "mihomo");
  std::ofstream(env.app_dir() / "mihomo" / "config.yaml") << "mixed-port: 7003\n";
  EXPECT_EQ(proxy_lookup_port(), 7003);
}

}  // namespace
}  // namespace tv::system
