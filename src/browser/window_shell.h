// What the in-app browser needs from the window system: a second web-view window found by its label.
// The desktop host installs its own; until then (driver program, tests) windows live in memory.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "utils/result.h"

namespace tv::browser {

struct WindowOptions {
  std::string label;
  std::string url;
  std::string title;
  double width = 420.0;
  double height = 650.0;
  double min_width = 360.0;
  double min_height = 400.0;
  // The window's traffic goes through this proxy ("http://127.0.0.1:7890"); none: the desktop's settings.
  std::optional<std::string> proxy;
};

class WindowShell {
 public:
  virtual ~WindowShell() = default;
  // True when a browser window with this label exists (holding its one web view).
  virtual bool exists(const std::string& label) = 0;
  virtual Result<bool> is_visible(const std::string& label) = 0;
  virtual Status focus(const std::string& label) = 0;
  // Asks the window to close as its own close button would.
  virtual Status close(const std::string& label) = 0;
  virtual Status create(const WindowOptions& options) = 0;
  // Loads another address in the window and brings it to the front.
  virtual Status navigate(const std::string& label, const std::string& url) = 0;
  // Hands the script over; does not wait for it to run.
  virtual Status evaluate(const std::string& label, const std::string& script) = 0;
  virtual Result<std::string> current_url(const std::string& label) = 0;
};

// Windows as records: what the driver program and the unit tests use.
class MemoryWindowShell final : public WindowShell {
 public:
  struct Window {
    WindowOptions options;
    std::string url;
    bool visible = true;
    bool focused = true;
    std::vector<std::string> scripts;
  };

  bool exists(const std::string& label) override;
  Result<bool> is_visible(const std::string& label) override;
  Status focus(const std::string& label) override;
  Status close(const std::string& label) override;
  Status create(const WindowOptions& options) override;
  Status navigate(const std::string& label, const std::string& url) override;
  Status evaluate(const std::string& label, const std::string& script) override;
  Result<std::string> current_url(const std::string& label) override;

  // What a user or a test does to a window behind the client's back.
  void user_close(const std::string& label);
  void set_visible(const std::string& label, bool visible);
  void set_focused(const std::string& label, bool focused);
  std::optional<Window> window(const std::string& label) const;
  std::size_t window_count() const;
  // The next create fails with this text.
  void fail_next_create(std::string text);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Window> windows_;
  std::optional<std::string> create_failure_;
};

// The process-wide window system of the browser; a memory one until a host installs its own.
void set_window_shell(std::shared_ptr<WindowShell> shell);
std::shared_ptr<WindowShell> window_shell();

}  // namespace tv::browser
