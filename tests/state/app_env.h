// A private home with the application handle stored, as the stores see it after setup.
#pragma once

#include <memory>

#include "app/app_handle.h"
#include "support/private_env.h"

namespace tv::test {

class QuietAppHandle final : public app::AppHandle {
 public:
  void emit(std::string_view, const app::EventJson&) override {}
  void show_main_window() override {}
  void hide_main_window() override {}
  void focus_main_window() override {}
  bool main_window_visible() const override { return true; }
  void request_exit(int) override {}
};

// PrivateEnv plus the process-wide application handle, forgotten again at the end.
class AppEnv : public PrivateEnv {
 public:
  AppEnv() { app::set_global_app_handle(std::make_shared<QuietAppHandle>()); }
  ~AppEnv() { app::reset_global_app_handle_for_tests(); }
};

}  // namespace tv::test
