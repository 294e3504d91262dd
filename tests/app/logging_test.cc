/*
 * Drives the logger from start to file: init_logger opens the day's file under a private folder,
 * the macros add records, and the tests read the lines back, decode them and compare the JSON. The
 * fixture supplies a manual clock, so file names, timestamps and the move past midnight are exact.
 * The logger is shared by the whole process, so it is reset around each fixture test and between
 * simulated runs. Further tests exercise the filter parser, the line writer and the line encoding
 * directly.
 */
#include "app/logging.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <sstream>

#include "app/log_file.h"
#include "support/private_env.h"
#include "utils/background.h"
#include "utils/time_format.h"

namespace tv::log {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> file_lines(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  // getline drops the newline and still returns a last line that lacks one. A missing file gives
  // no lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  // Inserting an empty buffer sets the stream's fail bit, yet str() still returns the empty string
  // that callers compare with.
  s << in.rdbuf();
  return s.str();
}

std::vector<nlohmann::ordered_json> records(const std::filesystem::path& path) {
  std::vector<nlohmann::ordered_json> out;
  for (const auto& line : file_lines(path)) {
    auto plain = unscramble_line(line, log_key());
    // A fatal assertion needs a void function, so a line that cannot be decoded is reported here
    // and left out of the result.
    EXPECT_TRUE(plain.ok()) << line;
    if (plain) out.push_back(nlohmann::ordered_json::parse(*plain));
  }
  return out;
}

SysTime at(const char* rfc3339) { return parse_rfc3339(rfc3339).value(); }

// Fixture for tests that start the real logger. Each begins with no logger and no filter variable,
// so a value in the developer's shell cannot change which records appear.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_logger_for_tests();
    env.set(kFilterVariable, std::nullopt);
  }
  // Runs before the members are destroyed, so the logger is reset while the clock it was given by
  // address still exists.
  void TearDown() override { reset_logger_for_tests(); }

  void init(bool scrambled = true) {
    LogConfig config;
    config.log_dir = dir;
    config.scrambled = scrambled;
    config.clock = &time;
    auto started = init_logger(config);
    ASSERT_TRUE(started.ok()) << started.error().display();
  }
  // Follows the manual clock: once a test advances past midnight, this names the next day's file.
  std::filesystem::path today() const { return dir / log_file_name(time.now()); }

  // Members are built in declaration order, and the log folder's path is taken from the
  // environment, so the environment comes first.
  test::PrivateEnv env;
  std::filesystem::path dir = env.app_dir() / "logs";
  ManualTime time{at("2025-03-07T08:15:30.250000Z")};
};

TEST_F(LoggingTest, NothingIsWrittenBeforeInit) {
  EXPECT_FALSE(enabled(Level::Error, "tessavorn::app"));
  EXPECT_EQ(max_level(), Level::Off);
  TV_LOG_ERROR("tessavorn::app", "dropped");
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST_F(LoggingTest, EveryLineIsBase64OfOneJsonRecord) {
  init();
  TV_LOG_INFO("tessavorn::core::manager", "Core started\nsecond line", {"pid", 4242}, {"ok", true},
              {"config", "/tmp/runtime.yaml"});
  TV_LOG_WARN("tessavorn::api", "[DomainMask] slow");
  EXPECT_EQ(today().filename(), "Tessavorn.2025-03-07.log");
  // The mask keeps just the nine permission bits; they must equal 0700, with nothing for group or
  // others.
  EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);

  const std::regex base64("^[A-Za-z0-9+/]*={0,2}$");
  const auto lines = file_lines(today());
  // The logger's own start record comes first, then the two logged here. The newline inside the
  // first message is escaped by JSON and does not split its line.
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) {
    EXPECT_TRUE(std::regex_match(line, base64)) << line;
    const auto plain = unscramble_line(line, log_key()).value();
    // Base64 turns each started group of 3 bytes into 4 characters, so 100 bytes give 4 * (102 /
    // 3) = 136. The encoding therefore adds nothing else to a line.
    EXPECT_EQ(line.size(), 4 * ((plain.size() + 2) / 3));
    EXPECT_EQ(plain.find('\n'), std::string::npos);
  }

  const auto recs = records(today());
  EXPECT_EQ(recs[0]["fields"]["message"], "Logger initialized");
  EXPECT_EQ(recs[0]["fields"]["log_dir"], dir.string());
  EXPECT_EQ(recs[0]["fields"]["level"], "INFO");

  const auto& rec = recs[1];
  std::vector<std::string> keys;
  for (auto it = rec.begin(); it != rec.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "level", "fields", "target", "filename", "line_number"}));
  EXPECT_EQ(rec["timestamp"], "2025-03-07T08:15:30.250000Z");
  EXPECT_EQ(rec["level"], "INFO");
  EXPECT_EQ(rec["fields"].dump(),
            R"({"message":"Core started\nsecond line","pid":4242,"ok":true,"config":"/tmp/runtime.yaml"})");
  EXPECT_EQ(rec["target"], "tessavorn::core::manager");
  EXPECT_EQ(rec["filename"], "tests/app/logging_test.cc");
  EXPECT_TRUE(rec["line_number"].is_number_integer());
  EXPECT_EQ(recs[2]["level"], "WARN");
}

TEST_F(LoggingTest, PlainModeWritesTheJsonLines) {
  init(false);
  TV_LOG_ERROR("tessavorn::x", "plain");
  const auto lines = file_lines(today());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(lines[1])["fields"]["message"], "plain");
}

TEST_F(LoggingTest, EveryStartAppendsToTheDaysFile) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "Tessavorn.2025-03-06.log") << "yesterday\n";
  // Three runs on one day, the second one cut off by a crash before it logged anything more.
  for (const char* run : {"first run", "", "third run"}) {
    init();
    // An empty run name logs nothing beyond the start record, so the three runs leave 2 + 1 + 2 =
    // 5 records.
    if (*run) TV_LOG_INFO("tessavorn::x", run);
    reset_logger_for_tests();
    // Three steps of a minute move the clock from 08:15 to 08:18, so all runs share one file.
    time.advance(1min);
  }
  std::vector<std::string> messages;
  for (const auto& rec : records(today())) messages.push_back(rec["fields"]["message"]);
  EXPECT_EQ(messages, (std::vector<std::string>{"Logger initialized", "first run", "Logger initialized",
                                                "Logger initialized", "third run"}));
  EXPECT_EQ(file_text(dir / "Tessavorn.2025-03-06.log"), "yesterday\n");
}

TEST_F(LoggingTest, ARunAcrossUtcMidnightMovesToTheNextDaysFile) {
  // Advancing by the difference puts the clock exactly half a second before midnight; the later
  // one-second step lands at 00:00:00.5 on the next day.
  time.advance(at("2025-03-07T23:59:59.500000Z") - time.now());
  init();
  TV_LOG_INFO("tessavorn::x", "before");
  time.advance(1s);
  TV_LOG_INFO("tessavorn::x", "after");
  const auto before = records(dir / "Tessavorn.2025-03-07.log");
  const auto after = records(dir / "Tessavorn.2025-03-08.log");
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[1]["fields"]["message"], "before");
  // Changing files does not repeat the start record, so the new file holds the one message.
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["fields"]["message"], "after");
  EXPECT_EQ(after[0]["timestamp"], "2025-03-08T00:00:00.500000Z");
}

TEST_F(LoggingTest, TheFilterVariableRaisesAndSilencesLevels) {
  struct Case {
    std::optional<std::string> variable;
    std::vector<std::string> expected;  // messages after "Logger initialized"
    // The start record passes through the filter too. "warn" drops it, and so does "off" with
    // tessavorn::core at trace, so its target does not fall under tessavorn::core.
    bool initialized_line;
  };
  const Case cases[] = {
      {std::nullopt, {"info", "warn", "error", "shell info"}, true},
      {"debug", {"debug", "info", "warn", "error", "lib debug", "shell debug", "shell info"}, true},
      {"warn", {"warn", "error"}, false},
      {"", {}, false},
      {"off,tessavorn::core=trace", {"trace", "debug", "info", "warn", "error"}, false},
      {"error,tessavorn::shell=debug", {"error", "shell debug", "shell info"}, false},
      {"info,not a directive", {"info", "warn", "error", "shell info"}, true},  // invalid: default applies
      {"tessavorn::core=loud", {"info", "warn", "error", "shell info"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable.value_or("<unset>"));
    reset_logger_for_tests();
    // Clears the previous case's records, which would otherwise be appended to, after the reset
    // has let go of the old logger.
    std::filesystem::remove_all(dir);
    // Set ahead of init so that the start record is already judged by this case's filter.
    env.set(kFilterVariable, c.variable);
    init();
    TV_LOG_TRACE("tessavorn::core::manager", "trace");
    TV_LOG_DEBUG("tessavorn::core::manager", "debug");
    TV_LOG_INFO("tessavorn::core::manager", "info");
    TV_LOG_WARN("tessavorn::core::manager", "warn");
    TV_LOG_ERROR("tessavorn::core::manager", "error");
    // Passes a library's message with its level and target as plain arguments. At the default
    // level info it is dropped; "debug" lets it through.
    forward(Level::Debug, "libcurl", "lib debug");
    TV_LOG_DEBUG("tessavorn::shell", "shell debug");
    TV_LOG_INFO("tessavorn::shell", "shell info");
    std::vector<std::string> seen;
    bool initialized_line = false;
    for (const auto& rec : records(today())) {
      const std::string message = rec["fields"]["message"];
      if (message == "Logger initialized") {
        initialized_line = true;
      } else {
        seen.push_back(message);
      }
    }
    EXPECT_EQ(seen, c.expected);
    EXPECT_EQ(initialized_line, c.initialized_line);
    // The file exists even when the filter let nothing through, as with the empty variable.
    EXPECT_TRUE(std::filesystem::exists(today()));
  }
}

TEST(LogFilter, Directives) {
  struct Case {
    const char* text;
    Level level;
    const char* target;
    bool enabled;
  };
  // The longest matching target prefix wins: tessavorn::core=error blocks a warning from
  // tessavorn::core::api although tessavorn=info would pass it. With no bare level, unmatched
  // targets get nothing, not even errors. A target without a level admits everything down to
  // trace, and blank parts are skipped.
  const Case cases[] = {
      {"INFO", Level::Info, "any", true},
      {"INFO", Level::Debug, "any", false},
      {"tessavorn::core=debug", Level::Debug, "tessavorn::core::manager", true},
      {"tessavorn::core=debug", Level::Debug, "tessavorn::config", false},
      {"tessavorn::core=debug", Level::Error, "tessavorn::config", false},
      {"warn,tessavorn=info,tessavorn::core=error", Level::Warn, "tessavorn::core::api", false},
      {"warn,tessavorn=info,tessavorn::core=error", Level::Info, "tessavorn::events", true},
      {"warn,tessavorn=info,tessavorn::core=error", Level::Info, "frontend", false},
      {"tessavorn::api", Level::Trace, "tessavorn::api::cache", true},
      {" debug , ,", Level::Debug, "x", true},
  };
  for (const auto& c : cases) {
    auto filter = Filter::parse(c.text);
    ASSERT_TRUE(filter.has_value()) << c.text;
    EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled) << c.text << " " << c.target;
  }
  // An unknown level, a missing target and a space within a target each reject the whole text.
  for (const char* bad : {"a=b", "=info", "tessavorn core=info"}) EXPECT_FALSE(Filter::parse(bad)) << bad;
  // The overall maximum is the most verbose level of any directive, so checking it first cannot
  // drop a trace record meant for tessavorn::core.
  EXPECT_EQ(Filter::parse("warn,tessavorn::core=trace")->max_level(), Level::Trace);
  EXPECT_EQ(Filter::parse("")->max_level(), Level::Off);
}

TEST_F(LoggingTest, ScrambledLinesArriveWholeWhateverTheWrites) {
  std::filesystem::create_directories(dir);
  auto file = RollingFile::open(dir, time);
  ASSERT_TRUE(file.ok());
  ScrambledLineWriter writer(**file, log_key());
  ASSERT_TRUE(writer.write("{\"a\":").ok());
  EXPECT_EQ(file_text(today()), "");  // waits for the rest of the line
  // Completes the first line, adds an empty one and a full one, and leaves the start of a fourth
  // without its newline. That last piece stays out of the file, hence three lines.
  ASSERT_TRUE(writer.write("1}\n\n{\"b\":2}\n{\"c\"").ok());
  const auto lines = file_lines(today());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(unscramble_line(lines[0], log_key()).value(), "{\"a\":1}");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(unscramble_line(lines[2], log_key()).value(), "{\"b\":2}");
}

TEST(LogScramble, KeyRestartsOnEveryLine) {
  const std::string key(32, '\x5a');
  EXPECT_EQ(scramble_line("", key), "");
  // Equal input must give equal output on a second call, which would fail if the key position
  // carried over.
  EXPECT_EQ(scramble_line("{}", key), scramble_line("{}", key));
  // Byte 32 uses key byte 0 again.
  std::string key2;
  for (int i = 0; i < 32; ++i) key2 += static_cast<char>(i);
  // Forty bytes outrun the 32-byte key by eight, so the round trip covers the wrap.
  const std::string plain(40, 'x');
  const auto decoded = unscramble_line(scramble_line(plain, key2), key2);
  EXPECT_EQ(decoded.value(), plain);
  EXPECT_FALSE(unscramble_line("not base64!", key2).ok());
}

TEST_F(LoggingTest, AFolderThatCannotBeMadeFailsWithTheSystemText) {
  std::filesystem::create_directories(env.root() / "blocked");
  std::ofstream(env.root() / "blocked" / "file") << "x";
  LogConfig config;
  // A regular file stands where a parent folder is needed. Creating the folder then fails with
  // error 20, not a directory, even for root, whom permission bits would not stop.
  config.log_dir = env.root() / "blocked" / "file" / "logs";
  auto started = init_logger(config);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().code(), "E3003");
  EXPECT_NE(started.error().display().find("(os error 20)"), std::string::npos) << started.error().display();
  // A failed start leaves logging off.
  EXPECT_FALSE(enabled(Level::Error, "x"));
}

}  // namespace
}  // namespace tv::log
