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
  static void on_owner_changed(GObject* proxy, GParamSpec* spec, gpointer self);
  static void on_registered_read(GObject* source, GAsyncResult* result, gpointer self);
  // Asks the watcher again whether a host is registered; the answer replaces the cached one.
  void refresh_registered();

  // What the watcher's signals said since the watch began (or since it changed hands).
  enum class HostSignal { None, Registered, Unregistered };

  GCancellable* cancellable_ = nullptr;
  GDBusProxy* proxy_ = nullptr;
  HostSignal host_signal_ = HostSignal::None;
};

}  // namespace tv::shell::gtk
