/*
 * Runs read_plain_rules over a table of texts, each marked with whether it must give a value.
 * Where it does, json::read_text<RulesResponse> has to accept the same text and yield equal rules;
 * where it must not, an empty result is enough and the strict reader is not run. One text is then
 * checked against written-out values, since two readers that agree could still both be wrong.
 */
#include "core/rules_reply.h"

#include <string>

#include <gtest/gtest.h>

#include "utils/json_reader.h"

namespace tv::core {
namespace {

// Compares the lists in order, field by field. An absent size equals only another absent size, so
// a null read as 0 would count as a difference.
bool same(const std::vector<Rule>& a, const std::vector<Rule>& b) {
  // Has to come first: the loop runs to the length of a and uses the same index in b.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].type != b[i].type || a[i].payload != b[i].payload || a[i].proxy != b[i].proxy || a[i].size != b[i].size) {
      return false;
    }
  }
  return true;
}

// Every text the shortcut reads, it reads as the strict reader does; what it leaves is left whole to that reader.
TEST(PlainRules, ReadsWhatTheStrictReaderReadsOrLeavesIt) {
  // The sizes mark the edge of a signed 32-bit number: 2147483647 and -2147483648 are read,
  // 2147483648 is left.
  const struct {
    const char* text;
    bool plain;
  } cases[] = {
      {R"({"rules":[]})", true},
      {R"({"rules":[{"type":"DomainSuffix","payload":"a.com","proxy":"P","size":-1}]})", true},
      {"{ \"rules\" : [ {\"size\": null, \"proxy\":\"P\", \"payload\":\"\", \"type\":\"Match\"} ,\n"
       " {\"type\":\"Domain\",\"payload\":\"\xe9\xa6\x99\xe6\xb8\xaf\",\"proxy\":\"\xe8\x8a\x82\xe7\x82\xb9\"} ] }\n", true},
      {R"({"rules":[{"type":"A","payload":"b","proxy":"P","size":2147483647},)"
       R"({"type":"A","payload":"b","proxy":"P","size":-2147483648},{"type":"A","payload":"b","proxy":"P","size":-0}]})", true},
      // Left to the strict reader: escapes, other keys, repeated keys, faults, numbers of other forms.
      {R"({"rules":[{"type":"A","payload":"a\"b","proxy":"P"}]})", false},
      {R"({"rules":[{"type":"A","payload":"\u0061","proxy":"P"}]})", false},
      {R"({"rules":[{"type":"A","payload":"b","proxy":"P","extra":1}]})", false},
      {R"({"rules":[{"type":"A","payload":"b","proxy":"P","type":"B"}]})", false},
      {R"({"rules":[{"type":"A","payload":"b"}]})", false},
      {R"({"rules":[{"type":"A","payload":"b","proxy":"P","size":2147483648}]})", false},
      {R"({"rules":[{"type":"A","payload":"b","proxy":"P","size":1.0}]})", false},
      {R"({"rules":[{"type":"A","payload":"b","proxy":"P","size":01}]})", false},
      {R"({"rules":[{"type":"A","payload":"b","proxy":"P","size":"1"}]})", false},
      {R"({"rules":[{"type":"A","payload":"b","proxy":null}]})", false},
      {R"({"rules":[["A","b","P",1]]})", false},
      {R"({"rules":[{"type":"A","payload":"b","proxy":"P"},]})", false},
      {R"({"rules":[{"type":"A","payload":"b","proxy":"P",}]})", false},
      {R"({"rules":null})", false},
      {R"({"rules":[],"other":1})", false},
      {R"({"rules":[]} x)", false},
      {R"({"rules":[{"type":"A","payload":"b","proxy":"P"})", false},
      {"{\"rules\":[{\"type\":\"A\",\"payload\":\"\xed\xa0\x80\",\"proxy\":\"P\"}]}", false},
      {"{\"rules\":[{\"type\":\"A\",\"payload\":\"a\tb\",\"proxy\":\"P\"}]}", false},
  };
  for (const auto& c : cases) {
    const auto plain = read_plain_rules(c.text);
    EXPECT_EQ(plain.has_value(), c.plain) << c.text;
    // A text left unread ends here, so plain is dereferenced below only when it holds a value.
    if (!plain) continue;
    const auto strict = json::read_text<RulesResponse>(c.text);
    ASSERT_TRUE(strict.ok()) << c.text;
    EXPECT_TRUE(same(*plain, strict->rules)) << c.text;
  }
  // The third text puts its keys in another order, adds spaces and line breaks, and gives a null
  // size.
  const auto rules = read_plain_rules(cases[2].text);
  ASSERT_EQ(rules->size(), 2u);
  EXPECT_EQ((*rules)[0].type, "Match");
  EXPECT_FALSE((*rules)[0].size.has_value());
  EXPECT_EQ((*rules)[1].proxy, "\xe8\x8a\x82\xe7\x82\xb9");
}

}  // namespace
}  // namespace tv::core
