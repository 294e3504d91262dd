/*
 * Holds one installed Sink behind the atomic g_sink and sends each accepted record through it to
 * the day's file and, if asked, to standard output. init_logger builds the sink fully and then
 * publishes it; enabled, write and max_level just load the pointer, without taking g_init_mutex,
 * and treat null as a log that is off. A published sink's filter must therefore stay unchanged.
 * The mutex keeps installing and resetting apart, and a sink taken out by a reset is kept, not
 * freed.
 */
#include "app/logging.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "app/log_file.h"
#include "platform/dirs.h"
#include "utils/time_format.h"
#include "utils/utf8.h"

namespace tv::log {

namespace {

constexpr std::string_view kTarget = "tessavorn::app::logging";

std::string lower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values other than EOF, so bytes from 0x80 up must reach
  // it as unsigned char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool valid_target(std::string_view target) {
  return !target.empty() && std::all_of(target.begin(), target.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.';
  });
}

// JSON text of a string, never throwing on bytes that are not UTF-8.
std::string quoted(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// "2025-03-07T08:15:30.123456Z"
std::string timestamp_text(SysTime t) {
  // A time before 1970 leaves a negative remainder: -250000 is printed as 750000.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count() % 1000000;
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(micros < 0 ? micros + 1000000 : micros));
  return format_utc(t, "%Y-%m-%dT%H:%M:%S") + fraction + "Z";
}

// The source path from the project root ("src/app/logging.cc").
std::string_view source_name(const char* file) {
  std::string_view path(file);
  for (std::string_view root : {"/src/", "/tools/", "/helper-service/", "/plugins/", "/tests/"}) {
    // The last occurrence counts, so a checkout below another src folder still works:
    // "/home/src/tv/src/app/a.cc" gives "src/app/a.cc". Roots are tried in list order.
    if (const auto at = path.rfind(root); at != std::string_view::npos) return path.substr(at + 1);
  }
  return path;
}

// Joined by hand, so the keys keep this order; a default nlohmann::json object would sort them.
// JSON escaping of line breaks keeps each record on one line.
std::string json_line(SysTime now, Level level, std::string_view target, std::string_view message,
                      std::initializer_list<Field> fields, const char* file, int line) {
  std::string out;
  out.reserve(256 + message.size());
  out += "{\"timestamp\":\"";
  out += timestamp_text(now);
  out += "\",\"level\":\"";
  out += level_name(level);
  out += "\",\"fields\":{\"message\":";
  out += quoted(message);
  for (const auto& field : fields) {
    out += ',';
    out += quoted(field.name);
    out += ':';
    out += field.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  out += "},\"target\":";
  out += quoted(target);
  if (file != nullptr) {
    out += ",\"filename\":";
    out += quoted(source_name(file));
  }
  if (line > 0) {
    out += ",\"line_number\":";
    out += std::to_string(line);
  }
  // ScrambledLineWriter holds text back until its line break arrives, so without this the record
  // would wait in its buffer.
  out += "}\n";
  return out;
}

std::string console_line(SysTime now, Level level, std::string_view target, std::string_view message,
                         std::initializer_list<Field> fields) {
  static const bool colour = [] {
    const char* no_color = std::getenv("NO_COLOR");
    return no_color == nullptr || no_color[0] == '\0';
  }();
  std::string out = timestamp_text(now) + ' ';
  if (colour) out += level <= Level::Warn ? (level == Level::Error ? "\x1b[31m" : "\x1b[33m") : "\x1b[32m";
  out += level_name(level);
  if (colour) out += "\x1b[0m";
  out.append(" ").append(target).append(": ").append(message);
  for (const auto& field : fields) {
    out.append(" ").append(field.name).append("=").append(field.value.is_string() ? field.value.get<std::string>()
                                                                                   : field.value.dump());
  }
  return out + '\n';
}

// The installed log: its filter and outputs.
struct Sink {
  Filter filter;
  // Declared before scrambler, which keeps a reference to it: members are destroyed in reverse
  // order, so the writer goes first.
  std::unique_ptr<RollingFile> file;
  std::unique_ptr<ScrambledLineWriter> scrambler;  // null when lines are written plain
  bool console = false;
  // Not owned: a clock given in LogConfig must outlive the sink, retired ones included.
  const Clock* clock = nullptr;

  void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields,
             const char* file_name, int line) {
    const SysTime now = clock->now();
    const std::string text = json_line(now, level, target, message, fields, file_name, line);
    // Write errors are not reported: the log has nowhere to report them.
    if (scrambler) {
      (void)scrambler->write(text);
    } else {
      (void)file->write(text);
    }
    if (console) {
      const std::string plain = console_line(now, level, target, message, fields);
      std::fwrite(plain.data(), 1, plain.size(), stdout);
    }
  }
};

std::atomic<Sink*> g_sink{nullptr};
std::mutex g_init_mutex;

// Sinks replaced by the test hook stay alive: another thread may still be writing through one.
std::vector<std::unique_ptr<Sink>>& retired_sinks() {
  static std::vector<std::unique_ptr<Sink>> sinks;
  return sinks;
}

}  // namespace

std::string_view level_name(Level level) {
  // Indexed by the value of Level, so the two lists must change together.
  static constexpr std::string_view kNames[] = {"OFF", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
  return kNames[static_cast<std::size_t>(level)];
}

std::optional<Level> parse_level(std::string_view text) {
  const std::string name = lower(text);
  for (Level level : {Level::Off, Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
    if (name == lower(level_name(level))) return level;
  }
  return std::nullopt;
}

// Returns false before touching the filter, so a bad piece leaves it as it was, which
// parse_lenient relies on. A level name is tried first; any other bare word counts as a target, so
// "warning" means every level of targets that begin with it.
bool Filter::add_directive(Filter& filter, std::string_view piece) {
  if (auto level = parse_level(piece)) {
    filter.default_ = *level;
    return true;
  }
  std::string_view target = piece;
  Level level = Level::Trace;
  if (const auto eq = piece.find('='); eq != std::string_view::npos) {
    target = trim(piece.substr(0, eq));
    auto parsed = parse_level(trim(piece.substr(eq + 1)));
    if (!parsed) return false;
    level = *parsed;
  }
  if (!valid_target(target)) return false;
  auto& targets = filter.targets_;
  auto same = std::find_if(targets.begin(), targets.end(), [&](const auto& t) { return t.first == target; });
  if (same != targets.end()) {
    same->second = level;
  } else {
    targets.emplace_back(std::string(target), level);
    // Longest first lets enabled stop at the first match. Different targets of equal length cannot
    // both begin the same text, so their order does not matter.
    std::stable_sort(targets.begin(), targets.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  }
  return true;
}

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  std::size_t start = 0;
  while (start <= text.size()) {
    // Without another comma the size stands in for npos, so start ends one past the text and the
    // loop stops; npos + 1 would wrap to 0. For "a,b" start goes 0, 2, 4.
    const auto comma = std::min(text.find(',', start), text.size());
    const auto piece = trim(text.substr(start, comma - start));
    if (!piece.empty() && !add_directive(filter, piece)) return std::nullopt;
    start = comma + 1;
  }
  return filter;
}

Filter Filter::parse_lenient(std::string_view text) {
  Filter filter;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto comma = std::min(text.find(',', start), text.size());
    const auto piece = trim(text.substr(start, comma - start));
    if (!piece.empty()) add_directive(filter, piece);
    start = comma + 1;
  }
  return filter;
}

Filter Filter::from_environment(Level default_level) {
  if (const char* value = std::getenv(kFilterVariable); value != nullptr && utf8::is_valid(value)) {
    // One bad piece makes parse refuse the whole value, and the default below applies.
    if (auto filter = parse(value)) return *filter;
  }
  return parse_lenient(std::string(level_name(default_level)) + "," + std::string(kShellTarget) + "=info");
}

// The first matching prefix decides, even against a more generous default:
// "debug,tessavorn::core=warn" drops Info from core. Matching is by plain text, so that prefix
// also covers "tessavorn::core_x".
bool Filter::enabled(Level level, std::string_view target) const {
  // Off is the lowest value and would otherwise pass every comparison below.
  if (level == Level::Off) return false;
  for (const auto& [prefix, max] : targets_) {
    if (target.starts_with(prefix)) return level <= max;
  }
  return level <= default_;
}

// Only an upper bound: "warn,tessavorn::core=trace" gives Trace, yet write still drops Info from
// other targets.
Level Filter::max_level() const {
  Level max = default_;
  for (const auto& entry : targets_) max = std::max(max, entry.second);
  return max;
}

Result<void, app::AppError> init_logger(const LogConfig& config) {
  std::lock_guard lock(g_init_mutex);
  // A second call reports success and ignores its config.
  if (g_sink.load() != nullptr) return {};
  const Clock& clock = config.clock != nullptr ? *config.clock : system_clock();

  if (auto made = platform::ensure_private_dir(config.log_dir); !made) {
    return fail(app::AppError::runtime(made.error()));
  }
  // Every start appends: an earlier run's lines (a crashed one's above all) stay for the diagnostics.
  auto file = RollingFile::open(config.log_dir, clock);
  if (!file) return fail(std::move(file).error());

  auto sink = std::make_unique<Sink>();
  sink->filter = Filter::from_environment(config.level);
  sink->file = std::move(file).value();
  if (config.scrambled) sink->scrambler = std::make_unique<ScrambledLineWriter>(*sink->file, log_key());
  sink->console = config.console_output;
  sink->clock = &clock;
  // Published once complete: the release store pairs with the acquire loads, so a thread that sees
  // the pointer sees the finished sink. g_sink now owns it.
  g_sink.store(sink.release(), std::memory_order_release);

  // Must follow the store, or the record would be dropped. Writing does not take g_init_mutex,
  // which is still held here. The level shown is the configured one, even where the environment's
  // filter replaced it.
  TV_LOG_INFO(kTarget, "Logger initialized", {"log_dir", config.log_dir.string()},
              {"level", std::string(level_name(config.level))});
  return {};
}

bool enabled(Level level, std::string_view target) {
  const Sink* sink = g_sink.load(std::memory_order_acquire);
  return sink != nullptr && sink->filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields,
           const char* file, int line) {
  Sink* sink = g_sink.load(std::memory_order_acquire);
  // Checked again because forward and direct callers come without the macro's check, and the sink
  // may have changed since.
  if (sink == nullptr || !sink->filter.enabled(level, target)) return;
  sink->write(level, target, message, fields, file, line);
}

void forward(Level level, std::string_view target, std::string_view message) { write(level, target, message); }

Level max_level() {
  const Sink* sink = g_sink.load(std::memory_order_acquire);
  return sink == nullptr ? Level::Off : sink->filter.max_level();
}

void reset_logger_for_tests() {
  std::lock_guard lock(g_init_mutex);
  if (Sink* old = g_sink.exchange(nullptr)) retired_sinks().emplace_back(old);
}

}  // namespace tv::log
