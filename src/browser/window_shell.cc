#include "browser/window_shell.h"

namespace tv::browser {

namespace {

std::mutex g_shell_mutex;
std::shared_ptr<WindowShell> g_shell;

}  // namespace

bool MemoryWindowShell::exists(const std::string& label) {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

Result<bool> MemoryWindowShell::is_visible(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("window not found");
  return it->second.visible;
}

Status MemoryWindowShell::focus(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("window not found");
  it->second.focused = true;
  return {};
}

Status MemoryWindowShell::close(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (windows_.erase(label) == 0) return fail("window not found");
  return {};
}

Status MemoryWindowShell::create(const WindowOptions& options) {
  std::lock_guard lock(mutex_);
  if (create_failure_) {
    std::string text = std::move(*create_failure_);
    create_failure_.reset();
    return fail(std::move(text));
  }
  if (windows_.contains(options.label)) return fail("a window with the label `" + options.label + "` already exists");
  Window window;
  window.options = options;
  window.url = options.url;
  windows_[options.label] = std::move(window);
  return {};
}

Status MemoryWindowShell::navigate(const std::string& label, const std::string& url) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("window not found");
  it->second.url = url;
  it->second.visible = true;
  it->second.focused = true;
  return {};
}

Status MemoryWindowShell::evaluate(const std::string& label, const std::string& script) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("window not found");
  it->second.scripts.push_back(script);
  return {};
}

Result<std::string> MemoryWindowShell::current_url(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("window not found");
  return it->second.url;
}

void MemoryWindowShell::user_close(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
}

void MemoryWindowShell::set_visible(const std::string& label, bool visible) {
  std::lock_guard lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.visible = visible;
}

void MemoryWindowShell::set_focused(const std::string& label, bool focused) {
  std::lock_guard lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.focused = focused;
}

std::optional<MemoryWindowShell::Window> MemoryWindowShell::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::size_t MemoryWindowShell::window_count() const {
  std::lock_guard lock(mutex_);
  return windows_.size();
}

void MemoryWindowShell::fail_next_create(std::string text) {
  std::lock_guard lock(mutex_);
  create_failure_ = std::move(text);
}

void set_window_shell(std::shared_ptr<WindowShell> shell) {
  std::lock_guard lock(g_shell_mutex);
  g_shell = std::move(shell);
}

std::shared_ptr<WindowShell> window_shell() {
  std::lock_guard lock(g_shell_mutex);
  if (!g_shell) g_shell = std::make_shared<MemoryWindowShell>();
  return g_shell;
}

}  // namespace tv::browser
