#include "shell/gtk/tray_host_watch.h"

#include <cstring>

namespace tv::shell::gtk {

namespace {
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
}  // namespace

TrayHostWatch::TrayHostWatch() : cancellable_(g_cancellable_new()) {
  g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr, kWatcherName,
                           kWatcherPath, kWatcherName, cancellable_, &TrayHostWatch::on_proxy_ready, this);
}

TrayHostWatch::~TrayHostWatch() {
  g_cancellable_cancel(cancellable_);
  if (proxy_) {
    g_signal_handlers_disconnect_by_data(proxy_, this);
    g_object_unref(proxy_);
  }
  g_object_unref(cancellable_);
}

void TrayHostWatch::on_proxy_ready(GObject*, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, &error);
  if (!proxy) {
    // Cancelled (the watch is gone) or no session bus: nothing to keep.
    g_clear_error(&error);
    return;
  }
  auto* watch = static_cast<TrayHostWatch*>(self);
  watch->proxy_ = proxy;
  g_signal_connect(proxy, "g-signal", G_CALLBACK(&TrayHostWatch::on_signal), watch);
}

void TrayHostWatch::on_signal(GDBusProxy*, gchar*, gchar* signal, GVariant*, gpointer self) {
  if (std::strcmp(signal, "StatusNotifierHostRegistered") == 0) static_cast<TrayHostWatch*>(self)->host_registered_ = true;
}

bool TrayHostWatch::host_present() const {
  if (!proxy_) return false;
  gchar* owner = g_dbus_proxy_get_name_owner(proxy_);
  if (!owner) return false;
  g_free(owner);
  if (host_registered_) return true;
  GVariant* registered = g_dbus_proxy_get_cached_property(proxy_, "IsStatusNotifierHostRegistered");
  if (!registered) return true;  // a watcher that does not say: trust it
  const bool present = g_variant_is_of_type(registered, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(registered);
  g_variant_unref(registered);
  return present;
}

}  // namespace tv::shell::gtk
