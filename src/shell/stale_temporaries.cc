/*
 * Collects the places the client writes to and sweeps them in two ways: own folders as a whole,
 * shared places one target file at a time. A place that cannot be determined is left out, and the
 * counts of both sweeps are added up.
 */
#include "shell/stale_temporaries.h"

#include <cstdlib>

#include "app/paths.h"
#include "app/test_switches.h"
#include "platform/autostart.h"
#include "platform/system_proxy.h"
#include "system/diagnostic_archive.h"
#include "system/geoip.h"
#include "utils/files.h"

namespace tv::shell {

WriterFolders writer_folders() {
  WriterFolders folders;
  // Settings, stores, rules, runtime and core configurations, window positions, the country database.
  if (auto dir = app::app_data_dir()) {
    folders.own.push_back(*dir);
    folders.own.push_back(*dir / "mihomo");
  }
  // When the application directory was found it is the front entry; an equal configuration
  // directory is skipped so that it is not listed twice.
  if (auto dir = app::config_directory(); dir && (folders.own.empty() || *dir != folders.own.front())) {
    folders.own.push_back(*dir);
  }
  folders.own.push_back(system::diagnostic_export_dir());
  if (auto entry = platform::autostart_entry_path()) folders.shared_files.push_back(*entry);
  if (auto store = app::proxy_store_switch()) {
    folders.shared_files.emplace_back(*store);
  }
  // Its fallback place lies outside the application directory.
  if (auto database = system::geoip_database_path()) folders.shared_files.push_back(*database);
  return folders;
}

std::size_t remove_stale_temporaries(const WriterFolders& folders) {
  std::size_t removed = 0;
  for (const auto& dir : folders.own) removed += remove_stale_temporaries_in(dir);
  // The tv:: is needed: the function of the same name in this namespace hides the outer one.
  for (const auto& file : folders.shared_files) removed += tv::remove_stale_temporaries(file);
  return removed;
}

}  // namespace tv::shell
