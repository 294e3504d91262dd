// Whether the desktop shows tray icons: a status-notifier host registered with the watcher on the session bus.
// Watched without blocking the main loop; the answer is what the bus last said.
#pragma once

#include <gio/gio.h>

namespace tv::shell::gtk {

class TrayHostWatch {
 public:
  TrayHostWatch();
  ~TrayHostWatch();

  TrayHostWatch(const TrayHostWatch&) = delete;
  TrayHostWatch& operator=(const TrayHostWatch&) = delete;

  // False with no session bus, no watcher on it, or a watcher without a host.
  bool host_present() const;

 private:
  static void on_proxy_ready(GObject* source, GAsyncResult* result, gpointer self);
  static void on_signal(GDBusProxy* proxy, gchar* sender, gchar* signal, GVariant* parameters, gpointer self);

  GCancellable* cancellable_ = nullptr;
  GDBusProxy* proxy_ = nullptr;
  bool host_registered_ = false;  // a host announced itself after the watch began
};

}  // namespace tv::shell::gtk
