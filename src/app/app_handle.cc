/*
 * Keeps one shared application handle in a mutex-guarded slot. Readers receive their own shared
 * pointer, so a handle in use survives a reset.
 */
#include "app/app_handle.h"

#include <mutex>

namespace tv::app {

namespace {

std::mutex& slot_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<AppHandle>& slot() {
  static std::shared_ptr<AppHandle> handle;
  return handle;
}

}  // namespace

void set_global_app_handle(std::shared_ptr<AppHandle> handle) {
  std::lock_guard lock(slot_mutex());
  // Storing null leaves the slot open for a later call.
  if (!slot()) slot() = std::move(handle);
}

std::shared_ptr<AppHandle> global_app_handle() {
  std::lock_guard lock(slot_mutex());
  return slot();
}

void reset_global_app_handle_for_tests() {
  std::lock_guard lock(slot_mutex());
  slot().reset();
}

}  // namespace tv::app
