#include "utils/yaml_flow_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "utils/yaml_emitter.h"

namespace {

using tv::yaml::Node;

// What the tree reader makes of the line as a list item, and how the writer writes it.
Node tree_of(const std::string& line) {
  auto doc = tv::yaml::parse_document("- " + line + "\n");
  EXPECT_TRUE(doc) << line << ": " << (doc ? "" : doc.error().message);
  return doc ? doc->items().at(0) : Node();
}

std::string written(const Node& node) { return tv::yaml::emit(Node::sequence({node})); }

TEST(YamlFlowLines, ReadsItsFormAsTheTreeReaderDoes) {
  const std::string lines[] = {
      "{ name: '🇭🇰 香港 00042 | IPLC', type: ss, server: n1.cdn.example.net, port: 10001, cipher: aes-128-gcm, "
      "password: 5f3c, udp: true }",
      "{ name: 'it''s', type: vmess, uuid: 1b2c-3d, alterId: 0, tls: true, skip-cert-verify: false, "
      "ws-opts: { path: /v2ray3, headers: { Host: n2.edge.example.net } } }",
      "{ name: \"quoted\", up: '100 Mbps', port: '443', x: ~, y: null, z: Null, f: 1.5, e: 1e3, n: -7, h: 0x1F }",
      "{ a: .inf, b: -.5, c: 0123, d: 2024-01-01, e: yes, f: 'true', g: 12:30, h: a:b, i: http://x/y?z=1 }",
      "{ 1: one, true: t, 'k y': v, \"\": empty-key, -x: y, k: '', l: \"\" }",
      "{ list: [a, 'b c', 3, [], {}], empty: {}, none: [], deep: { a: { b: { c: [x, { d: e }] } } } }",
      "{ name: a   , spaced:   b  c   }   # a comment after it",
      "{}",
      "[]",
      "[a, b, 'c''d', { e: f }]",
      "{ name: ÿ, text: 'tab-free, comma, inside quotes: [ok] {ok} #ok' }",
      "{ k: v#not-a-comment, m: 'x' }",
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    auto read = tv::yaml::read_flow_line(line);
    ASSERT_TRUE(read.has_value());
    const Node tree = tree_of(line);
    EXPECT_EQ(*read, tree);
    EXPECT_EQ(written(*read), written(tree));
  }
}

TEST(YamlFlowLines, LeavesAnythingElseToLibyaml) {
  const std::string lines[] = {
      "{ name: a, name: b }",           // a key twice: the tree reader's error
      "{ 'a': 1, a: 2 }",               // the same key, quoted once
      "{ <<: { a: 1 }, b: 2 }",         // a merge
      "{ a: &x 1, b: *x }",             // an anchor and an alias
      "{ a: !tag b }",                  // a tag
      "{ a: \"esc\\u0041\" }",          // an escape
      "{ a: 1, }",                      // a trailing comma
      "{ a: 1",                         // unclosed on its line
      "{ a: 1 } x",                     // something after it
      "{ a: 1 }# no space before",      // not a comment
      "{ a: }",                         // no value
      "{ a:b }",                        // no space after the key's colon
      "{ a: b: c }",
      "{ a: x: }",
      "{ a: x #c }",                    // a comment inside
      "{ a: \tb }",                     // a tab
      "{ a: 'b\x01' }",                 // a control character
      "{ a: 'b\xff' }",                 // broken UTF-8
      "{ a: 'b\xef\xbb\xbf' }",         // a byte order mark
      "[a: b]",                         // a pair inside a list
      "plain",                          // no collection
      "'quoted'",
      "{ ? a : b }",
      std::string(20, '[') + std::string(20, ']'),
  };
  for (const auto& line : lines) EXPECT_FALSE(tv::yaml::read_flow_line(line).has_value()) << line;
  std::string many = "{ k0: 0";
  for (int i = 1; i <= 32; ++i) many += ", k" + std::to_string(i) + ": " + std::to_string(i);
  EXPECT_FALSE(tv::yaml::read_flow_line(many + " }").has_value());
}

TEST(YamlFlowLines, KeyLinesOfThePlainForm) {
  for (const char* line : {"proxies:", "proxy-groups:", "rules: []", "_x.y-z: 1", "A:"}) {
    EXPECT_TRUE(tv::yaml::is_plain_key_line(line)) << line;
  }
  for (const char* line : {"", " proxies:", "-x:", "1a:", "proxies", "'q':", "a :", "a:b"}) {
    EXPECT_FALSE(tv::yaml::is_plain_key_line(line)) << line;
  }
}

}  // namespace
