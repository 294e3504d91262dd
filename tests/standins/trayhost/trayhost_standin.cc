// Owns org.kde.StatusNotifierWatcher on the session bus and says a host (a tray) is registered, as a desktop
// with a tray does; accepts every item and host. On SIGUSR1 its host goes away, as a panel that quits: it
// emits StatusNotifierHostUnregistered and says no host is registered from then on (without a
// PropertiesChanged, as some watchers do). Writes its process id to TESSAVORN_TRAY_HOST_PID_FILE when set.
// Runs until it is terminated.
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Read by on_get and cleared by on_host_leaves. Both are dispatched by the one main loop, so it
// needs no lock.
gboolean host_registered = TRUE;
// Null until on_bus runs. A SIGUSR1 that comes earlier only clears the flag, since there is no bus
// to emit on.
GDBusConnection* connection = nullptr;

// GDBus checks incoming calls against this description, so a method or property it doesn't list is
// refused before on_call or on_get is reached.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)";

// Both methods declare no out argument, so a null value, sent as an empty reply, fits either. The
// arguments are not looked at and no item is remembered.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
             GDBusMethodInvocation* invocation, gpointer) {
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// The last return serves RegisteredStatusNotifierItems: length 0 gives an empty "as" value and the
// null array is not read.
GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                 gpointer) {
  if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(host_registered);
  if (std::strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

const GDBusInterfaceVTable kVtable = {on_call, on_get, nullptr, {}};

struct Watcher {
  GDBusNodeInfo* info;
  GMainLoop* loop;
};

// GLib runs this from the main loop, not inside the signal handler, so D-Bus and stdio calls are
// allowed here. The flag is cleared first, so a client that reacts to the signal by reading the
// property gets false.
gboolean on_host_leaves(gpointer) {
  host_registered = FALSE;
  if (connection != nullptr) {
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierHostUnregistered", nullptr, nullptr);
    // Emitting only queues the message. The flush sends it before the line below tells a waiting
    // reader that the host is gone.
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  }
  std::printf("tray-host-standin: host gone\n");
  std::fflush(stdout);
  return G_SOURCE_CONTINUE;
}

// GDBus calls this before it asks for the name, so the object is already exported when clients see
// the name appear.
void on_bus(GDBusConnection* bus, const gchar*, gpointer data) {
  connection = bus;
  GDBusNodeInfo* info = static_cast<Watcher*>(data)->info;
  GError* error = nullptr;
  if (!g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &kVtable, nullptr,
                                         nullptr, &error)) {
    std::fprintf(stderr, "tray-host-standin: %s\n", error->message);
    g_clear_error(&error);
  }
}

// Runs once the name is owned, so a parent process can wait for this line before it starts a
// client.
void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::printf("tray-host-standin ready\n");
  std::fflush(stdout);
}

// Also called when the bus can't be reached or another process holds the name. Quitting the loop
// makes main return 1.
void on_lost(GDBusConnection*, const gchar*, gpointer data) {
  std::fprintf(stderr, "tray-host-standin: no session bus or the name is taken\n");
  g_main_loop_quit(static_cast<Watcher*>(data)->loop);
}

}  // namespace

int main() {
  if (const char* file = std::getenv("TESSAVORN_TRAY_HOST_PID_FILE"); file != nullptr && *file != '\0') {
    if (FILE* out = std::fopen(file, "w")) {
      std::fprintf(out, "%d\n", static_cast<int>(::getpid()));
      std::fclose(out);
    }
  }
  g_unix_signal_add(SIGUSR1, on_host_leaves, nullptr);
  Watcher watcher{g_dbus_node_info_new_for_xml(kIntrospection, nullptr), g_main_loop_new(nullptr, FALSE)};
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_lost, &watcher, nullptr);
  g_main_loop_run(watcher.loop);
  return 1;
}
