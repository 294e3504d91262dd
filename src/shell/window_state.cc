/*
 * Keeps a map from window label to position, filled from a JSON object by load() and changed in
 * memory by set_position(); nothing reaches the disk until save().
 */
#include "shell/window_state.h"

#include <nlohmann/json.hpp>

#include "utils/files.h"

namespace tv::shell {

namespace {

std::optional<WindowPosition> read_position(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto x = entry.find("x");
  const auto y = entry.find("y");
  // Both coordinates must be JSON integers: 10.5 or "10" drops the entry.
  if (x == entry.end() || y == entry.end() || !x->is_number_integer() || !y->is_number_integer()) {
    return std::nullopt;
  }
  return WindowPosition{x->get<int>(), y->get<int>()};
}

}  // namespace

WindowStateFile::WindowStateFile(std::filesystem::path file) : file_(std::move(file)) {}

void WindowStateFile::load() {
  // Cleared first, so a failed load leaves no positions from before.
  positions_.clear();
  auto text = read_file(file_);
  if (!text) return;
  // The false turns off exceptions: damaged text gives a discarded value, which fails the object
  // test below.
  const auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object()) return;
  for (const auto& [label, entry] : doc.items()) {
    if (auto pos = read_position(entry)) positions_[label] = *pos;
  }
}

std::optional<WindowPosition> WindowStateFile::position(std::string_view label) const {
  const auto it = positions_.find(label);
  if (it == positions_.end()) return std::nullopt;
  return it->second;
}

void WindowStateFile::set_position(std::string_view label, WindowPosition position) {
  positions_.insert_or_assign(std::string(label), position);
}

Status WindowStateFile::save() const {
  nlohmann::json doc = nlohmann::json::object();
  // The document is rebuilt from the map alone, so entries that load() skipped disappear from the
  // file at the next save.
  for (const auto& [label, pos] : positions_) doc[label] = {{"x", pos.x}, {"y", pos.y}};
  if (auto written = write_file_atomic(file_, doc.dump(), 0600); !written) return fail(written.error().message);
  return {};
}

}  // namespace tv::shell
