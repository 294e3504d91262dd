// Manages the X screen's legacy system tray (_NET_SYSTEM_TRAY_S<n>) and embeds every icon that asks to be
// docked, as an XEmbed tray of an older panel does. Once an icon is embedded (and the embedding is on its way
// to the icon) it creates the file TESSAVORN_LEGACY_TRAY_DOCKED_FILE when set. Runs until it is terminated.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

constexpr long kRequestDock = 0;

Atom opcode_atom = None;
GtkWidget* icons = nullptr;

void on_plug_added(GtkSocket*, gpointer) {
  gdk_display_sync(gdk_display_get_default());
  if (const char* file = std::getenv("TESSAVORN_LEGACY_TRAY_DOCKED_FILE"); file != nullptr && *file != '\0') {
    std::ofstream(file) << "docked\n";
  }
}

GdkFilterReturn on_event(GdkXEvent* native, GdkEvent*, gpointer) {
  auto* event = static_cast<XEvent*>(native);
  if (event->type != ClientMessage || event->xclient.message_type != opcode_atom) return GDK_FILTER_CONTINUE;
  if (event->xclient.data.l[1] != kRequestDock) return GDK_FILTER_CONTINUE;
  GtkWidget* socket = gtk_socket_new();
  g_signal_connect(socket, "plug-added", G_CALLBACK(on_plug_added), nullptr);
  gtk_container_add(GTK_CONTAINER(icons), socket);
  gtk_widget_show(socket);
  gtk_socket_add_id(GTK_SOCKET(socket), static_cast<Window>(event->xclient.data.l[2]));
  return GDK_FILTER_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  icons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_container_add(GTK_CONTAINER(window), icons);
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 40);
  gtk_widget_show_all(window);

  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const int screen = DefaultScreen(display);
  const Window manager = GDK_WINDOW_XID(gtk_widget_get_window(window));
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  const Atom selection = XInternAtom(display, name.c_str(), False);
  opcode_atom = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
  gdk_window_add_filter(nullptr, on_event, nullptr);
  XSetSelectionOwner(display, selection, manager, CurrentTime);
  if (XGetSelectionOwner(display, selection) != manager) {
    std::fprintf(stderr, "legacy-tray-standin: the tray selection is taken\n");
    return 1;
  }
  // Tells icons already waiting that a tray is here.
  XClientMessageEvent announce{};
  announce.type = ClientMessage;
  announce.window = RootWindow(display, screen);
  announce.message_type = XInternAtom(display, "MANAGER", False);
  announce.format = 32;
  announce.data.l[0] = CurrentTime;
  announce.data.l[1] = static_cast<long>(selection);
  announce.data.l[2] = static_cast<long>(manager);
  XSendEvent(display, RootWindow(display, screen), False, StructureNotifyMask, reinterpret_cast<XEvent*>(&announce));
  XFlush(display);
  std::printf("legacy-tray-standin ready\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
