// Clearing the browser's data: the kinds of data, the store half of a clean-up and the script that
// removes the data inside the page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "browser/browser_state.h"

namespace tv::browser {

enum class BrowserDataType : std::uint8_t { Cookies, LocalStorage, SessionStorage, Cache, IndexedDB, History, All };

std::string_view data_type_name(BrowserDataType type);

// Lower-cases each text (Unicode rules) and keeps those that name a type, in order, repetitions kept.
std::vector<BrowserDataType> parse_browser_data_types(const std::vector<std::string>& names);

// Marks the current session cleared, calls the clear listeners and logs what was asked for.
void clear_session_data(app::BrowserSessionStore& store, const std::vector<BrowserDataType>& types);

std::string build_cleanup_script(const std::vector<BrowserDataType>& types);

struct SessionCleanupResult {
  bool success = true;
  std::vector<BrowserDataType> cleaned_types;
  std::vector<std::string> errors;
  std::chrono::system_clock::time_point timestamp;
};

OJson cleanup_result_json(const SessionCleanupResult& result);

}  // namespace tv::browser
