// The process-wide log: records with a level, a target ("tessavorn::<module path>"), a message and named
// fields, filtered by level and target and written as scrambled JSON lines into one file per UTC day.
//
//   TV_LOG_INFO("tessavorn::core::manager", "Core started", {"pid", pid}, {"config", path});
//
// A record the filter drops costs one check; its arguments are not evaluated.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/errors.h"
#include "utils/clock.h"
#include "utils/result.h"

namespace tv::log {

enum class Level : std::uint8_t { Off, Error, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);  // "ERROR" .. "TRACE"
// "error", "WARN", "Info", ... and "off"; none for anything else.
std::optional<Level> parse_level(std::string_view text);

// The variable whose value, when set and valid, replaces the default filter.
inline constexpr const char* kFilterVariable = "TESSAVORN_LOG";
// The target of the shell hosts' own records.
inline constexpr std::string_view kShellTarget = "tessavorn::shell";

// Directives: "debug" (every target), "tessavorn::core=trace" (targets that begin with it), or a bare
// target (every level of it). The longest matching target wins; with no match the bare level applies.
class Filter {
 public:
  // Every piece must parse; empty pieces are skipped. An empty text lets nothing through.
  static std::optional<Filter> parse(std::string_view text);
  // Pieces that do not parse are skipped.
  static Filter parse_lenient(std::string_view text);
  // The filter variable when it is set, valid UTF-8 and parses; else "<LEVEL>,tessavorn::shell=info".
  static Filter from_environment(Level default_level);

  bool enabled(Level level, std::string_view target) const;
  // The most verbose level any target can reach (for forwarding other libraries' logs).
  Level max_level() const;

 private:
  static bool add_directive(Filter& filter, std::string_view piece);
  Level default_ = Level::Off;
  std::vector<std::pair<std::string, Level>> targets_;  // longest first
};

struct LogConfig {
  Level level = Level::Info;
  std::filesystem::path log_dir;
  bool console_output = false;
  bool scrambled = true;
  const Clock* clock = nullptr;  // the real clock when null
};

// Installs the process-wide log. Fails with E3003 (the folder cannot be made) or E5001 ("Failed to create
// log appender: ..."); the log then stays off. Only the first successful call takes effect.
Result<void, app::AppError> init_logger(const LogConfig& config);

struct Field {
  std::string_view name;
  nlohmann::json value;
};

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {},
           const char* file = nullptr, int line = 0);
// For records that other libraries emit through their own logging.
void forward(Level level, std::string_view target, std::string_view message);
// The most verbose level that can reach the log now (Off before init_logger).
Level max_level();

// Test hook: drop the installed log so another init_logger can run.
void reset_logger_for_tests();

}  // namespace tv::log

#define TV_LOG(level, target, message, ...)                                                          \
  do {                                                                                               \
    if (::tv::log::enabled(level, target))                                                           \
      ::tv::log::write(level, target, message, {__VA_ARGS__}, __FILE__, __LINE__);                   \
  } while (false)

#define TV_LOG_ERROR(target, message, ...) TV_LOG(::tv::log::Level::Error, target, message __VA_OPT__(, ) __VA_ARGS__)
#define TV_LOG_WARN(target, message, ...) TV_LOG(::tv::log::Level::Warn, target, message __VA_OPT__(, ) __VA_ARGS__)
#define TV_LOG_INFO(target, message, ...) TV_LOG(::tv::log::Level::Info, target, message __VA_OPT__(, ) __VA_ARGS__)
#define TV_LOG_DEBUG(target, message, ...) TV_LOG(::tv::log::Level::Debug, target, message __VA_OPT__(, ) __VA_ARGS__)
#define TV_LOG_TRACE(target, message, ...) TV_LOG(::tv::log::Level::Trace, target, message __VA_OPT__(, ) __VA_ARGS__)
