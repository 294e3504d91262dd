#include "events/proxy_fields.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tv::events {
namespace {

std::string describe(const std::vector<ProxyFields>& proxies) {
  std::string out;
  for (const auto& p : proxies) {
    out += "[" + p.name.value_or("-") + "|" + p.type.value_or("-") + "|" + p.server.value_or("-") + "|" +
           std::to_string(p.port) + "]";
  }
  return out;
}

std::string describe(const Result<std::vector<ProxyFields>>& read) {
  return read ? describe(*read) : "error: " + read.error();
}

// Each faster road either gives up or reads exactly what the whole-tree reader reads, and the node list's
// reading (the roads in order) answers as the tree reader does, failures included.
void expect_agreement(const std::string& text) {
  const auto reference = read_proxy_tree(text);
  if (const auto quick = read_flow_proxy_lines(text)) {
    ASSERT_TRUE(reference.ok()) << "line reader accepted a text libyaml refuses: " << reference.error() << "\n" << text;
    ASSERT_EQ(describe(*quick), describe(*reference)) << text;
  }
  if (const auto scanned = scan_proxy_events(text)) {
    ASSERT_TRUE(reference.ok()) << "event pass accepted a text libyaml refuses: " << reference.error() << "\n" << text;
    ASSERT_EQ(describe(*scanned), describe(*reference)) << text;
  }
  ASSERT_EQ(describe(read_proxy_fields(text)), describe(reference)) << text;
}

const std::string kHeader =
    "mixed-port: 7890\nmode: rule\ndns:\n    enable: true\n    nameserver: ['https://doh.pub/dns-query']\n"
    "    fallback-filter: { geoip: true, ipcidr: [240.0.0.0/4] }\n";

const std::string kEntries =
    "    - { name: '剩余流量：12.5 GB', type: ss, server: info.example, port: 443, cipher: aes-128-gcm, password: x }\n"
    "    - { name: '🇯🇵 东京 01 | it''s', type: vmess, server: jp.example, port: 10001, uuid: 4418-94b9, alterId: 0,"
    " network: ws, ws-opts: { path: /v2?ed=2048, headers: { Host: jp.example } }, alpn: [h2, http/1.1] }\n"
    "    - { name: \"US 02\", type: trojan, server: 2001:db8::1, port: 0x1BB, sni: a.example, udp: true }\n"
    "    - { name: 123, type: true, server: ~, port: '443' }\n"
    "    - { name: Plain name  with  spaces , 'type' : \"hysteria2\", server: h.example, port: 65537, up: '100 Mbps' }\n"
    "    - {}\n";

const std::string kTail =
    "proxy-groups:\n    - { name: g, type: select, proxies: [a, 'b c'], url: 'http://x/204', interval: 300 }\n"
    "rules: # the rules\n    - 'DOMAIN-SUFFIX,a.example,g'\n    - \"IP-CIDR,10.0.0.0/8,DIRECT,no-resolve\"\n"
    "    - GEOIP,CN,DIRECT # last but one\n\n    - MATCH,DIRECT\n";

TEST(ProxyLines, ReadsThePanelShapeAsLibyamlDoes) {
  const std::string shapes[] = {
      kHeader + "proxies:\n" + kEntries + kTail,
      "proxies:\n" + kEntries,                                 // no header, no tail
      "proxies: # the nodes\n" + kEntries + "\n# end\n" + kTail,  // comments and blank lines
      "proxies:\n- {name: a, type: ss, server: s, port: 1}\n- { name: b }\nrules: []\n",  // entries at column 0
      "---\nmode: rule\r\nproxies:\r\n  - { name: a, type: ss, server: s, port: 1 }\r\n  - { name: b }\r\n",
  };
  for (const auto& text : shapes) {
    ASSERT_TRUE(read_flow_proxy_lines(text).has_value()) << text;
    expect_agreement(text);
  }
  const auto read = read_flow_proxy_lines(shapes[0]);
  ASSERT_EQ(read->size(), 6u);
  EXPECT_EQ((*read)[1].name, "🇯🇵 东京 01 | it's");
  EXPECT_EQ((*read)[2].server, "2001:db8::1");
  EXPECT_EQ((*read)[2].port, 443);
  EXPECT_EQ((*read)[3], (ProxyFields{.port = 443}));  // a number, a bool and a null are no texts; a quoted port is a port
  EXPECT_EQ((*read)[4].name, "Plain name  with  spaces");
  EXPECT_EQ((*read)[4].type, "hysteria2");
  EXPECT_EQ((*read)[4].port, 1);  // 65537 wraps as the other readers do
}

// Texts a reader of one-line entries must leave to libyaml: each reads otherwise, or not at all.
TEST(ProxyLines, LeavesEverythingElseToLibyaml) {
  const std::string entry = "  - { name: a, type: ss, server: s, port: 1 }\n";
  const std::string texts[] = {
      "x: &c {type: ss}\nproxies:\n  - {<<: *c, name: a}\n",          // merge key and alias
      "proxies:\n  - {name: !!str 123}\n",                            // tag
      "proxies:\n  - {name: a, name: b}\n",                           // repeated key
      "proxies:\n  - {name: a,\n     type: ss}\n",                    // entry over two lines
      "proxies:\n  - name: a\n    type: ss\n",                        // block entries
      "proxies:\n  - {name: \"a\\tb\"}\n",                            // escapes
      "proxies:\n  - {name: a\tb}\n",                                 // tab
      "proxies:\n  - {name: a #b}\n",                                 // comment inside the entry
      "proxies:\n  - {name: a, }\n",                                  // trailing comma
      "proxies:\n  - {name: a}\n   - {name: b}\n",                    // uneven entries
      "proxies: []\n",                                                // flow list
      "proxies:\n",                                                   // no list
      "mode: [\nproxies:\n" + entry,                                  // broken header
      "proxies: 1\nproxies:\n" + entry,                               // repeated top-level key
      "proxies:\n" + entry + "...\n",                                 // document end
      "proxies:\n" + entry + "rules\n",                               // no key after the list
      "proxies:\n  - {name: 'a\n",                                    // quote runs on
      "proxies:\n  - {name: a\xC2\x85" "b}\n",                        // NEL is a line break
      "proxies:\n  - {name: \xFF}\n",                                 // broken UTF-8
  };
  for (const auto& text : texts) {
    EXPECT_FALSE(read_flow_proxy_lines(text).has_value()) << text;
  }
}

// A text that is broken, or reads otherwise, after the list fails or reads as the tree reader has it, as
// the core's configuration would fail on the same file: no road stops reading at the end of the list.
TEST(ProxyLines, ReadsThePartAfterTheList) {
  const std::string list = "proxies:\n    - { name: a, type: ss, server: s, port: 1 }\n";
  const std::string broken[] = {
      list + "rules: [:\n",                                  // unclosed flow list
      list + "rules:\n    - MATCH,DIRECT\n  bad: [\n",      // broken inside a later block
      kHeader + list + "proxy-groups: 'open\n",             // quote runs to the end
      list + "rules: []\nproxies: []\n",                    // the list's key again
      list + "rules: []\nrules: []\n",                      // a key repeated after the list
      list + "rules: []\n---\nmode: rule\n",               // a second document
      list + "rules: [\x01]\n",                             // a control character
      list + "rules: [*missing]\n",                         // an alias of no anchor
      list + "rules: [\"\xFF\"]\n",                         // broken UTF-8
      kHeader + list + "rules:\n  - a\n - b\n",            // uneven block list
  };
  for (const auto& text : broken) {
    const auto tree = read_proxy_tree(text);
    ASSERT_FALSE(tree.ok()) << text;
    EXPECT_FALSE(read_flow_proxy_lines(text).has_value()) << text;
    EXPECT_FALSE(scan_proxy_events(text).has_value()) << text;
    const auto read = read_proxy_fields(text);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error(), tree.error()) << text;
    EXPECT_EQ(read.error().rfind("解析订阅失败: ", 0), 0u) << read.error();
  }
  // Sound text after the list, in several forms, still takes the fast roads.
  const std::string sound[] = {
      list + "rules:\n    - MATCH,DIRECT\n",
      list + "proxy-groups:\n    - { name: g, type: select, proxies: [a] }\n# done\n...\n",
      list + "rules: &r [a]\nx: 1\n",
  };
  for (const auto& text : sound) {
    EXPECT_TRUE(scan_proxy_events(text).has_value()) << text;
    expect_agreement(text);
  }
  EXPECT_TRUE(read_flow_proxy_lines(sound[0]).has_value());
}

// Mutated texts: wherever the hand reader still answers, it answers as libyaml's roads do.
TEST(ProxyLines, AgreesWithLibyamlOnMutatedTexts) {
  const char* pieces[] = {"'",  "''",   "\"",  ":",   ": ",   "#",   " #", ",",  "{",   "}",     "[",  "]",
                          "&a ", "*a",  "!!str ", "\\", "\t", "\r", "-",   "- ", "? ", "<<: ", "|",  " ",
                          "\n", "\n  ", "\n    - ", "%", "\xC2\x85", "\x01", "\xEF\xBB\xBF", "0", "~", "name: x, "};
  std::mt19937 random(20261217);
  // The whole file, the entries alone so that most edits land in them, and a file with more around the list.
  const std::string bases[] = {"mode: rule\nproxies:\n" + kEntries + kTail, "proxies:\n" + kEntries,
                                kHeader + "proxies:\n" + kEntries + kTail};
  for (int round = 0; round < 6000; ++round) {
    std::string text = bases[round % std::size(bases)];
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      const auto at = random() % (text.size() + 1);
      if (random() % 4 == 0 && at < text.size()) {
        text.erase(at, 1 + random() % 3);
      } else {
        text.insert(at, pieces[random() % std::size(pieces)]);
      }
    }
    expect_agreement(text);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace tv::events
