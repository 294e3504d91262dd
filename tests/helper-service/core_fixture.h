// A private installation folder holding the test core, a configuration owned by root, and the
// service log pointed into the folder.
#pragma once

#include <signal.h>

#include <gtest/gtest.h>

#include "core_process.h"
#include "service_log.h"
#include "service_test_kit.h"

namespace tv::service::test {

class CoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(install);
    fs::copy_file(standin_dir() / "fakecore", core_path);
    write_text(config_path, "mode: rule\n");
    set_log_path(dir / "service.log");
  }

  std::string log() const { return read_text(dir / "service.log"); }
  bool log_has(std::string_view text) const {
    return wait_until([&] { return log().find(text) != std::string::npos; });
  }
  static bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0; }
  static pid_t pid_of(const std::string& status) { return std::stoi(status.substr(status.find('|') + 1)); }

  TempDir dir;
  fs::path install = dir / "inst";
  fs::path core_path = install / "mihomo";
  fs::path config_path = dir / "config.yaml";
  CoreSlot slot{install};
};

}  // namespace tv::service::test
