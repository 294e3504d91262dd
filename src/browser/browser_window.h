// The in-app browser window: opening, navigation, its scripts, reachability and clearing its data.
//
// The browser window's operations over AppState and the window system: open, close, scripts,
// navigation, the current address and clearing the session's data.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/errors.h"
#include "browser/cleanup.h"
#include "browser/reachability.h"
#include "browser/window_shell.h"

namespace tv::browser {

inline constexpr const char* kDefaultPage = "about:blank";
inline constexpr double kMinWidth = 360.0;
inline constexpr double kMinHeight = 400.0;

using AppResult = Result<void, app::AppError>;

// "isolated_browser_<n>", n counting up from 0 over the life of the process.
std::string next_window_label();

struct OpenOptions {
  // The proxy the window's traffic goes through; none leaves the desktop's network settings.
  std::optional<std::string> window_proxy;
  Resolver resolver = system_resolve;
};

Result<std::string, app::AppError> open_browser(app::AppState& state, WindowShell& shell,
                                                const std::optional<std::string>& url, const OpenOptions& options = {});
void close_browser(app::AppState& state, WindowShell& shell, std::optional<bool> clear_session);

AppResult evaluate_in_browser_window(app::AppState& state, WindowShell& shell, const std::string& script);
AppResult browser_navigate(app::AppState& state, WindowShell& shell, const std::string& url);
Result<std::string, app::AppError> browser_get_url(app::AppState& state, WindowShell& shell);

SessionCleanupResult clear_browser_session(app::AppState& state, WindowShell& shell,
                                           const std::optional<std::vector<std::string>>& data_types);

}  // namespace tv::browser
