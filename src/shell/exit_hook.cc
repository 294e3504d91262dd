/*
 * Keeps one clean-up function behind a mutex and, at exit, runs a copy of it on a worker thread
 * that is joined before the hook returns.
 */
#include "shell/exit_hook.h"

#include <exception>
#include <mutex>
#include <thread>

#include "app/logging.h"

namespace tv::shell {

namespace {

constexpr const char* kTarget = "tessavorn::shell";

std::mutex cleanup_mutex;
std::function<void()> registered_cleanup;

}  // namespace

void set_exit_cleanup(std::function<void()> cleanup) {
  std::lock_guard lock(cleanup_mutex);
  registered_cleanup = std::move(cleanup);
}

void on_exit_event() {
  TV_LOG_INFO(kTarget, "Application exiting, cleaning up...");
  std::function<void()> cleanup;
  {
    // Copied out so that the lock is free while the steps run: a step that called set_exit_cleanup
    // would otherwise block the worker, and the join with it.
    std::lock_guard lock(cleanup_mutex);
    cleanup = registered_cleanup;
  }
  std::thread worker([cleanup] {
    try {
      if (cleanup) cleanup();
    } catch (const std::exception&) {
      // A failed clean-up never holds up the exit.
    }
  });
  worker.join();
  TV_LOG_INFO(kTarget, "Cleanup completed");
}

}  // namespace tv::shell
