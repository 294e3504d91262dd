/*
 * Builds YAML trees by hand or by parsing, writes them with emit, and compares the text or reads
 * it back. Exact-text tests fix the layout and the choice of quotes, while round-trip tests
 * require that a value keeps its type and content. The two support each other: a string such as
 * "123" must be quoted on output, or the reader would return it as a number. The last test puts
 * loose time limits on writing and reading a large tree.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "utils/yaml.h"
#include "utils/yaml_emitter.h"

namespace {

using tv::yaml::emit;
using tv::yaml::Node;

// Builds the smallest mapping that shows a string in value or key position. The value is made as a
// string node, so "123" is text and not a number.
Node string_map(const std::string& key, const std::string& value) {
  Node m = Node::mapping();
  m.insert(key, Node::string(value));
  return m;
}

// Failures come back as bracketed words instead of ending the test, so the caller's comparison
// prints what went wrong next to the emitted text.
std::string read_back(const std::string& text) {
  auto doc = tv::yaml::parse_document(text);
  if (!doc) return "<error: " + doc.error().message + ">";
  const Node* v = doc->find("k");
  if (!v) return "<missing>";
  return v->is_string() ? v->text() : "<not a string>";
}

TEST(YamlEmitter, StringsReadBackUnchanged) {
  const std::string cases[] = {"123",  "true", "null", "",      "a: b",   "x\ny: 1", "- x",    "#c",     "~",
                               "0123", "yes",  "off",  "1.5",   ".inf",   "0x1F",    "1_000",  "12:30",  "2024-01-01",
                               " lead", "trail ", "a #b", "a:",  "*.lan",  "&x",      "!t",     "'q'",    "\"d\"",
                               "---",  "...",  "%x",   "@x",    "`x",     "[a]",     "{a}",    ",x",     "?x",
                               ":x",   "-",    "tab\there", "ctl\x01", "bell\x07\n", "\n",   "a\n",    "a\n\n",
                               " a\nb", "a\n  \nb", "é ü 中文", "<<",  "=",     "Yes",     "N",      "-.inf",  "1e3",
                               "a'b",  "line\r\nbreak", "\xE2\x80\xA8", "0b101", "+1", "1.", "x\n\n\ny"};
  for (const auto& s : cases) {
    const std::string text = emit(string_map("k", s));
    EXPECT_EQ(read_back(text), s) << text;
    // The same string is tried again as a key, where line breaks, colons and an empty text have to
    // be written differently from a value.
    const std::string as_key = emit(string_map(s, "v"));
    auto doc = tv::yaml::parse_document(as_key);
    ASSERT_TRUE(doc) << as_key << doc.error().message;
    // The size is asserted first because the next lines index the first entry.
    ASSERT_EQ(doc->entries().size(), 1u);
    EXPECT_EQ(doc->entries()[0].first.text(), s) << as_key;
    EXPECT_TRUE(doc->entries()[0].first.is_string()) << as_key;
  }
}

TEST(YamlEmitter, QuotesOnlyWhereNeeded) {
  struct Case {
    std::string value;
    std::string line;
  };
  // Quoting depends on position. "it's" stays plain, but "'q' x" begins with a quote and so is
  // wrapped with its quotes doubled. Control characters need double quotes for their escapes.
  // Among blocks, "|-" drops the final line break and "|" keeps one. " a\nb" needs "|2-", because
  // its leading space would otherwise be taken as part of the indentation.
  const Case cases[] = {
      {"plain text", "k: plain text\n"},      {"123", "k: '123'\n"},         {"0123", "k: '0123'\n"},
      {"true", "k: 'true'\n"},                {"", "k: ''\n"},               {"*.lan", "k: '*.lan'\n"},
      {"it's", "k: it's\n"},                  {"a: b", "k: 'a: b'\n"},       {"198.18.0.1/16", "k: 198.18.0.1/16\n"},
      {"0.0.0.0:1053", "k: 0.0.0.0:1053\n"},  {"MATCH,DIRECT", "k: MATCH,DIRECT\n"},
      {"https://a.b/dns-query", "k: https://a.b/dns-query\n"},
      {"x\ny: 1", "k: |-\n  x\n  y: 1\n"},    {"a\n", "k: |\n  a\n"},        {" a\nb", "k: |2-\n   a\n  b\n"},
      {"ctl\x01", "k: \"ctl\\x01\"\n"},       {"'q' x", "k: '''q'' x'\n"},
      {"del\x7F", "k: \"del\\x7F\"\n"},       {"a:b#c", "k: a:b#c\n"},       {"x:y: z", "k: 'x:y: z'\n"},
      {"x#y #z", "k: 'x#y #z'\n"},           {"a:b:", "k: 'a:b:'\n"},       {"中文: x", "k: '中文: x'\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(emit(string_map("k", c.value)), c.line) << c.value;
}

TEST(YamlEmitter, BlockFormat) {
  Node tun = Node::mapping();
  tun.insert("enable", Node::boolean(true));
  tun.insert("stack", Node::string("gvisor"));
  // An empty list has no items to put on lines of their own, so it is written in flow form as [].
  // The empty mapping below becomes {} likewise.
  tun.insert("dns-hijack", Node::sequence());
  tun.insert("mtu", Node::unsigned_integer(9000));
  Node group = Node::mapping();
  group.insert("name", Node::string("Auto"));
  group.insert("proxies", Node::sequence({Node::string("a"), Node::string("b")}));
  Node root = Node::mapping();
  root.insert("mixed-port", Node::integer(7890));
  root.insert("ipv6", Node::boolean(false));
  // A whole-number float is written as 2.0, since a bare 2 would read back as an integer and break
  // the equality check at the end.
  root.insert("ratio", Node::floating(2));
  root.insert("secret", Node::null());
  root.insert("tun", tun);
  // The list inside a list shares its parent's line, giving "- - -1". List items under a key start
  // at the key's own column.
  root.insert("proxy-groups", Node::sequence({group, Node::sequence({Node::integer(-1)})}));
  root.insert("empty-map", Node::mapping());
  root.insert("rules", Node::sequence({Node::string("MATCH,DIRECT")}));
  EXPECT_EQ(emit(root),
            "mixed-port: 7890\n"
            "ipv6: false\n"
            "ratio: 2.0\n"
            "secret: null\n"
            "tun:\n"
            "  enable: true\n"
            "  stack: gvisor\n"
            "  dns-hijack: []\n"
            "  mtu: 9000\n"
            "proxy-groups:\n"
            "- name: Auto\n"
            "  proxies:\n"
            "  - a\n"
            "  - b\n"
            "- - -1\n"
            "empty-map: {}\n"
            "rules:\n"
            "- MATCH,DIRECT\n");
  auto back = tv::yaml::parse_document(emit(root));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, root);
}

// Texts that some reader (ours, or a YAML 1.1 one) would take as another type when written plain.
const char* const kLookalikes[] = {
    "123456", "-7", "+1", "0123", "0o17", "0x1F", "0x_1F", "0b101", "1_000", "12:30", "1.5", "1e3", ".5",
    ".inf", "-.Inf", ".NaN", "true", "False", "yes", "No", "on", "OFF", "y", "N", "null", "Null", "~", "",
    "2024-01-01", "2002-1-1", "2001-12-14t21:59:43.10-05:00", "<<", "=",
};

TEST(YamlEmitter, StringsThatLookLikeOtherTypesAreQuotedWhateverTheirInputStyle) {
  for (const char* s : kLookalikes) {
    const std::string value = s;
    // Four spellings that make the value a string: a !!str tag, single quotes, double quotes, and
    // the bare "!" tag. The empty value gets explicit quotes after !!str.
    for (const std::string& written : {"!!str " + (value.empty() ? std::string("''") : value), "'" + value + "'",
                                       "\"" + value + "\"", "! " + value}) {
      auto doc = tv::yaml::parse_document("k: " + written + "\n");
      ASSERT_TRUE(doc) << written << doc.error().message;
      ASSERT_TRUE(doc->find("k")->is_string()) << written;
      // The tag or quotes of the input may be gone from the output, so the writer has to decide on
      // quoting from the text and the string type.
      const std::string out = emit(*doc);
      EXPECT_EQ(read_back(out), value) << written << " -> " << out;
      const std::string line = "k: " + value + "\n";
      EXPECT_NE(out, line) << written;  // never plain
    }
  }
  auto doc = tv::yaml::parse_document("password: !!str 123456\n");
  ASSERT_TRUE(doc);
  EXPECT_EQ(emit(*doc), "password: '123456'\n");
}

TEST(YamlEmitter, KeepsParsedScalarsAsWritten) {
  const std::string text =
      "port: 0x1F90\nhex: '0x1F90'\nplain: 0123\nnum: 1e3\nnone: ~\ntagged: !custom 5\n"
      "list: !set\n- a\nlong: \"x\\ty\"\n";
  auto doc = tv::yaml::parse_document(text);
  ASSERT_TRUE(doc) << doc.error().message;
  // Numbers and nulls keep their source spelling, so 0x1F90 is not turned into decimal. The layout
  // is still the writer's own: the items of the tagged list are indented, and the double-quoted \t
  // becomes a real tab in single quotes.
  EXPECT_EQ(emit(*doc),
            "port: 0x1F90\nhex: '0x1F90'\nplain: 0123\nnum: 1e3\nnone: ~\ntagged: !custom 5\n"
            "list: !set\n  - a\nlong: 'x\ty'\n");
  auto again = tv::yaml::parse_document(emit(*doc));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *doc);
}

TEST(YamlEmitter, ScalarDocumentsAndComplexKeys) {
  EXPECT_EQ(emit(Node::string("x\ny")), "|-\n  x\n  y\n");
  EXPECT_EQ(emit(Node::sequence()), "[]\n");
  Node m = Node::mapping();
  // The entry is appended straight to entries() because its key is a list, which the insert calls
  // with text keys do not cover.
  m.entries().emplace_back(Node::sequence({Node::string("a")}), Node::string("v"));
  // YAML limits a simple "key: value" key to 1024 characters, so a key of 2000 needs the explicit
  // "?" form to be read back.
  m.entries().emplace_back(Node::string(std::string(2000, 'k')), Node::integer(1));
  const std::string text = emit(m);
  auto back = tv::yaml::parse_document(text);
  ASSERT_TRUE(back) << text << back.error().message;
  EXPECT_EQ(*back, m);
}

TEST(YamlEmitter, LargeDocumentIsFast) {
  Node proxies = Node::sequence();
  for (int i = 0; i < 10000; ++i) {
    Node p = Node::mapping();
    p.insert("name", Node::string("HK " + std::to_string(i) + " | 香港"));
    p.insert("type", Node::string("vmess"));
    p.insert("server", Node::string("node" + std::to_string(i) + ".example.test"));
    p.insert("port", Node::integer(443));
    p.insert("uuid", Node::string("0000-" + std::to_string(i)));
    p.insert("tls", Node::boolean(true));
    // A nested mapping in each item makes the writer change indentation 10,000 times, besides
    // handling the non-ASCII names.
    p.insert("ws-opts", string_map("path", "/ws"));
    proxies.items().push_back(std::move(p));
  }
  Node root = Node::mapping();
  root.insert("proxies", std::move(proxies));
  const auto start = std::chrono::steady_clock::now();
  const std::string text = emit(root);
  // Writing and reading are timed apart, and the tree comparison falls outside both intervals.
  const auto emitted = std::chrono::steady_clock::now();
  auto back = tv::yaml::parse_document(text);
  const auto parsed = std::chrono::steady_clock::now();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, root);
  // Bounds that only catch quadratic behaviour on a busy machine; bench/ measures the speed.
  EXPECT_LT(emitted - start, std::chrono::seconds(10));
  EXPECT_LT(parsed - emitted, std::chrono::seconds(30));
}

}  // namespace
