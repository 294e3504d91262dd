// The in-app browser's windows on the desktop: each a plain WebKitGTK view with its own ephemeral data
// and network session whose traffic goes through the given proxy. They get no page bridge, no app
// scheme and none of the main window's storage.
#pragma once

#include <map>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "browser/window_shell.h"

namespace tv::shell::gtk {

class Host;

class BrowserWindows final : public browser::WindowShell {
 public:
  explicit BrowserWindows(Host& host) : host_(host) {}

  // Called from command tasks; the work is done on the main thread and its answer awaited.
  bool exists(const std::string& label) override;
  Result<bool> is_visible(const std::string& label) override;
  Status focus(const std::string& label) override;
  Status close(const std::string& label) override;
  Status create(const browser::WindowOptions& options) override;
  Status navigate(const std::string& label, const std::string& url) override;
  Status evaluate(const std::string& label, const std::string& script) override;
  Result<std::string> current_url(const std::string& label) override;

 private:
  struct Entry {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
  };
  struct Signals;

  Entry* find(const std::string& label);  // main thread
  Status create_on_main(const browser::WindowOptions& options);

  Host& host_;
  std::map<std::string, Entry> windows_;  // main thread only
};

}  // namespace tv::shell::gtk
