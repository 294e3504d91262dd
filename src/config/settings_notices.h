// What loading found wrong with the user's settings file during this run: the page asks for these when it
// starts (and again after a reload) and whenever the "settings-file-recovered" event says there is a new one,
// and shows each once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tv::config {

inline constexpr const char* kSettingsRecoveredEvent = "settings-file-recovered";

struct SettingsNotice {
  enum class Outcome {
    FromBackup,   // the backup's settings were loaded and written over the file
    Defaults,     // the defaults were loaded and written over the file
    LeftAsItWas,  // the file could not be kept, so nothing was written over it; the defaults are in use
  };
  Outcome outcome = Outcome::Defaults;
  std::string file;                // settings.yaml
  std::optional<std::string> kept;  // where the user's own text is kept, when it was
  std::string reason;               // why the file could not be used
};

// Keeps `notice` for the page and tells it there is a new one. The same notice twice is kept once.
void post_settings_notice(const SettingsNotice& notice);
// The notices of this run, oldest first, as the page reads them: [{"id","outcome","file","kept","reason"}],
// numbered from 1.
nlohmann::ordered_json settings_notices();
// Test hook: forget every notice.
void reset_settings_notices_for_tests();

}  // namespace tv::config
