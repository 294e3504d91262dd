/*
 * Answers the page's "plugin:" commands through GTK, the web view, the host and the desktop's
 * services. run_facility_command finds the command in a fixed table, wraps its arguments and runs
 * the handler, which returns a JSON value or a failure text. Handlers use the main window
 * unchecked, because the lookup refuses commands while there is none. Since they call GTK
 * directly, they belong on the main thread.
 */
#include "shell/gtk/window_commands.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/opener.h"
#include "shell/gtk/host.h"

namespace tv::shell::gtk {

namespace {

using Json = app::ReplyJson;
using Op = std::function<app::Reply(Host&, const app::Args&)>;

GtkWindow* window_of(Host& host) { return host.main_window(); }

Json size_of(GtkWindow* window) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  return {{"width", width}, {"height", height}};
}

app::Reply close_window(Host& host, const app::Args&) {
  gtk_window_close(window_of(host));  // goes through the close request, which hides "main"
  return Json(nullptr);
}

app::Reply minimize(Host& host, const app::Args&) {
  gtk_window_iconify(window_of(host));
  return Json(nullptr);
}

app::Reply toggle_maximize(Host& host, const app::Args&) {
  GtkWindow* window = window_of(host);
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
  return Json(nullptr);
}

app::Reply set_size(Host& host, const app::Args& args) {
  const auto width = args.required<double>("width");
  const auto height = args.required<double>("height");
  // The bounds are checked before the casts, as a double too large for int has no defined
  // conversion. Fractions are cut off: 800.9 becomes 800.
  if (width < 1 || height < 1 || width > 100000 || height > 100000) return fail("invalid window size");
  gtk_window_resize(window_of(host), static_cast<int>(width), static_cast<int>(height));
  return Json(nullptr);
}

app::Reply start_dragging(Host& host, const app::Args&) {
  GtkWindow* window = window_of(host);
  // The command brings no button event with it, so the drag is started from the pointer's current
  // root position, with the primary button assumed and GDK_CURRENT_TIME in place of an event's
  // time.
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("no pointer to drag with");
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
  return Json(nullptr);
}

app::Reply scale_factor(Host& host, const app::Args&) {
  return Json(gtk_widget_get_scale_factor(GTK_WIDGET(window_of(host))));
}

app::Reply current_monitor(Host& host, const app::Args&) {
  GtkWidget* widget = GTK_WIDGET(window_of(host));
  GdkWindow* surface = gtk_widget_get_window(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  // A window not yet realised has no GdkWindow, so the primary monitor stands in. There may be
  // none either, and the reply is then null, not a failure.
  GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_window(display, surface)
                                : gdk_display_get_primary_monitor(display);
  if (!monitor) return Json(nullptr);
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  // GDK's geometry is in logical pixels: at scale 2, an area of 1920 by 1080 is reported as 3840
  // by 2160.
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  // Positions and sizes in physical pixels, as the page's window API reports them.
  return Json{{"name", model ? Json(model) : Json(nullptr)},
              {"position", {{"x", area.x * scale}, {"y", area.y * scale}}},
              {"size", {{"width", area.width * scale}, {"height", area.height * scale}}},
              {"scaleFactor", scale}};
}

app::Reply inner_size(Host& host, const app::Args&) { return size_of(window_of(host)); }

// When the host has no answer for the window, it counts as not minimized.
app::Reply is_minimized(Host& host, const app::Args&) { return Json(host.is_minimized(tray::kMainWindow).value_or(false)); }

app::Reply is_maximized(Host& host, const app::Args&) { return Json(bool(gtk_window_is_maximized(window_of(host)))); }

app::Reply is_visible(Host& host, const app::Args&) { return Json(host.main_window_visible()); }

app::Reply is_focused(Host& host, const app::Args&) { return Json(bool(gtk_window_is_active(window_of(host)))); }

app::Reply set_zoom(Host& host, const app::Args& args) {
  const auto value = args.required<double>("value");
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(value >= 0.1 && value <= 10.0)) return fail("invalid zoom level");
  webkit_web_view_set_zoom_level(host.main_view(), value);
  return Json(nullptr);
}

app::Reply app_version(Host& host, const app::Args&) { return Json(std::string(host.context().identity.version_text)); }
app::Reply app_name(Host& host, const app::Args&) { return Json(std::string(host.context().identity.product_name)); }
app::Reply app_identifier(Host& host, const app::Args&) { return Json(std::string(host.context().identity.identifier)); }

// The file manager shows the entry selected when it offers the freedesktop interface; otherwise the
// desktop's opener shows the folder.
void reveal_folder_with_opener(const std::string& folder) {
  // A failure is only logged, because on the D-Bus path the page already has its reply by now.
  if (auto opened = platform::open_with_system(folder); !opened.ok()) {
    g_warning("reveal: %s", opened.error().c_str());
  }
}

app::Reply reveal_item(Host&, const app::Args& args) {
  const auto path = args.required<std::string>("path");
  auto folder = platform::folder_to_reveal(path);
  if (!folder.ok()) return fail(folder.error());
  // Gives null for a path that is not absolute; the bus is then not asked and the opener shows the
  // folder.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  GDBusConnection* bus = uri ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr) : nullptr;
  if (!bus) {
    g_free(uri);
    reveal_folder_with_opener(*folder);
    return Json(nullptr);
  }
  const gchar* uris[] = {uri, nullptr};
  // The answer arrives after this function has returned, so the folder's name goes on the heap.
  // The callback's unique_ptr takes it over and frees it whether the call succeeded or not.
  auto* fallback = new std::string(*folder);
  // The service is not started for this call: where nobody owns the name, the call fails and the
  // callback turns to the opener, as it does after 3000 ms without an answer. The variant copies
  // the URI, so it can be freed right after the call. The page hears success without waiting for
  // the outcome.
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) {
          g_variant_unref(reply);
        } else {
          g_clear_error(&error);
          reveal_folder_with_opener(*folder);
        }
      },
      fallback);
  g_object_unref(bus);
  g_free(uri);
  return Json(nullptr);
}

// The page's copies: the web view refuses its own clipboard once a gesture has passed (a copy that waits for
// a command's reply), the desktop's clipboard takes the text at any time.
app::Reply write_clipboard_text(Host&, const app::Args& args) {
  const auto text = args.required<std::string>("text");
  // GTK needs valid UTF-8. With the length given, a zero byte inside the text fails the check too,
  // so the text is never cut short at one.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return fail("text is not UTF-8");
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<gint>(text.size()));
  return Json(nullptr);
}

// Built at the first call and unchanged after it. The transparent std::less<> lets find take a
// string_view without making a string.
const std::map<std::string, Op, std::less<>>& operations() {
  static const std::map<std::string, Op, std::less<>> table{
      {"plugin:window|close", close_window},
      {"plugin:window|minimize", minimize},
      {"plugin:window|toggle_maximize", toggle_maximize},
      {"plugin:window|internal_toggle_maximize", toggle_maximize},
      {"plugin:window|set_size", set_size},
      {"plugin:window|start_dragging", start_dragging},
      {"plugin:window|scale_factor", scale_factor},
      {"plugin:window|current_monitor", current_monitor},
      {"plugin:window|inner_size", inner_size},
      {"plugin:window|is_minimized", is_minimized},
      {"plugin:window|is_maximized", is_maximized},
      {"plugin:window|is_visible", is_visible},
      {"plugin:window|is_focused", is_focused},
      {"plugin:webview|set_zoom", set_zoom},
      {"plugin:app|version", app_version},
      {"plugin:app|name", app_name},
      {"plugin:app|identifier", app_identifier},
      {"plugin:opener|reveal_item_in_dir", reveal_item},
      {"plugin:clipboard-manager|write_text", write_clipboard_text},
  };
  return table;
}

}  // namespace

// Tests the prefix only: "plugin:window|other" passes here and is then answered as not found by
// run_facility_command.
bool is_facility_command(std::string_view command) { return command.starts_with("plugin:"); }

app::Reply run_facility_command(Host& host, std::string_view command, const app::Json& args) {
  const auto& table = operations();
  const auto op = table.find(command);
  // A missing main window gives the same answer as an unknown command, even for commands that do
  // not use the window.
  if (op == table.end() || !host.main_window()) return fail(app::Dispatcher::not_found_text(command));
  // The handlers read their arguments inside this block, so an ArgError becomes a failure reply
  // instead of leaving the function.
  try {
    const app::Args read(command, args);
    return op->second(host, read);
  } catch (const app::ArgError& error) {
    return fail(std::string(error.what()));
  }
}

// The main window must exist, as it is used here without a check. The size is read at the time of
// the call, together with the scale.
Json scale_change_payload(Host& host) {
  GtkWindow* window = host.main_window();
  return {{"scaleFactor", gtk_widget_get_scale_factor(GTK_WIDGET(window))}, {"size", size_of(window)}};
}

}  // namespace tv::shell::gtk
