// A window system in memory that records what the handlers asked of it, in order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tray/window_system.h"

namespace tv::test {

// Answers the handlers' questions from public fields that a test may set first, and turns each
// action into one text in calls, such as "show main" or "exit 0". Questions leave no trace there,
// so a test can compare calls with the exact list of actions it expects.
class FakeWindows : public tray::WindowSystem {
 public:
  bool main_exists = true;
  std::optional<bool> minimized = false;  // nullopt: the query fails
  bool tray = true;
  std::vector<std::string> calls;

  // The label is compared exactly: "Main" is no window here.
  bool has_window(std::string_view label) const override { return main_exists && label == "main"; }
  bool show(std::string_view label) override { return record("show " + std::string(label)); }
  bool hide(std::string_view label) override { return record("hide " + std::string(label)); }
  bool focus(std::string_view label) override { return record("focus " + std::string(label)); }
  std::optional<bool> is_minimized(std::string_view) const override { return minimized; }
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    record("emit " + std::string(event) + " " + payload.dump());
  }
  void exit(int code) override { record("exit " + std::to_string(code)); }
  bool tray_shown() const override { return tray; }

 private:
  // Reports success each time, so handlers see every show, hide and focus work.
  bool record(std::string call) {
    calls.push_back(std::move(call));
    return true;
  }
};

}  // namespace tv::test
