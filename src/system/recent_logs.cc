/*
 * Returns the last lines of the newest log file in the application's log folder, as readable text.
 * Each line is unscrambled first and the result is split again before the tail is cut, so the
 * limit applies to the lines the reader sees.
 */
#include "system/recent_logs.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "app/app_context.h"
#include "app/log_file.h"
#include "app/paths.h"
#include "system/unicode_trim.h"
#include "utils/base64.h"
#include "utils/files.h"
#include "utils/utf8.h"

namespace tv::system {

namespace fs = std::filesystem;

namespace {

bool is_log_file_name(const std::string& name) {
  const std::string prefix = std::string(app::kProductName) + ".";
  return name.starts_with(prefix) && name.ends_with(".log");
}

// Lines at line feeds, a carriage return before one removed; a final line feed starts no line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

// Undoes base64 and then an XOR with the repeating key. If a step fails or the key is empty, the
// line comes back unchanged, so plain lines may stand among scrambled ones.
std::string unscramble_log_line(std::string_view line, std::string_view key) {
  const std::string_view trimmed = trim_unicode_space(line);
  if (trimmed.empty()) return {};
  auto decoded = base64_decode(trimmed);
  if (decoded && !key.empty()) {
    std::string& bytes = *decoded;
    // The key starts over at its end: with a 3-byte key, byte 4 uses key byte 1.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ key[i % key.size()]);
    if (utf8::is_valid(bytes)) return std::move(bytes);
  }
  return std::string(line);
}

Result<std::string> recent_log_lines(const fs::path& folder, std::string_view key, std::uint64_t max_lines) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail("读取日志目录失败: " + os_error_text(ec.value()));
  struct Candidate {
    fs::path path;
    fs::file_time_type written;
  };
  std::vector<Candidate> candidates;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_error;
    if (!is_log_file_name(it->path().filename().string())) continue;
    // A file whose time cannot be read, perhaps because it was just deleted, is skipped without
    // failing the call.
    const auto written = it->last_write_time(entry_error);
    if (entry_error) continue;
    candidates.push_back({it->path(), written});
  }
  if (candidates.empty()) return fail("未找到日志文件");
  // Newest first; files with equal times keep the order of the listing.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.written > b.written; });

  auto content = read_file(candidates.front().path);
  if (!content) return fail("读取日志文件失败: " + content.error().message);
  std::string text;
  if (utf8::is_valid(*content)) {
    text.reserve(content->size());
    for (const auto line : split_lines(*content)) {
      text += unscramble_log_line(line, key);
      text += '\n';
    }
  } else {
    // Not text line by line: the whole file is not readable as UTF-8 either.
    return fail("读取日志文件失败: " + std::string("stream did not contain valid UTF-8"));
  }

  // Splits again because an unscrambled line can hold line feeds of its own, each of which counts
  // towards the limit.
  const auto lines = split_lines(text);
  // Capping at the number of lines keeps the start index below from wrapping: a limit of 500 on 20
  // lines starts at 0, and a limit of 0 gives an empty text.
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(max_lines, lines.size()));
  std::string out;
  for (std::size_t i = lines.size() - keep; i < lines.size(); ++i) {
    // The index test matters when the first kept line is empty: "" and "x" must give a line feed
    // and then "x", though the output is still empty at the second line.
    if (!out.empty() || i != lines.size() - keep) out += '\n';
    out += lines[i];
  }
  return out;
}

Result<std::string> copy_recent_logs(std::uint64_t max_lines) {
  auto dir = app::app_data_dir();
  if (!dir) return fail("获取日志目录失败: " + dir.error().display());
  return recent_log_lines(*dir / "logs", log::log_key(), max_lines);
}

}  // namespace tv::system
