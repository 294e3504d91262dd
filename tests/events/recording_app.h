// An application handle that records the events sent through it, and a private home with it stored as
// the process-wide handle.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "support/private_env.h"

namespace tv::events::test {

struct SentEvent {
  std::string name;
  app::EventJson payload;
};

class RecordingApp final : public app::AppHandle {
 public:
  void emit(std::string_view event, const app::EventJson& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
    changed_.notify_all();
  }
  void show_main_window() override {}
  void hide_main_window() override {}
  void focus_main_window() override {}
  bool main_window_visible() const override { return true; }
  void request_exit(int) override {}

  std::vector<SentEvent> events(const std::string& name = "") const {
    std::lock_guard lock(mutex_);
    std::vector<SentEvent> out;
    for (const auto& e : events_) {
      if (name.empty() || e.name == name) out.push_back(e);
    }
    return out;
  }
  // Waits until `count` events of that name have been sent; false after `limit`.
  bool wait_for(const std::string& name, std::size_t count,
                std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (const auto& e : events_) n += e.name == name ? 1 : 0;
      return n >= count;
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<SentEvent> events_;
};

// PrivateEnv plus a RecordingApp stored as the process-wide handle, forgotten at the end.
class AppEnv : public tv::test::PrivateEnv {
 public:
  AppEnv() : app(std::make_shared<RecordingApp>()) { app::set_global_app_handle(app); }
  ~AppEnv() { app::reset_global_app_handle_for_tests(); }
  std::shared_ptr<RecordingApp> app;
};

}  // namespace tv::events::test
