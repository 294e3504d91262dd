// A private home for a benchmark process that runs the client's commands: the data folders under it, and
// an application handle that drops events, stored as the process-wide one.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app_handle.h"

namespace tv::bench {

class QuietApp final : public app::AppHandle {
 public:
  void emit(std::string_view, const app::EventJson&) override {}
  void show_main_window() override {}
  void hide_main_window() override {}
  void focus_main_window() override {}
  bool main_window_visible() const override { return true; }
  void request_exit(int) override {}
};

// Under /dev/shm where there is one, so the file system's flushes do not swamp the figures;
// TV_BENCH_HOME_BASE picks another folder.
inline std::filesystem::path make_private_home(const std::string& name) {
  namespace fs = std::filesystem;
  const char* base = std::getenv("TV_BENCH_HOME_BASE");
  const char* tmp = std::getenv("TMPDIR");
  const fs::path root = base ? fs::path(base) : fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::path(tmp ? tmp : "/tmp");
  const fs::path home = root / (name + "-" + std::to_string(::getpid()));
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  app::set_global_app_handle(std::make_shared<QuietApp>());
  return home;
}

}  // namespace tv::bench
