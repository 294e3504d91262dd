// Owns org.kde.StatusNotifierWatcher on the session bus and says a host (a tray) is registered, as a desktop
// with a tray does; accepts every item and host. Runs until it is terminated.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
             GDBusMethodInvocation* invocation, gpointer) {
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                 gpointer) {
  if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (std::strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

const GDBusInterfaceVTable kVtable = {on_call, on_get, nullptr, {}};

struct Watcher {
  GDBusNodeInfo* info;
  GMainLoop* loop;
};

void on_bus(GDBusConnection* bus, const gchar*, gpointer data) {
  GDBusNodeInfo* info = static_cast<Watcher*>(data)->info;
  GError* error = nullptr;
  if (!g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &kVtable, nullptr,
                                         nullptr, &error)) {
    std::fprintf(stderr, "tray-host-standin: %s\n", error->message);
    g_clear_error(&error);
  }
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::printf("tray-host-standin ready\n");
  std::fflush(stdout);
}

void on_lost(GDBusConnection*, const gchar*, gpointer data) {
  std::fprintf(stderr, "tray-host-standin: no session bus or the name is taken\n");
  g_main_loop_quit(static_cast<Watcher*>(data)->loop);
}

}  // namespace

int main() {
  Watcher watcher{g_dbus_node_info_new_for_xml(kIntrospection, nullptr), g_main_loop_new(nullptr, FALSE)};
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_lost, &watcher, nullptr);
  g_main_loop_run(watcher.loop);
  return 1;
}
