/*
 * Covers the way from a node's name to its country and from a subscription text to a grouped
 * reply. detect_country places single names; group_nodes_by_country reads YAML and returns JSON
 * text with the countries, their nodes and counts by protocol. The helpers parse that text back
 * into a record, so tests compare values while the exact bytes are checked along the way. The last
 * test reads the subscription from the app's directory instead of from an argument.
 */
#include "events/country_grouping.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/reply_text.h"
#include "events/recording_app.h"

namespace tv::events {
namespace {

using Json = nlohmann::ordered_json;

// The code is the expected country, with OTHER for a name that fits none.
struct NameCase {
  const char* name;
  const char* code;
};

// Several rows set one hint against another. A flag wins over words wherever it stands, so "Tokyo
// 🇺🇸" is US and "United States 🇯🇵" is JP. Of two flags or two codes the first wins: "🇭🇰🇯🇵" and "HK
// to US" are both HK. The letters "us" inside "Plus 5" do not make it US.
TEST(DetectCountry, PlacesNamesByCodeFlagAndKeyword) {
  const NameCase cases[] = {
      {"香港 01", "HK"},         {"HK-02", "HK"},          {"🇯🇵 Tokyo", "JP"},         {"Los Angeles 01", "US"},
      {"HK to US", "HK"},        {"Japan 01", "JP"},       {"Plus 5", "OTHER"},         {"Duke 3", "GB"},
      {"Node 7", "OTHER"},       {"us-west", "US"},        {"Us 1", "US"},              {"Tokyo 🇺🇸", "US"},
      {"日本 东京 01", "JP"},    {"hong kong iplc", "HK"}, {"新加坡 | 狮城", "SG"},     {"United States 🇯🇵", "JP"},
      {"Sao Paulo", "BR"},       {"", "OTHER"},            {"🇭🇰🇯🇵", "HK"},           {"斯德哥尔摩 1", "SE"},
      {"SINGAPORE-9", "SG"},     {"gb", "GB"},             {"Ireland 1", "IE"},         {"uae relay", "AE"},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_country(c.name).code, c.code) << c.name;
}

TEST(DetectCountry, OtherBucketHasItsNameAndGlobe) {
  const auto& other = detect_country("Node 7");
  EXPECT_EQ(other.code, "OTHER");
  EXPECT_EQ(other.name, "其他");
  EXPECT_EQ(other.flag, "🌐");
  const auto& hk = detect_country("HK-02");
  EXPECT_EQ(hk.name, "香港");
  EXPECT_EQ(hk.flag, "🇭🇰");
}

// The reply's record; its text must be exactly what that record dumps to, as a tree of it would have been sent.
Json reply_record(const app::Reply& reply) {
  // A failed reply becomes a null record; the caller has already reported the error.
  if (!reply.ok()) return Json();
  EXPECT_TRUE(app::is_json_text(*reply));
  const std::string text = app::json_text_of(*reply);
  Json record = Json::parse(text);
  EXPECT_EQ(record.dump(-1, ' ', false, Json::error_handler_t::replace), text);
  return record;
}

// For texts that must be accepted: a refusal is recorded with its error text.
Json group_ok(const std::string& text) {
  auto reply = group_nodes_by_country(text);
  EXPECT_TRUE(reply.ok()) << (reply.ok() ? "" : reply.error());
  return reply_record(reply);
}

TEST(GroupNodes, BuildsCountriesNodesAndProtocolCounts) {
  const auto reply = group_ok(R"(
proxies:
  - {name: 香港 01, type: ss, server: a.example, port: 443}
  - {name: HK-02, type: vmess, server: b.example, port: 70000}
  - {name: 🇭🇰 03, type: ss, server: c.example, port: "443"}
  - {name: Japan 01, type: trojan, server: d.example, port: 8443}
  - {type: ss}
  - plain text entry
)");
  // Entries without a name, and even the plain text entry, count as nodes.
  EXPECT_EQ(reply["totalCount"], 6);
  // The order follows the number of nodes (HK 3, OTHER 2, JP 1), not first appearance, which would
  // put JP before OTHER.
  ASSERT_EQ(reply["countries"].size(), 3u);
  EXPECT_EQ(reply["countries"][0], (Json{{"code", "HK"}, {"name", "香港"}, {"flag", "🇭🇰"}}));
  EXPECT_EQ(reply["countries"][1], (Json{{"code", "OTHER"}, {"name", "其他"}, {"flag", "🌐"}}));
  EXPECT_EQ(reply["countries"][2]["code"], "JP");
  const auto& hk = reply["nodesByCountry"]["HK"];
  ASSERT_EQ(hk.size(), 3u);
  EXPECT_EQ(hk[0], (Json{{"name", "香港 01"}, {"protocol", "ss"}, {"server", "a.example"}, {"port", 443},
                         {"countryCode", "HK"}}));
  // Ports keep their low 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(hk[1]["port"], 70000 & 0xFFFF);
  EXPECT_EQ(hk[2]["port"], 443) << "a port written as text";
  const auto& other = reply["nodesByCountry"]["OTHER"];
  ASSERT_EQ(other.size(), 2u);
  EXPECT_EQ(other[0], (Json{{"name", "Unknown"}, {"protocol", "ss"}, {"server", ""}, {"port", 0},
                            {"countryCode", "OTHER"}}));
  EXPECT_EQ(other[1]["protocol"], "unknown");
  // The nameless entry still has its type, so ss counts 3: two from HK and one from OTHER.
  EXPECT_EQ(reply["protocolStats"][0], (Json{{"protocol", "ss"}, {"count", 3}}));
  // The four are ss, vmess, trojan and unknown, the last from the text entry.
  EXPECT_EQ(reply["protocolStats"].size(), 4u);
}

// Panels write the port as a number or as a text; each road (one-line entries, block entries, tags that
// send the text to the tree reader) reads the same port.
TEST(GroupNodes, ReadsPortsWrittenAsText) {
  struct PortCase {
    const char* value;
    int port;
  };
  // Text is read like a number, hexadecimal included: 0x1BB is 256 + 176 + 11 = 443. Text that is
  // not wholly a number, has a leading space, is negative or has a fraction gives 0, while '70000'
  // wraps to 4464 as the plain number does.
  const PortCase cases[] = {{"8443", 8443}, {"'8443'", 8443}, {"\"8443\"", 8443}, {"!!str 8443", 8443},
                            {"!!int 8443", 8443}, {"'0x1BB'", 443}, {"'-1'", 0}, {"'a443'", 0},
                            {"' 443'", 0}, {"''", 0}, {"'70000'", 70000 & 0xFFFF}, {"'1.5'", 0}};
  for (const auto& c : cases) {
    const std::string value = c.value;
    // The same value is put once in a one-line entry and once in a block entry. The name "n" fits
    // no country, so the node is found under OTHER in both.
    const std::string texts[] = {"proxies:\n    - { name: n, type: ss, port: " + value + " }\n",
                                 "proxies:\n  - name: n\n    port: " + value + "\n"};
    for (const auto& text : texts) {
      const auto reply = group_ok(text);
      EXPECT_EQ(reply["nodesByCountry"]["OTHER"][0]["port"], c.port) << text;
    }
  }
}

// The account lines a panel puts first in its list are neither nodes nor countries: "GB" in a traffic
// amount must not make a British node.
TEST(GroupNodes, LeavesOutThePanelsAccountLines) {
  const auto reply = group_ok(
      "mixed-port: 7890\ndns:\n    enable: true\nproxies:\n"
      "    - { name: '剩余流量：182.09 GB', type: ss, server: info.example, port: 443, cipher: aes-128-gcm, password: x }\n"
      "    - { name: '距离下次重置剩余：11 天', type: ss, server: info.example, port: 443, cipher: aes-128-gcm, password: x }\n"
      "    - { name: '套餐到期：2025-06-30', type: ss, server: info.example, port: 443, cipher: aes-128-gcm, password: x }\n"
      "    - { name: '剩余流量：-1.2 GB', type: ss, server: info.example, port: 443, cipher: aes-128-gcm, password: x }\n"
      "    - { name: '套餐到期：长期有效', type: ss, server: info.example, port: 443, cipher: aes-128-gcm, password: x }\n"
      "    - { name: '🇯🇵 东京 01', type: vmess, server: jp.example, port: !!str 8443, uuid: u }\n"
      "    - { name: 'London 02', type: trojan, server: uk.example, port: '443', password: x }\n"
      "proxy-groups:\n    - { name: 节点选择, type: select, proxies: ['剩余流量：182.09 GB', '🇯🇵 东京 01'] }\n");
  // Five of the seven entries are account lines, which leaves the Tokyo and London nodes.
  EXPECT_EQ(reply["totalCount"], 2);
  ASSERT_EQ(reply["countries"].size(), 2u);
  // Both countries have one node, and the one that appears first in the list stays first.
  EXPECT_EQ(reply["countries"][0]["code"], "JP");
  EXPECT_EQ(reply["countries"][1]["code"], "GB");
  EXPECT_EQ(reply["nodesByCountry"]["GB"].size(), 1u);
  EXPECT_EQ(reply["nodesByCountry"]["GB"][0]["name"], "London 02");
  EXPECT_EQ(reply["nodesByCountry"]["JP"][0]["port"], 8443);
  // Account lines must be dropped, not moved to the bucket for unplaced names.
  EXPECT_FALSE(reply["nodesByCountry"].contains("OTHER"));
  // The account lines are all of type ss, so a count for ss here would mean they were still being
  // tallied.
  EXPECT_EQ(reply["protocolStats"], (Json{{{"protocol", "vmess"}, {"count", 1}}, {{"protocol", "trojan"}, {"count", 1}}}));
}

TEST(GroupNodes, MergeKeysGiveTheMergedFields) {
  // An entry's own field beats a merged one, so b has port 2. In a list of merges the earlier map
  // wins: c takes vless from the first and, as that has no port, port 1 from the second.
  const auto reply = group_ok(
      "x: &c {type: ss, server: m.example, port: 1}\n"
      "proxies:\n  - {<<: *c, name: a}\n  - {<<: *c, name: b, port: 2}\n  - {<<: [{type: vless}, *c], name: c}\n");
  const auto& other = reply["nodesByCountry"]["OTHER"];
  ASSERT_EQ(other.size(), 3u);
  EXPECT_EQ(other[0], (Json{{"name", "a"}, {"protocol", "ss"}, {"server", "m.example"}, {"port", 1},
                            {"countryCode", "OTHER"}}));
  EXPECT_EQ(other[1]["port"], 2);
  EXPECT_EQ(other[2]["protocol"], "vless");
  EXPECT_EQ(other[2]["port"], 1);
}

// The node list read two ways must agree: the quick pass over the proxies, and the full reader (an alias
// in front of the list sends the text there).
TEST(GroupNodes, TheQuickPassAgreesWithTheFullReader) {
  // No expected values are given here, only agreement. The second list holds what two readers
  // could easily read differently: quoted and bare scalars, a block text, entries that are not
  // maps, and a nested map with a name and port of its own.
  const std::string lists[] = {
      "proxies:\n    - { name: '剩余流量：12.5 GB', type: ss, server: info.example, port: 443 }\n"
      "    - { name: \"套餐到期：2027-01-01\", type: ss, server: info.example, port: 443 }\n"
      "    - { name: 🇯🇵 东京 01, type: vmess, server: jp.example, port: 0x1BB, ws-opts: { path: /x, headers: { Host: h } } }\n"
      "proxy-groups:\n    - { name: g, type: select, proxies: [a] }\n",
      "proxies:\n- name: 123\n  type: true\n  server: ~\n  port: -1\n- name: '123'\n  type: \"ss\"\n  server: |\n    s\n"
      "  port: '443'\n- [name, x]\n- text\n- name: 1e3\n  port: 65537\n  nested: {name: inner, port: 9}\n"
      "- {name: , type: null, port: 0o17}\n",
      "mode: rule\ndns: {enable: true, nameserver: [1.1.1.1]}\nproxies: []\n",
  };
  for (const auto& list : lists) {
    const Json quick = group_ok(list);
    // The added keys do not touch the node list, so any difference comes from the way the text was
    // read.
    const Json full = group_ok("zz-anchor: &zz 1\nzz-alias: *zz\n" + list);
    // Comparing dumps makes the order of keys and countries count as well.
    EXPECT_EQ(quick.dump(), full.dump()) << list;
  }
}

TEST(GroupNodes, EmptyListGivesAnEmptyReply) {
  // A list that is present but empty succeeds, and its parts are empty arrays and an empty object
  // rather than null; a text with no list is refused.
  const auto reply = group_ok("proxies: []\n");
  EXPECT_EQ(reply["countries"], Json::array());
  EXPECT_EQ(reply["nodesByCountry"], Json::object());
  EXPECT_EQ(reply["totalCount"], 0);
  EXPECT_EQ(reply["protocolStats"], Json::array());
}

TEST(GroupNodes, TextsThatNeedEscapesComeOutAsTheirRecordDumps) {
  struct Case {
    const char* yaml_name;
    const char* name;
  };
  // yaml_name is the scalar as written in the YAML, quotes included; name is the text it stands
  // for. The byte comparison in reply_record then checks how that text is escaped in the reply.
  const Case cases[] = {
      {R"("say \"hi\"")", "say \"hi\""},       {R"("back\\slash")", "back\\slash"},
      {R"("tab\there")", "tab\there"},         {R"("line\nbreak\r")", "line\nbreak\r"},
      {R"("bell\a\x01\x1f")", "bell\a\x01\x1f"}, {R"("del\x7f")", "del\x7f"},
      {R"("🇯🇵 東京 \u00e9")", "🇯🇵 東京 é"},    {"'plain 01'", "plain 01"},
  };
  for (const auto& c : cases) {
    const auto reply = group_ok(std::string("proxies:\n  - {name: ") + c.yaml_name +
                                ", type: ss, server: \"s\\\"1\", port: 1}\n");
    // Taken by position because the country depends on the name: the row with the Japanese flag
    // does not land where the others do.
    const auto& nodes = reply["nodesByCountry"].front();
    ASSERT_EQ(nodes.size(), 1u) << c.yaml_name;
    EXPECT_EQ(nodes[0]["name"], c.name) << c.yaml_name;
    EXPECT_EQ(nodes[0]["server"], "s\"1") << c.yaml_name;
  }
}

TEST(GroupNodes, RefusesTextsWithoutANodeList) {
  // Valid YAML without a usable list: a sequence at the root, a map or a number under proxies, no
  // such key, and no text at all. They share one message, whereas YAML that cannot be parsed gets
  // a message of its own.
  const char* no_nodes[] = {"- a\n- b\n", "proxies: {a: 1}\n", "mode: rule\n", "", "proxies: 3\n"};
  for (const char* text : no_nodes) {
    auto reply = group_nodes_by_country(text);
    ASSERT_FALSE(reply.ok()) << text;
    EXPECT_EQ(reply.error(), "订阅中没有节点") << text;
  }
  auto broken = group_nodes_by_country("proxies: [\n");
  ASSERT_FALSE(broken.ok());
  // rfind from position 0 tests for a prefix; the rest is the parser's own wording and is left
  // open.
  EXPECT_EQ(broken.error().rfind("解析订阅失败: ", 0), 0u) << broken.error();
}

TEST(GroupNodes, ReadsTheStoredSubscription) {
  test::AppEnv env;
  auto missing = get_nodes_grouped_by_country();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "订阅文件不存在");

  std::filesystem::create_directories(env.app_dir());
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the file is read.
  std::ofstream(env.app_dir() / "sub.yaml") << "proxies:\n  - {name: 美国 1, type: ss}\n";
  auto reply = get_nodes_grouped_by_country();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply_record(reply)["countries"][0]["code"], "US");
}

}  // namespace
}  // namespace tv::events
