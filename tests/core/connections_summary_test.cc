/*
 * Checks that the short connections summary agrees with the full controller reply. Small helpers
 * build JSON text from records up to a whole reply, and the same text is then read as both types.
 * Where the full reading succeeds, totals, memory and count must match; where it fails, the
 * summary must fail with an equal error.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/controller_records.h"
#include "utils/json_reader.h"

namespace tv::core {
namespace {

// The tail goes in after `chains`, inside the object, and must bring its own leading comma. An
// empty tail leaves out `rule`; a tail with `"upload":3` makes that key appear twice.
std::string record(const std::string& id, const std::string& tail = R"(,"rule":"Match")") {
  return R"({"id":")" + id +
         R"(","metadata":{"network":"tcp","type":"HTTP","sourceIP":"127.0.0.1","destinationIP":"10.0.0.2",)"
         R"("sourcePort":"5000","destinationPort":"443","host":"example.test","process":null},)"
         R"("upload":10,"download":20,"start":"2025-01-01T00:00:00Z","chains":["node","GLOBAL"])" +
         tail + "}";
}

// Gives n records in all: n - 1 generated ones, then `last`. For 5000 that is c0 to c4998 plus the
// caller's record, which puts a fault at the very end. With n of 0 or 1 only `last` remains.
std::string list(std::size_t n, const std::string& last) {
  std::string out = "[";
  for (std::size_t i = 0; i + 1 < n; ++i) out += record("c" + std::to_string(i)) + ",";
  return out + last + "]";
}

// Takes raw JSON rather than a list, so a test can also pass `null`, a string or a lone object.
std::string reply(const std::string& connections) {
  return R"({"downloadTotal":123456789012,"uploadTotal":42,"connections":)" + connections + R"(,"memory":77})";
}

// The summary must succeed and fail exactly as the full reply does, with the same totals, count and message.
TEST(ConnectionsSummary, ReadsLikeTheFullReplyWithoutKeepingRecords) {
  const std::string one = record("c1");
  const std::vector<std::string> texts = {
      reply("[" + one + "]"),
      reply("[]"),
      reply("null"),
      R"({"downloadTotal":5,"uploadTotal":7})",
      R"({"uploadTotal":7,"extra":{"a":[1,2,{"b":null}]},"downloadTotal":5,"connections":[)" + one + "]}",
      reply(list(5000, record("last"))),
      // malformed text
      "404 page not found",
      "",
      reply("[" + one),
      reply("[" + one + "]") + " x",
      // missing or wrong fields
      R"({"uploadTotal":7,"connections":[]})",
      R"({"downloadTotal":1,"uploadTotal":-2})",
      R"({"downloadTotal":1.5,"uploadTotal":2})",
      reply("[" + record("c1", "") + "]"),
      reply("[" + record("c1", R"(,"rule":7)") + "]"),
      reply(list(5000, record("last", R"(,"rule":"r","upload":3)"))),
      reply(list(5000, record("last", ""))),
      reply(R"({"id":"c"})"),
      reply(R"("none")"),
      reply("[1]"),
      // duplicate keys
      R"({"downloadTotal":1,"downloadTotal":2,"uploadTotal":3})",
      R"({"downloadTotal":1,"uploadTotal":3,"connections":[],"connections":[]})",
      "[1,2,[]]",
      "7",
  };
  for (const auto& text : texts) {
    // Cut to 200 characters because some texts hold 5000 records.
    SCOPED_TRACE(text.substr(0, 200));
    const auto full = json::read_text<ConnectionsResponse>(text);
    const auto summary = json::read_text<ConnectionsSummary>(text);
    ASSERT_EQ(summary.ok(), full.ok());
    if (!full.ok()) {
      EXPECT_EQ(summary.error(), full.error());
      // Neither result holds a value here, so the comparisons below must be skipped.
      continue;
    }
    EXPECT_EQ(summary->download_total, full->download_total);
    EXPECT_EQ(summary->upload_total, full->upload_total);
    EXPECT_EQ(summary->memory, full->memory);
    EXPECT_EQ(summary->connections.has_value(), full->connections.has_value());
    // A list that is absent or null counts as 0; the line above still tells it apart from an empty
    // list.
    EXPECT_EQ(summary->count(), full->connections ? full->connections->size() : 0u);
  }
}

TEST(ConnectionsSummary, CountsALargeListAndPlacesAFaultInItsLastRecord) {
  const auto large = json::read_text<ConnectionsSummary>(reply(list(5000, record("last"))));
  ASSERT_TRUE(large.ok()) << large.error();
  EXPECT_EQ(large->count(), 5000u);
  // This total is above 4294967295, so it would not survive a 32-bit counter.
  EXPECT_EQ(large->download_total, 123456789012u);
  EXPECT_EQ(large->upload_total, 42u);
  EXPECT_EQ(large->memory, 77u);

  const auto faulty = json::read_text<ConnectionsSummary>(reply(list(5000, record("last", ""))));
  ASSERT_FALSE(faulty.ok());
  // Searching from position 0 makes this a prefix check; whatever follows the field name is left
  // open.
  EXPECT_EQ(faulty.error().rfind("missing field `rule`", 0), 0u) << faulty.error();
}

}  // namespace
}  // namespace tv::core
