// The tray icon through the desktop's indicator service, with the menu of the tray description.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <span>
#include <string_view>

#include "tray/tray_menu.h"
#include "utils/result.h"

namespace tv::shell::gtk {

class Indicator {
 public:
  // Writes the built-in icon into `icon_dir` and builds the indicator and its menu; menu items and icon
  // events go to the tray handlers acting on `windows`.
  static Result<std::unique_ptr<Indicator>> create(tray::WindowSystem& windows,
                                                   std::span<const tray::MenuEntry> menu,
                                                   std::string_view tooltip,
                                                   const std::filesystem::path& icon_dir);
  ~Indicator();

  // Whether the tray library shows the icon in a legacy (XEmbed) tray, its fallback where no status-notifier
  // watcher takes it.
  bool legacy_icon_shown() const;

  Indicator(const Indicator&) = delete;
  Indicator& operator=(const Indicator&) = delete;

 private:
  explicit Indicator(tray::WindowSystem& windows) : windows_(windows) {}

  tray::WindowSystem& windows_;
  GObject* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

// The built-in 512 x 512 RGBA PNG of the tray icon.
std::span<const unsigned char> tray_icon_png();

// Decodes the built-in icon; stops the process with "Failed to load tray icon" when it cannot.
GdkPixbuf* decode_tray_icon();

}  // namespace tv::shell::gtk
