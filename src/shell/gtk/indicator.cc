/*
 * Puts a tray icon with its menu on the desktop through the app indicator library and sends clicks
 * back to the window system. Creation builds the menu, writes the PNG to a folder, then makes the
 * indicator that looks the icon up there by name. Menu and middle clicks reach the shared tray
 * handlers through plain pointers to the window system, which must therefore outlive the
 * indicator. A registered subclass wraps the library's fallback hooks, so that a later query can
 * tell whether a legacy tray embeds the icon.
 */
#include "shell/gtk/indicator.h"

#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app_context.h"

namespace tv::shell::gtk {

namespace {

// Serves as both the PNG's file stem and the indicator's icon name; the lookup in the folder works
// only while the two agree.
constexpr const char* kIconName = "tessavorn-tray";

// One per clickable menu item, owned by its signal connection; the window system is borrowed,
// while the id is a copy.
struct ItemData {
  tray::WindowSystem* windows;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<ItemData*>(data);
  tray::handle_tray_menu_event(*item->windows, item->id);
}

// The indicator reports a middle click as its secondary activation; the icon rules decide what it does.
void on_secondary_activate(AppIndicator*, guint, gpointer data) {
  tray::handle_tray_icon_event(*static_cast<tray::WindowSystem*>(data),
                               {tray::IconEventKind::Click, tray::MouseButton::Middle, tray::ButtonState::Up});
}

void free_item_data(gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }

// The library keeps its fallback icon to itself; a subclass notes the icon as the library makes and drops it,
// so the client can ask whether a legacy tray shows it.
constexpr const char* kLegacyIconKey = "tessavorn-legacy-icon";
// The parent class's hooks, saved at class setup so that the wrappers can still call them.
GtkStatusIcon* (*library_fallback)(AppIndicator*) = nullptr;
void (*library_unfallback)(AppIndicator*, GtkStatusIcon*) = nullptr;

GtkStatusIcon* noted_fallback(AppIndicator* indicator) {
  GtkStatusIcon* icon = library_fallback != nullptr ? library_fallback(indicator) : nullptr;
  // Stored without a reference; a null icon simply clears the note.
  g_object_set_data(G_OBJECT(indicator), kLegacyIconKey, icon);
  return icon;
}

void noted_unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
  // The note goes first, since the library may free the icon and the note would then dangle.
  g_object_set_data(G_OBJECT(indicator), kLegacyIconKey, nullptr);
  if (library_unfallback != nullptr) library_unfallback(indicator, icon);
}

void indicator_class_init(gpointer klass, gpointer) {
  auto* indicator_class = APP_INDICATOR_CLASS(klass);
  // GObject has already copied the parent's class structure into this one, so these reads yield
  // the library's functions. They must come before the overwrites below, or the wrappers would
  // call themselves.
  library_fallback = indicator_class->fallback;
  library_unfallback = indicator_class->unfallback;
  indicator_class->fallback = noted_fallback;
  indicator_class->unfallback = noted_unfallback;
}

GType noted_indicator_type() {
  // The static makes registration happen once, as a type name can't be registered twice. The
  // subclass adds no fields, so the parent's sizes serve.
  static const GType type = g_type_register_static_simple(
      APP_INDICATOR_TYPE, "TessavornIndicator", sizeof(AppIndicatorClass), indicator_class_init,
      sizeof(AppIndicator), nullptr, GTypeFlags(0));
  return type;
}

GtkWidget* build_menu(tray::WindowSystem& windows, std::span<const tray::MenuEntry> entries) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& entry : entries) {
    GtkWidget* item = entry.separator() ? gtk_separator_menu_item_new()
                                        : gtk_menu_item_new_with_label(std::string(entry.text).c_str());
    if (!entry.separator()) {
      // The closure frees the data when the item goes away. Two entries with a separator between
      // them give three items but two of these.
      g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate),
                            new ItemData{&windows, std::string(entry.id)}, free_item_data, GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return menu;
}

// The indicator service takes icons by name from a folder. The built-in PNG is written there as it is, with no
// decoding and encoding on the event loop while the page starts.
Status write_icon(const std::filesystem::path& dir) {
  const auto file = dir / (std::string(kIconName) + ".png");
  const auto png = tray_icon_png();
  GError* error = nullptr;
  if (!g_file_set_contents(file.c_str(), reinterpret_cast<const char*>(png.data()), static_cast<gssize>(png.size()),
                           &error)) {
    // Copied before the error is cleared, which frees its message.
    std::string text = error ? error->message : "cannot write the icon";
    g_clear_error(&error);
    return fail(text);
  }
  return {};
}

}  // namespace

// Returns a reference the caller must release, and never null: a failed decode ends the process.
GdkPixbuf* decode_tray_icon() {
  const auto png = tray_icon_png();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GdkPixbuf* pixbuf = nullptr;
  if (loader && gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf, so a reference is taken before the loader is released.
    if (pixbuf) g_object_ref(pixbuf);
  }
  if (loader) g_object_unref(loader);
  if (!pixbuf) {
    std::fputs("Failed to load tray icon\n", stderr);
    std::abort();
  }
  return pixbuf;
}

Result<std::unique_ptr<Indicator>> Indicator::create(tray::WindowSystem& windows,
                                                    std::span<const tray::MenuEntry> menu,
                                                    std::string_view tooltip,
                                                    const std::filesystem::path& icon_dir) {
  std::unique_ptr<Indicator> self(new Indicator(windows));
  self->menu_ = build_menu(windows, menu);
  // A new widget's reference is floating; sinking it makes it ours, to be released in the
  // destructor.
  g_object_ref_sink(self->menu_);

  if (auto written = write_icon(icon_dir); !written) return fail(written.error());

  // What app_indicator_new_with_path does, with the subclass.
  auto* indicator = static_cast<AppIndicator*>(g_object_new(noted_indicator_type(), "id",
                                                            std::string(app::kAppIdentifier).c_str(), "category",
                                                            "ApplicationStatus", "icon-name", kIconName,
                                                            "icon-theme-path", icon_dir.c_str(), nullptr));
  if (!indicator) return fail("cannot create the tray icon");
  self->indicator_ = G_OBJECT(indicator);
  app_indicator_set_title(indicator, std::string(tooltip).c_str());
  app_indicator_set_menu(indicator, GTK_MENU(self->menu_));
  // Checked first because connecting to a signal the loaded library lacks would log a warning.
  if (g_signal_lookup("secondary-activate", G_OBJECT_TYPE(indicator)) != 0) {
    g_signal_connect(indicator, "secondary-activate", G_CALLBACK(on_secondary_activate), &windows);
  }
  // An indicator starts passive, so it is shown only here, once title, menu and handlers are in
  // place.
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return self;
}

bool Indicator::legacy_icon_shown() const {
  if (!indicator_) return false;
  auto* icon = static_cast<GtkStatusIcon*>(g_object_get_data(indicator_, kLegacyIconKey));
  if (icon == nullptr) return false;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const bool shown = gtk_status_icon_is_embedded(icon) != FALSE;
  G_GNUC_END_IGNORE_DEPRECATIONS
  return shown;
}

Indicator::~Indicator() {
  // Either may be null: when writing the icon fails, the menu exists but the indicator doesn't.
  if (indicator_) g_object_unref(indicator_);
  if (menu_) g_object_unref(menu_);
}

}  // namespace tv::shell::gtk
