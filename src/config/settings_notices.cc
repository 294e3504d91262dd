/*
 * Keeps the run's settings notices in one process-wide list behind a mutex. Posting a new one
 * appends it and then emits an event with an empty object; the details are fetched through
 * settings_notices, which builds its JSON from a copy of the list.
 */
#include "config/settings_notices.h"

#include <mutex>

#include "app/app_handle.h"

namespace tv::config {
namespace {

struct Store {
  std::mutex mutex;
  std::vector<SettingsNotice> posted;  // every notice of this run; a failure met again is not told twice
};

Store& store() {
  static Store s;
  return s;
}

// The reason takes part too, so the same file failing in another way counts as a new notice.
bool same(const SettingsNotice& a, const SettingsNotice& b) {
  return a.outcome == b.outcome && a.file == b.file && a.kept == b.kept && a.reason == b.reason;
}

const char* outcome_text(SettingsNotice::Outcome outcome) {
  switch (outcome) {
    case SettingsNotice::Outcome::FromBackup: return "from_backup";
    case SettingsNotice::Outcome::Defaults: return "defaults";
    case SettingsNotice::Outcome::LeftAsItWas: return "left_as_it_was";
  }
  return "defaults";
}

}  // namespace

void post_settings_notice(const SettingsNotice& notice) {
  {
    std::lock_guard lock(store().mutex);
    for (const auto& earlier : store().posted) {
      if (same(earlier, notice)) return;
    }
    store().posted.push_back(notice);
  }
  // Emitted after the lock is released: the mutex is not recursive, so a listener calling
  // settings_notices on this thread would lock it twice. Without an app handle the notice still
  // stays in the list.
  if (auto app = app::global_app_handle()) app->emit(kSettingsRecoveredEvent, app::EventJson::object());
}

nlohmann::ordered_json settings_notices() {
  std::vector<SettingsNotice> posted;
  {
    std::lock_guard lock(store().mutex);
    posted = store().posted;
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < posted.size(); ++i) {
    const auto& notice = posted[i];
    // Posting only appends, so a notice keeps its id for the run.
    out.push_back({{"id", i + 1},
                   {"outcome", outcome_text(notice.outcome)},
                   {"file", notice.file},
                   {"kept", notice.kept ? nlohmann::ordered_json(*notice.kept) : nlohmann::ordered_json(nullptr)},
                   {"reason", notice.reason}});
  }
  return out;
}

void reset_settings_notices_for_tests() {
  std::lock_guard lock(store().mutex);
  store().posted.clear();
}

}  // namespace tv::config
