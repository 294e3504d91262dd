/*
 * Checks how the state object is read from JSON and written back, with no file or store involved.
 * Most tests build a text, pass it through read() and look at either the fields or the failure.
 * Together they fix which fields may be missing, which number ranges hold, and that the object and
 * array forms are both accepted. The last test takes a newly made state through writing and
 * reading and expects an equal value.
 */
#include "state/state_file.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "utils/json_reader.h"
#include "utils/time_format.h"

namespace tv::state {
namespace {

const char* kTime = "2025-01-15T10:30:45Z";

// extra_members lands right after the metadata value, so it must begin with its own comma. pid is
// left out on purpose, so that a test can add it without making a duplicate key.
std::string state_object(const std::string& extra_members, const std::string& modifications = "[]") {
  return std::string(R"({"version":1,"created_at":")") + kTime + R"(","updated_at":")" + kTime +
         R"(","clean_shutdown":false,"modifications":)" + modifications + R"(,"metadata":{"best_api":"x"})" +
         extra_members + "}";
}

Result<StateFileContent> read(const std::string& text) { return json::read_text<StateFileContent>(text); }

TEST(StateFileTest, ObjectFormsThatRead) {
  // A missing pid, a null pid and an unknown extra key all read alike, with pid as nullopt.
  const std::string cases[] = {
      state_object(""),
      state_object(R"(,"pid":null)"),
      state_object(R"(,"added_later":{"any":[1,2]})"),
  };
  for (const auto& text : cases) {
    auto state = read(text);
    ASSERT_TRUE(state.ok()) << text << ": " << state.error();
    EXPECT_EQ(state->pid, std::nullopt);
    EXPECT_EQ(state->metadata.at("best_api"), "x");
  }
  // 4294967295 is the largest 32-bit unsigned value, so it must still fit.
  auto with_pid = read(state_object(R"(,"pid":4294967295)"));
  ASSERT_TRUE(with_pid.ok()) << with_pid.error();
  EXPECT_EQ(with_pid->pid, 4294967295u);
}

TEST(StateFileTest, ObjectFormsThatFail) {
  // In order: metadata missing, a metadata value that is not text, version below zero, version one
  // past the 32-bit limit, version given twice, and null where a list is required. Only optional
  // fields may be null.
  const std::string cases[] = {
      R"({"version":1,"created_at":"2025-01-15T10:30:45Z","updated_at":"2025-01-15T10:30:45Z","clean_shutdown":false,"modifications":[]})",
      R"({"version":1,"created_at":"2025-01-15T10:30:45Z","updated_at":"2025-01-15T10:30:45Z","clean_shutdown":false,"modifications":[],"metadata":{"a":1}})",
      R"({"version":-1,"created_at":"2025-01-15T10:30:45Z","updated_at":"2025-01-15T10:30:45Z","clean_shutdown":false,"modifications":[],"metadata":{}})",
      R"({"version":4294967296,"created_at":"2025-01-15T10:30:45Z","updated_at":"2025-01-15T10:30:45Z","clean_shutdown":false,"modifications":[],"metadata":{}})",
      R"({"version":1,"version":1,"created_at":"2025-01-15T10:30:45Z","updated_at":"2025-01-15T10:30:45Z","clean_shutdown":false,"modifications":[],"metadata":{}})",
      R"({"version":1,"created_at":"2025-01-15T10:30:45Z","updated_at":"2025-01-15T10:30:45Z","clean_shutdown":false,"modifications":null,"metadata":{}})",
  };
  for (const auto& text : cases) EXPECT_FALSE(read(text).ok()) << text;
}

TEST(StateFileTest, ArrayFormNeedsAllSevenValues) {
  // This has the pid in fourth place but lacks metadata at the end, so six values are too few even
  // though each one is valid.
  const std::string six = std::string(R"([1,")") + kTime + R"(",")" + kTime + R"(",7,false,[]])";
  const std::string seven = std::string(R"([1,")") + kTime + R"(",")" + kTime + R"(",7,false,[],{}])";
  EXPECT_FALSE(read(six).ok());
  auto state = read(seven);
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ(state->pid, 7u);
}

TEST(StateFileTest, ModificationRecords) {
  // Only the required fields are given. 18:30:45 at +08:00 is 10:30:45 in UTC, the same instant as
  // kTime.
  const std::string minimal =
      R"([{"modification_type":"dns_settings","timestamp":"2025-01-15T18:30:45+08:00","modified_value":"v","restored":true}])";
  auto state = read(state_object("", minimal));
  ASSERT_TRUE(state.ok()) << state.error();
  ASSERT_EQ(state->modifications.size(), 1u);
  const auto& record = state->modifications[0];
  EXPECT_EQ(record.modification_type.kind, ModificationKind::DnsSettings);
  EXPECT_EQ(record.original_value, std::nullopt);
  EXPECT_EQ(record.description, std::nullopt);
  EXPECT_EQ(record.restored_at, std::nullopt);
  EXPECT_EQ(record.timestamp, *parse_rfc3339(kTime)) << "an offset reads as the same instant in UTC";

  auto custom = read(state_object(
      "", R"([{"modification_type":{"custom":"hosts"},"timestamp":"2025-01-15T10:30:45Z","modified_value":"v","restored":false}])"));
  ASSERT_TRUE(custom.ok()) << custom.error();
  EXPECT_EQ(custom->modifications[0].modification_type, (ModificationType{ModificationKind::Custom, "hosts"}));

  // "custom" needs its text and so must be an object, an unknown name is refused, an object must
  // have the key "custom", and modified_value is required although original_value is not.
  const std::string failing[] = {
      R"([{"modification_type":"custom","timestamp":"2025-01-15T10:30:45Z","modified_value":"v","restored":false}])",
      R"([{"modification_type":"registry","timestamp":"2025-01-15T10:30:45Z","modified_value":"v","restored":false}])",
      R"([{"modification_type":{"other":"x"},"timestamp":"2025-01-15T10:30:45Z","modified_value":"v","restored":false}])",
      R"([{"modification_type":"system_proxy","timestamp":"2025-01-15T10:30:45Z","restored":false}])",
  };
  for (const auto& list : failing) EXPECT_FALSE(read(state_object("", list)).ok()) << list;
}

TEST(StateFileTest, DefaultStateIsThisProcess) {
  const StateFileContent state = new_state_file_content();
  EXPECT_EQ(state.version, 1u);
  // The two times must be equal, not merely close, so a new state can't take them from separate
  // clock readings.
  EXPECT_EQ(state.created_at, state.updated_at);
  EXPECT_EQ(state.pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_FALSE(state.clean_shutdown);
  EXPECT_TRUE(state.modifications.empty());
  EXPECT_TRUE(state.metadata.empty());
  // Full equality after the round trip also covers the times, so the written text must keep all
  // the precision that the clock reading had.
  auto back = read(write_state_file(state).dump());
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, state);
}

}  // namespace
}  // namespace tv::state
