// A short, repeatable mutation run over the YAML reader and writer: fixed seeds, a fixed random sequence and
// a bounded count, so it fits the test run and any failure reproduces. Each mutant must parse or fail cleanly
// within the caps; whatever parses must survive a write and a second read unchanged.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "utils/yaml.h"
#include "utils/yaml_emitter.h"

namespace {

using tv::yaml::Node;

// The list is built on the first call and then shared by reference, so the many calls made while
// mutating do not copy the texts. One seed nests aliases so that 3 items become 9, 27 and 81.
// Another repeats a text of 300 characters eight times. Both give the mutations something to push
// over the alias caps.
const std::vector<std::string>& seeds() {
  static const std::vector<std::string> list = {
      "mixed-port: 7890\nallow-lan: true\nexternal-controller: 0.0.0.0:9090\nsecret: ''\n"
      "base: &b {udp: true, port: 443}\nproxies:\n  - {<<: *b, name: 'a: b', type: ss, password: !!str 123}\n"
      "  - <<: [*b, {tls: yes}]\n    name: \"\\u00e9\\t\"\n    port: 0x1F\nproxy-groups:\n  - name: g\n"
      "    proxies: &all [a, DIRECT]\n  - {name: h, proxies: *all}\nrules:\n- MATCH,g\n",
      "a: |\n  line one\n   two\n\nb: >-\n  folded\n  text\nc: !custom 5\nd: !!float 1\ne: [~, null, .nan, -.inf]\n"
      "? [complex, key]\n: value\nf: 2024-01-01\ng: '0123'\n",
      "a: &a [x, x, x]\nb: &b [*a, *a, *a]\nc: &c [*b, *b, *b]\nd: [*c, *c, *c]\n",
      "k: &k " + std::string(300, 'z') + "\nl: [*k, *k, *k, *k, *k, *k, *k, *k]\n",
      "- [1, [2, [3, [4]]]]\n- {a: {b: {c: {d: e}}}}\n- \"multi\n  line\"\n- 'it''s'\n- -1e3\n",
  };
  return list;
}

const char* const kTokens[] = {"&a ", "*a", "<<: ", "[", "]", "{", "}", ", ", "\n", "\n  ", "- ", ": ", "'", "\"",
                               "!!str ", "!!merge ", "!t ", "|", ">", "#", "? ", "---\n", "...", "\\", "~", "\t",
                               "\xE2\x80\xA8", "\xFF", "0x", "yes", "<<"};

// Applies one to four random edits to its own copy. The generator is passed by reference so that
// its state moves on from call to call.
std::string mutate(std::string text, std::mt19937_64& rng) {
  // Gives an index from 0 to n - 1, and 0 for n = 0, which avoids a division by zero.
  auto pick = [&](std::size_t n) { return n == 0 ? std::size_t(0) : static_cast<std::size_t>(rng() % n); };
  const int steps = 1 + static_cast<int>(pick(4));
  for (int i = 0; i < steps; ++i) {
    // The added 1 makes the end of the text a possible position, which insert and erase accept.
    const std::size_t at = pick(text.size() + 1);
    switch (pick(5)) {
      case 0:
        if (!text.empty()) text[pick(text.size())] = static_cast<char>(rng());
        break;
      case 1: text.insert(at, kTokens[pick(std::size(kTokens))]); break;
      case 2: text.erase(at, pick(16)); break;
      case 3: {
        const std::size_t from = pick(text.size() + 1);
        // substr makes a separate copy first, so inserting into the same string cannot disturb
        // what is being inserted.
        text.insert(at, text.substr(from, pick(64)));
        break;
      }
      default: {
        const std::string& other = seeds()[pick(seeds().size())];
        const std::size_t from = pick(other.size() + 1);
        text.insert(at, other.substr(from, pick(128)));
      }
    }
  }
  return text;
}

TEST(YamlFuzz, MutantsParseOrFailCleanlyAndWhatParsesRoundTrips) {
  constexpr int kRuns = 100'000;
  tv::yaml::Limits limits;
  // Low caps let small mutants reach the limit errors and keep a single run cheap.
  limits.max_alias_nodes = 5'000;
  limits.max_alias_bytes = 64 * 1024;
  limits.alias_growth = 8;
  std::mt19937_64 rng(20261217);
  int parsed = 0;
  int round_tripped = 0;
  const auto started = std::chrono::steady_clock::now();
  for (int run = 0; run < kRuns; ++run) {
    std::string text = seeds()[run % seeds().size()];
    text = mutate(std::move(text), rng);
    // A third of the runs are mutated twice, for up to eight edits.
    if (run % 3 == 0) text = mutate(std::move(text), rng);
    auto documents = tv::yaml::parse_stream(text, limits);
    if (!documents) {
      EXPECT_FALSE(documents.error().message.empty()) << text;
      continue;
    }
    ++parsed;
    // The writer takes one tree and parse_document refuses several documents, so empty and
    // multi-document streams stop here after counting as parsed.
    if (documents->size() != 1) continue;
    const Node& doc = documents->front();
    const std::string written = tv::yaml::emit(doc);
    auto again = tv::yaml::parse_document(written, limits);
    ASSERT_TRUE(again) << "input:\n" << text << "\nwritten:\n" << written << "\nerror: " << again.error().message;
    ASSERT_TRUE(*again == doc) << "input:\n" << text << "\nwritten:\n" << written;
    ++round_tripped;
  }
  // The mutations must keep enough inputs valid to test the writer at all.
  EXPECT_GT(parsed, kRuns / 10);
  // With 100,000 runs this asks for more than 5,000 completed round trips.
  EXPECT_GT(round_tripped, kRuns / 20);
  RecordProperty("parsed", parsed);
  RecordProperty("seconds", std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()));
}

}  // namespace
