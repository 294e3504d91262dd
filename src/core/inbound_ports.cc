#include "core/inbound_ports.h"

#include <algorithm>
#include <vector>

#include "app/logging.h"
#include "platform/port_probe.h"
#include "state/subscription_file.h"
#include "utils/files.h"

namespace tv::core {

namespace {

namespace fs = std::filesystem;
using config::ListenerEntry;

constexpr const char* kTarget = "tessavorn::core::ports";

std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

// The byte offset of a parser mark: lines and columns are counted in characters, and a line ends at CR LF, CR,
// LF, NEL, LS or PS, as the parser ends them.
std::optional<std::size_t> byte_offset(std::string_view text, yaml::Mark mark) {
  if (mark.line == 0 || mark.column == 0) return std::nullopt;
  std::size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  std::size_t line = 1, column = 1;
  while (at < text.size() && (line < mark.line || column < mark.column)) {
    const std::string_view rest = text.substr(at);
    std::size_t breaks = 0;
    if (rest.starts_with("\r\n")) {
      breaks = 2;
    } else if (rest[0] == '\r' || rest[0] == '\n') {
      breaks = 1;
    } else if (rest.starts_with("\xC2\x85")) {
      breaks = 2;
    } else if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
      breaks = 3;
    }
    if (breaks != 0) {
      if (line == mark.line) return std::nullopt;  // the mark lies past the end of its line
      at += breaks;
      ++line;
      column = 1;
      continue;
    }
    at += utf8_length(static_cast<unsigned char>(rest[0]));
    ++column;
  }
  if (line != mark.line || column != mark.column || at > text.size()) return std::nullopt;
  return at;
}

// Past the node's anchor and tag, and the blanks between them.
std::size_t skip_properties(std::string_view text, std::size_t at) {
  for (;;) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at >= text.size() || (text[at] != '&' && text[at] != '!')) return at;
    if (text.compare(at, 2, "!<") == 0) {
      const auto close = text.find('>', at);
      at = close == std::string_view::npos ? text.size() : close + 1;
      continue;
    }
    while (at < text.size() && text[at] != ' ' && text[at] != '\t' && text[at] != '\r' && text[at] != '\n') ++at;
  }
}

bool same_port(const ListenerEntry& a, std::uint16_t port) { return a.port == port; }

struct Move {
  ListenerEntry entry;
  std::uint16_t to = 0;
};

}  // namespace

std::string port_taken_text(std::uint16_t port, std::string_view key) {
  return "Port " + std::to_string(port) + " (" + std::string(key) + ") is already in use by another program";
}

std::optional<std::string> with_port_moved(std::string_view text, const ListenerEntry& entry, std::uint16_t port) {
  auto offset = byte_offset(text, entry.mark);
  if (!offset) return std::nullopt;
  std::size_t at = skip_properties(text, *offset);
  if (at < text.size() && (text[at] == '\'' || text[at] == '"')) ++at;
  if (entry.written.empty() || text.compare(at, entry.written.size(), entry.written) != 0) return std::nullopt;
  // A listen address keeps its host; a bare number is replaced whole ("+7890", "0x1ED2").
  std::size_t digits = at;
  std::size_t length = entry.written.size();
  if (const auto colon = entry.written.rfind(':'); colon != std::string::npos) {
    digits = at + colon + 1;
    length = entry.written.size() - colon - 1;
    if (text.substr(digits, length) != std::to_string(entry.port)) return std::nullopt;
  }
  std::string out(text);
  out.replace(digits, length, std::to_string(port));
  return out;
}

Result<config::CoreListeners> settle_inbound_ports(const fs::path& config_file) {
  auto text = read_file(config_file, state::kMaxConfigBytes);
  if (!text) return config::CoreListeners{};
  config::ConfigListeners listeners = config::read_listeners(*text);
  for (const auto& port : listeners.others) {
    if (!platform::port_free(port.address, port.port, port.use)) {
      TV_LOG_ERROR(kTarget, port_taken_text(port.port, port.key));
      return fail(port_taken_text(port.port, port.key));
    }
  }
  const auto used_by_others = [&](std::uint16_t port) {
    return std::any_of(listeners.others.begin(), listeners.others.end(),
                       [&](const ListenerEntry& other) { return same_port(other, port); });
  };
  std::vector<Move> moves;
  // The mixed port and the DNS listener are the client's own to choose: one that is taken moves.
  const auto settle = [&](ListenerEntry& entry, std::optional<std::uint16_t> beside) -> Status {
    const auto clashes = [&](std::uint16_t port) { return used_by_others(port) || beside == port; };
    if (!clashes(entry.port) && platform::port_free(entry.address, entry.port, entry.use)) return {};
    TV_LOG_WARN(kTarget, "Port " + std::to_string(entry.port) + " is occupied, searching for alternative...");
    const auto found = entry.port == 65535 ? std::nullopt
                                           : platform::first_free_port(entry.address, entry.port + 1, entry.use, clashes);
    if (!found) {
      TV_LOG_ERROR(kTarget, port_taken_text(entry.port, entry.key));
      return fail(port_taken_text(entry.port, entry.key));
    }
    moves.push_back({entry, *found});
    entry.port = *found;
    return {};
  };
  if (listeners.mixed) {
    const auto dns = listeners.dns ? std::optional(listeners.dns->port) : std::nullopt;
    if (auto settled = settle(*listeners.mixed, dns); !settled) return fail(std::move(settled).error());
  }
  if (listeners.dns) {
    const auto mixed = listeners.mixed ? std::optional(listeners.mixed->port) : std::nullopt;
    if (auto settled = settle(*listeners.dns, mixed); !settled) return fail(std::move(settled).error());
  }
  if (moves.empty()) return config::core_listeners(listeners);

  // Written from the last place to the first, so that each place still stands where it was read.
  std::sort(moves.begin(), moves.end(), [](const Move& a, const Move& b) {
    return std::pair(a.entry.mark.line, a.entry.mark.column) > std::pair(b.entry.mark.line, b.entry.mark.column);
  });
  std::string changed = std::move(*text);
  for (const auto& move : moves) {
    auto next = with_port_moved(changed, move.entry, move.to);
    if (!next) {
      TV_LOG_ERROR(kTarget, "Cannot move " + move.entry.key + ": its value is not written as it was read");
      return fail(port_taken_text(move.entry.port, move.entry.key));
    }
    changed = std::move(*next);
  }
  if (auto saved = write_file_atomic(config_file, changed, 0600); !saved) {
    TV_LOG_ERROR(kTarget, "Failed to move a listener port: " + saved.error().message);
    return fail(port_taken_text(moves.front().entry.port, moves.front().entry.key));
  }
  for (const auto& move : moves) {
    const char* what = move.entry.key == "mixed-port" ? "Mixed" : "DNS";
    TV_LOG_INFO(kTarget, std::string(what) + " port changed: " + std::to_string(move.entry.port) + " -> " +
                             std::to_string(move.to));
  }
  // What the core will listen on: the file as written now.
  const config::ConfigListeners settled = config::read_listeners(changed);
  return config::core_listeners(settled);
}

}  // namespace tv::core
