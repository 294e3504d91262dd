/*
 * Builds the state's starting values: a fresh browser session store and a browser configuration
 * whose window title is the product name followed by " Browser".
 */
#include "app/app_state.h"

#include "app/app_context.h"

namespace tv::app {

std::string default_browser_title() { return std::string(kProductName) + " Browser"; }

BrowserConfig default_browser_config() {
  BrowserConfig config;
  config.window_title = default_browser_title();
  return config;
}

AppState::AppState()
    : browser_sessions(std::make_shared<BrowserSessionStore>()), browser_config(default_browser_config()) {}

}  // namespace tv::app
