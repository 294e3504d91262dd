/*
 * Exercises the YAML reader from single scalars up to whole documents and streams. Parsing yields
 * a tree of nodes that own their contents: aliases and merge keys are expanded into copies, so an
 * edit in one place leaves the others alone. Because copies can multiply, further tests pin caps
 * on depth, on copied nodes and on copied bytes. Others cover conversion to JSON, judging a text
 * from its opening bytes, and streaming entries to a sink, with parsing of the whole text as the
 * reference for reading in pieces.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <string>

#include "utils/yaml.h"

namespace {

using tv::yaml::Node;
using tv::yaml::NodeKind;
using tv::yaml::parse_document;

TEST(YamlTree, ResolvesPlainScalars) {
  struct Case {
    std::string text;
    NodeKind kind;
  };
  // Spelling decides the type. A leading zero makes 0123 a string, "yes" is no boolean, and "0x"
  // without digits is text. Twenty nines exceed a 64-bit integer and so become a float.
  const Case cases[] = {
      {"~", NodeKind::Null},       {"null", NodeKind::Null},     {"NULL", NodeKind::Null},   {"", NodeKind::Null},
      {"true", NodeKind::Bool},    {"False", NodeKind::Bool},    {"yes", NodeKind::String},  {"123", NodeKind::Int},
      {"-7", NodeKind::Int},       {"0x1F", NodeKind::Int},      {"0o17", NodeKind::Int},    {"0123", NodeKind::String},
      {"1.5", NodeKind::Float},    {"1e3", NodeKind::Float},     {".inf", NodeKind::Float},  {"-.Inf", NodeKind::Float},
      {".nan", NodeKind::Float},   {"1.2.3", NodeKind::String},  {"abc", NodeKind::String},  {"0x", NodeKind::String},
      {"99999999999999999999", NodeKind::Float},
  };
  for (const auto& c : cases) EXPECT_EQ(tv::yaml::resolve_plain(c.text).kind(), c.kind) << c.text;
}

TEST(YamlTree, KeepsStyleTagAndPosition) {
  auto doc = parse_document("a: '1'\nb: 1\nc: !custom x\nd: !!str 5\nlist:\n  - \"q\"\n");
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(doc->find("a")->kind(), NodeKind::String);
  EXPECT_EQ(doc->find("a")->style(), tv::yaml::ScalarStyle::SingleQuoted);
  EXPECT_EQ(doc->find("b")->kind(), NodeKind::Int);
  EXPECT_EQ(doc->find("c")->tag(), "!custom");
  EXPECT_EQ(doc->find("d")->kind(), NodeKind::String);
  // The standard !!str tag is used up in choosing the type and leaves no tag behind, while !custom
  // above is kept for the caller.
  EXPECT_EQ(doc->find("d")->tag(), "");
  const Node& q = doc->find("list")->items().at(0);
  // Positions count from 1 and point at the scalar itself: in the sixth line, the opening quote is
  // the fifth character.
  EXPECT_EQ(q.mark().line, 6u);
  EXPECT_EQ(q.mark().column, 5u);
}

TEST(YamlTree, MappingEditsKeepOrder) {
  auto doc = parse_document("a: 1\nmixin: {}\nc: 3\nd: 4\n");
  ASSERT_TRUE(doc);
  // Inserting an existing key replaces its value in place, and a new key goes to the end. The
  // order before the removal is therefore a, mixin, c, d, e.
  doc->insert("c", Node::string("x"));
  doc->insert("e", Node::integer(5));
  ASSERT_TRUE(doc->remove("mixin"));
  EXPECT_FALSE(doc->remove("nope"));
  std::string keys;
  for (const auto& [k, v] : doc->entries()) keys += k.text();
  EXPECT_EQ(keys, "aecd");  // the last entry took the removed one's place
  EXPECT_EQ(doc->find("c")->text(), "x");
}

TEST(YamlTree, AliasesBecomeCopies) {
  auto doc = parse_document("base: &b {k: v}\nuse: *b\n<<: *b\n");
  ASSERT_TRUE(doc) << doc.error().message;
  Node* use = doc->find("use");
  ASSERT_TRUE(use && use->is_mapping());
  // Changing the copy under "use" must not reach the anchor, which the next check reads.
  use->insert("k", Node::string("changed"));
  EXPECT_EQ(doc->find("base")->find("k")->text(), "v");
  // The merge at the root puts base's k among the root's own keys, so find("<<") has nothing to
  // return.
  EXPECT_EQ(doc->find("<<"), nullptr);  // merged, see below
  EXPECT_EQ(doc->find("k")->text(), "v");
}

// Each mapping as "key=value" pairs in order, values as JSON.
std::string flat(const Node& mapping) {
  std::string out;
  for (const auto& [k, v] : mapping.entries()) {
    // Dumping values as JSON keeps types visible: the string "1" appears with quotes and the
    // number 1 without.
    out += (out.empty() ? "" : " ") + k.text() + "=" + tv::yaml::to_json(v).dump();
  }
  return out;
}

TEST(YamlTree, MergeKeysTakeTheMergedEntriesAndExplicitKeysWin) {
  struct Case {
    std::string text;  // the mapping under test is `t`
    std::string want;
  };
  // Position and value are settled separately. In the second case the merge adds type and port=1
  // after name, then the explicit port replaces the value where it stands, giving port=2 in third
  // place. In the third case both anchors offer y, and the one listed first wins with y=1.
  const Case cases[] = {
      {"c: &c {type: ss, port: 1}\nt: {<<: *c, name: a}\n", R"(type="ss" port=1 name="a")"},
      {"c: &c {type: ss, port: 1}\nt:\n  name: a\n  <<: *c\n  port: 2\n", R"(name="a" type="ss" port=2)"},
      {"a: &a {x: 1, y: 1}\nb: &b {y: 2, z: 2}\nt: {<<: [*a, *b], w: 0}\n", R"(x=1 y=1 z=2 w=0)"},
      {"a: &a {x: 1}\nb: &b {<<: *a, y: 2}\nt: {<<: *b}\n", R"(x=1 y=2)"},
      {"t: {<<: {k: inline}, j: 1}\n", R"(k="inline" j=1)"},
      {"a: &a {x: 1}\nt: {!!merge <<: *a}\n", R"(x=1)"},
      // Only the plain "<<" merges; a quoted one, or one whose value is no mapping, stays an ordinary key.
      {"a: &a {x: 1}\nt: {'<<': *a}\n", R"(<<={"x":1})"},
      {"t: {<<: 5, x: 1}\n", R"(<<=5 x=1)"},
      {"t: {<<: [{a: 1}, 2]}\n", R"(<<=[{"a":1},2])"},
  };
  for (const auto& c : cases) {
    auto doc = parse_document(c.text);
    ASSERT_TRUE(doc) << c.text << doc.error().message;
    EXPECT_EQ(flat(*doc->find("t")), c.want) << c.text;
  }
}

TEST(YamlTree, MergedEntriesAreCopiesOfTheirAnchor) {
  auto doc = parse_document("c: &c {type: ss, opts: {mux: true}}\np: [{<<: *c, name: a}, {<<: *c, name: b}]\n");
  ASSERT_TRUE(doc) << doc.error().message;
  auto& items = doc->find("p")->items();
  // opts is a mapping inside the merged mapping, so this edit shows whether the copy goes deeper
  // than the top level.
  items[0].find("opts")->insert("mux", Node::boolean(false));
  EXPECT_TRUE(items[1].find("opts")->find("mux")->as_bool());
  EXPECT_TRUE(doc->find("c")->find("opts")->find("mux")->as_bool());
  EXPECT_EQ(items[1].find("type")->text(), "ss");
}

TEST(YamlTree, ParseFailures) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Errors found at a place in the text carry a line and column, while an empty text and a second
  // document are reported without one. An unclosed list names two places: where the text ran out,
  // and where the list began.
  const Case cases[] = {
      {"a: b: c\n", "mapping values are not allowed in this context at line 1 column 5"},
      {"a: [1, 2\n",
       "did not find expected ',' or ']' at line 2 column 1, while parsing a flow sequence at line 1 column 4"},
      {"a: 1\na: 2\n", "duplicate entry with key \"a\" at line 2 column 1"},
      {"a: *nope\n", "unknown anchor at line 1 column 4"},
      {"", "EOF while parsing a value"},
      {"# only a comment\n", "EOF while parsing a value"},
      {"a: 1\n---\nb: 2\n", "deserializing from YAML containing more than one document is not supported"},
  };
  for (const auto& c : cases) {
    auto doc = parse_document(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_EQ(doc.error().message, c.want) << c.text;
  }
  auto dup = parse_document("a: 1\na: 2\n");
  EXPECT_EQ(dup.error().line, 2u);
}

TEST(YamlTree, DepthIsCapped) {
  // Brackets nested 100,000 deep would exhaust the stack of a reader that recursed without limit.
  // The error falls on the 129th bracket, so 128 levels are within the cap, and the 100 levels
  // tried below still parse.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto doc = parse_document(deep);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message, "recursion limit exceeded at line 1 column 129");
  EXPECT_TRUE(parse_document(std::string(100, '[') + std::string(100, ']')));
}

TEST(YamlTree, AliasExpansionIsCapped) {
  // Nine levels of ten aliases each would expand to a billion nodes.
  std::string text = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Builds lines from b to j, each a list of ten aliases to the letter before it. The first is "b:
  // &b [*a, *a, ...]".
  for (char c = 'b'; c <= 'j'; ++c) {
    const char prev = static_cast<char>(c - 1);
    text += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) text += std::string(i ? ", *" : "*") + prev;
    text += "]\n";
  }
  const auto start = std::chrono::steady_clock::now();
  auto doc = parse_document(text);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(doc);
  // The exact position is left open, since it depends on how the reader counts copies.
  EXPECT_NE(doc.error().message.find("repetition limit exceeded at line"), std::string::npos) << doc.error().message;
  // A generous bound: an uncapped expansion takes minutes or runs out of memory; speed is for bench/.
  EXPECT_LT(elapsed, std::chrono::seconds(30));

  tv::yaml::Limits small;
  // A copy of [1, 2] is three nodes, the list and its two items. Two uses add 6, within the cap of
  // 20, and eight add 24, which is over it. The byte cap is set to 1 MiB so that it plays no part.
  small.max_alias_nodes = 20;
  small.max_alias_bytes = 1 << 20;
  EXPECT_TRUE(parse_document("a: &a [1, 2]\nb: *a\nc: *a\n", small));
  EXPECT_FALSE(parse_document("a: &a [1, 2]\nb: [*a, *a, *a, *a, *a, *a, *a, *a]\n", small));
}

// A long text under an anchor, used over and over: few nodes, but each copy is the whole text.
std::string long_anchor_bomb(std::size_t anchor_chars, std::size_t uses) {
  std::string text = "a: &a " + std::string(anchor_chars, 'x') + "\nb: [";
  // Leaving out the space after the comma keeps a repeated use to three bytes, so nearly the whole
  // cost lies in the expansion.
  for (std::size_t i = 0; i < uses; ++i) text += i ? ",*a" : "*a";
  return text + "]\n";
}

TEST(YamlTree, AliasExpansionIsCappedInBytes) {
  const std::string bomb = long_anchor_bomb(200'000, 60'000);  // about 380 KB that would expand to 12 GB
  ASSERT_LT(bomb.size(), 400'000u);
  const auto start = std::chrono::steady_clock::now();
  auto doc = parse_document(bomb);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(doc);
  EXPECT_NE(doc.error().message.find("repetition limit exceeded at line 2"), std::string::npos) << doc.error().message;
  // A generous bound: an uncapped expansion takes minutes or runs out of memory; speed is for bench/.
  EXPECT_LT(elapsed, std::chrono::seconds(30));

  // The cap grows with the text: max(floor, growth x size).
  tv::yaml::Limits limits;
  limits.max_alias_bytes = 100'000;
  // Four times a text of about 1.3 KB is near 5 KB, so the floor of 100,000 bytes decides here: 90
  // copies of 1,000 characters fit and 110 do not.
  limits.alias_growth = 4;
  const std::string fits = long_anchor_bomb(1'000, 90);   // ~90 KB of copies, ~3 KB of text
  const std::string over = long_anchor_bomb(1'000, 110);  // ~110 KB
  EXPECT_TRUE(parse_document(fits, limits));
  EXPECT_FALSE(parse_document(over, limits));
  limits.alias_growth = 128;  // 128 x ~1.3 KB > 110 KB
  EXPECT_TRUE(parse_document(over, limits));
}

TEST(YamlTree, JsonConversion) {
  auto doc = parse_document("a: [1, -2, 1.5, x, ~, true]\nb: {c: '3'}\n");
  ASSERT_TRUE(doc);
  const auto json = tv::yaml::to_json(*doc);
  EXPECT_EQ(json.dump(), R"({"a":[1,-2,1.5,"x",null,true],"b":{"c":"3"}})");
  // A tree rebuilt from JSON has no source positions, so equality between nodes cannot depend on
  // them.
  EXPECT_EQ(tv::yaml::from_json(json), *doc);
}

TEST(YamlTree, ListAndMappingKeysBecomeTheirCompactJson) {
  // JSON keys must be strings, so a list or mapping used as a key is written out as compact JSON
  // inside one. The list [x] becomes the key ["x"] and stays distinct from the plain key x.
  const std::pair<std::string, std::string> cases[] = {
      {"? [1, b]\n: x\n", R"({"[1,\"b\"]":"x"})"},
      {"{b: 1, a: {c: d}, b: 2}: x", R"({"{\"a\":{\"c\":\"d\"},\"b\":2}":"x"})"},
      {"? ? ? a\n", R"({"{{\"a\":null}:null}":null})"},
      {"{[{[a]: 1}]: 2}", R"({"[{[\"a\"]:1}]":2})"},
      {"{[x]: 1, x: 2}", R"({"[\"x\"]":1,"x":2})"},
  };
  for (const auto& [text, expected] : cases) {
    tv::yaml::Limits limits;
    // With unique keys enforced, the second b in one of the cases would be refused as a duplicate.
    // Turned off, the later value 2 stands.
    limits.unique_keys = false;
    auto doc = parse_document(text, limits);
    ASSERT_TRUE(doc) << text << ": " << doc.error().message;
    EXPECT_EQ(tv::yaml::to_json(*doc).dump(), expected) << text;
  }
}

// Each level of nested keys adds a few bytes, never doubles what is there: quoting the inner key as a JSON string
// at each level would turn these 42 bytes into megabytes.
TEST(YamlTree, NestedKeysGrowLinearly) {
  std::string text;
  for (int level = 0; level < 20; ++level) text += "? ";
  text += "a\n";
  auto doc = parse_document(text);
  ASSERT_TRUE(doc) << doc.error().message;
  const std::string json = tv::yaml::to_json(*doc).dump();
  // Twenty "? " marks and the last line make 42 bytes, so the JSON must stay under 336.
  EXPECT_LT(json.size(), 8 * text.size()) << json.substr(0, 200);
  // The outermost key opens a JSON string, and the keys inside it follow as bare braces without
  // quotes of their own.
  EXPECT_TRUE(json.starts_with(R"({"{{{{)")) << json.substr(0, 200);
}

}  // namespace

namespace {

// `head` followed by `line` until the whole is `size` bytes: the first bytes of a longer text.
std::string head_of(const std::string& head, const std::string& line, std::size_t size = 64 * 1024) {
  std::string out = head;
  while (out.size() < size) out += line;
  out.resize(size);
  return out;
}

}  // namespace

TEST(YamlOpening, TellsTheRootOfALongerTextFromItsFirstBytesOnly) {
  using Kind = tv::yaml::Opening::Kind;
  const std::string node = "  - {name: HK 01, type: ss, server: 127.0.0.1, port: 8388, cipher: aes-128-gcm}\n";
  // A fault well inside the head makes it Broken, because later text could not mend it. A fault at
  // the very end, such as the unclosed quote in the last case, may come from the cut alone and
  // does not change the verdict. Unsettled is for heads that do not yet show what the root is.
  const struct {
    const char* what;
    std::string head;
    Kind kind;
  } cases[] = {
      {"a block mapping", head_of("mixed-port: 7890\nproxies:\n", node), Kind::Mapping},
      {"a flow mapping on one line", head_of("{\"proxies\": [", "{\"name\": \"a\", \"type\": \"ss\"}, "), Kind::Mapping},
      {"comments first", head_of("# made by the panel\n%YAML 1.1\n---\nproxies:\n", node), Kind::Mapping},
      {"a page of text", head_of("<!DOCTYPE html>\n<html>\n", "<p>blocked here</p>\n"), Kind::NotMapping},
      {"one long line of Base64", head_of("", "dm1lc3M6Ly9ld29nSUNKMklqb2dJaklpTEFvZ0lDSndjeUk2"), Kind::NotMapping},
      {"a list", head_of("", "- name: a\n  type: ss\n"), Kind::NotMapping},
      {"a flow list", head_of("[", "{name: a}, "), Kind::NotMapping},
      {"control bytes", head_of("", std::string("\x01\x02\x03\x7f", 4)), Kind::Broken},
      {"broken inside", head_of("proxies:\n  - {name: a\n  - ]]\n", node), Kind::Broken},
      // Decided only near the cut: the rest of the text could settle it either way.
      {"a quoted key longer than the head", head_of("\"", "k"), Kind::Unsettled},
      {"comments only", head_of("", "# nothing yet\n"), Kind::Unsettled},
      {"a mapping broken at the cut", head_of("proxies:\n", node, 64 * 1024) + "  - {name: \"cut", Kind::Mapping},
  };
  for (const auto& c : cases) {
    const auto opening = tv::yaml::read_opening(c.head);
    EXPECT_EQ(opening.kind, c.kind) << c.what << ": " << opening.error.message;
    if (c.kind == Kind::Broken) {
      // A Broken verdict has to say where the fault is.
      EXPECT_NE(opening.error.message.find(" at line "), std::string::npos) << c.what;
    }
  }
}

namespace {

// The entries a streamed reading hands on, as text.
class Collect final : public tv::yaml::EntrySink {
 public:
  // Notes the key and the number of the value's kind but not its content, which is enough to
  // compare the order and type of what arrived.
  bool entry(Node key, Node value) override {
    seen.push_back(key.text() + "=" + std::to_string(static_cast<int>(value.kind())));
    return true;
  }
  // Chooses how a list is delivered. proxies comes item by item between list_begin and list_end,
  // while rules arrives whole through entry.
  bool wants_items(const Node& key) override { return key.text() == "proxies"; }
  bool list_begin(const Node& key) override {
    seen.push_back(key.text() + "[");
    return true;
  }
  bool item(Node item) override {
    // An item that is no mapping or has no name is noted as "?", so it still takes its place in
    // the sequence.
    seen.push_back(item.is_mapping() && item.find("name") ? item.find("name")->text() : "?");
    return true;
  }
  bool list_end() override {
    seen.push_back("]");
    return true;
  }
  std::vector<std::string> seen;
};

// A text read piece by piece, however small the pieces, streams as the whole text does, errors included.
TEST(YamlStream, PiecesReadAsTheWholeText) {
  std::string big = "mixed-port: 7890\nname: \"节点 ✓\"\nproxies:\n";
  // Three thousand items make more than 100 KB, so even pieces of 4096 bytes cut the text many
  // times, often within an item.
  for (int i = 0; i < 3000; ++i) big += "  - {name: n" + std::to_string(i) + ", type: ss, port: " + std::to_string(i) + "}\n";
  big += "rules: [MATCH]\n";
  for (const std::string& text : {big, std::string("a: [1\n"), std::string("- a\n"), std::string("a: 1\n---\nb: 2\n")}) {
    Collect whole;
    const auto from_text = tv::yaml::stream_document(text, whole);
    for (const std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(4096)}) {
      Collect pieces;
      std::size_t at = 0;
      // Hands out the smallest of the room offered, the piece size and what is left, then moves
      // on. Once the text is used up it returns 0. Pieces of one byte also split the multi-byte
      // characters in the name.
      const tv::yaml::PieceReader read = [&](char* into, std::size_t capacity) {
        const std::size_t n = std::min({capacity, piece, text.size() - at});
        text.copy(into, n, at);
        at += n;
        return n;
      };
      const auto from_reader = tv::yaml::stream_document(read, text.size(), pieces);
      ASSERT_EQ(from_reader.ok(), from_text.ok()) << text.substr(0, 20);
      // Results and sink records are compared when the whole text was read, and messages when it
      // failed. The short texts fail on an unclosed list, a root that is a list, or a second
      // document.
      if (from_text.ok()) {
        EXPECT_EQ(*from_reader, *from_text);
        EXPECT_EQ(pieces.seen, whole.seen);
      } else {
        EXPECT_EQ(from_reader.error().message, from_text.error().message);
      }
    }
  }
}

}  // namespace
