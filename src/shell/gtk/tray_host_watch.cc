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
  g_signal_connect(proxy, "notify::g-name-owner", G_CALLBACK(&TrayHostWatch::on_owner_changed), watch);
}

void TrayHostWatch::on_signal(GDBusProxy*, gchar*, gchar* signal, GVariant*, gpointer self) {
  auto* watch = static_cast<TrayHostWatch*>(self);
  if (std::strcmp(signal, "StatusNotifierHostRegistered") == 0) {
    watch->host_signal_ = HostSignal::Registered;
  } else if (std::strcmp(signal, "StatusNotifierHostUnregistered") == 0) {
    // Another host may still be there: the watcher says.
    watch->host_signal_ = HostSignal::Unregistered;
    watch->refresh_registered();
  }
}

// A watcher that ended or was replaced: what its signals said no longer holds (the proxy reloads its properties
// from a new one).
void TrayHostWatch::on_owner_changed(GObject*, GParamSpec*, gpointer self) {
  static_cast<TrayHostWatch*>(self)->host_signal_ = HostSignal::None;
}

void TrayHostWatch::refresh_registered() {
  g_dbus_proxy_call(proxy_, "org.freedesktop.DBus.Properties.Get",
                    g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_DBUS_CALL_FLAGS_NONE,
                    2000, cancellable_, &TrayHostWatch::on_registered_read, this);
}

void TrayHostWatch::on_registered_read(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &error);
  if (!reply) {
    g_clear_error(&error);  // cancelled with the watch, or no answer: the signal's word stands
    return;
  }
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  if (boxed != nullptr && g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN)) {
    g_dbus_proxy_set_cached_property(static_cast<TrayHostWatch*>(self)->proxy_, "IsStatusNotifierHostRegistered",
                                     boxed);
  }
  if (boxed != nullptr) g_variant_unref(boxed);
  g_variant_unref(reply);
}

bool TrayHostWatch::host_present() const {
  if (!proxy_) return false;
  gchar* owner = g_dbus_proxy_get_name_owner(proxy_);
  if (!owner) return false;
  g_free(owner);
  if (host_signal_ == HostSignal::Registered) return true;
  GVariant* registered = g_dbus_proxy_get_cached_property(proxy_, "IsStatusNotifierHostRegistered");
  // A watcher that does not say: trust it, unless a host was seen leaving.
  if (!registered) return host_signal_ == HostSignal::None;
  const bool present = g_variant_is_of_type(registered, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(registered);
  g_variant_unref(registered);
  return present;
}

}  // namespace tv::shell::gtk
