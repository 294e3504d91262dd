/*
 * Keeps login start as a single desktop entry file whose presence is the whole setting. Query,
 * write and removal take its path from the same function, so they act on one file, and without a
 * configuration folder each fails before it touches the disk.
 */
#include "platform/autostart.h"

#include <cerrno>

#include "platform/dirs.h"
#include "utils/files.h"

namespace tv::platform {

namespace fs = std::filesystem;

Result<fs::path> autostart_entry_path() {
  auto config = roaming_data_dir();
  if (!config) return fail(std::string("no configuration folder: XDG_CONFIG_HOME and HOME are not usable"));
  return *config / "autostart" / kAutostartFileName;
}

std::string desktop_exec_value(std::string_view program, std::string_view arguments) {
  // Inside the quotes ", `, $ and \ take a backslash; the key's string form then doubles every backslash,
  // and a field code marker "%" stands for itself only when doubled.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  std::string value;
  // Runs over the quoted text, so it also doubles the backslashes just added: /opt/a$b is
  // "/opt/a\$b" before this loop and "/opt/a\\$b" after it, and one backslash in the path ends as
  // four.
  for (char c : quoted) {
    if (c == '\\') value += "\\\\";
    else if (c == '%') value += "%%";
    else if (c == '\n') value += "\\n";
    else value.push_back(c);
  }
  // Appended unescaped and outside the quotes, so the caller must pass text already fit for an
  // Exec line.
  if (!arguments.empty()) value += " " + std::string(arguments);
  return value;
}

std::string autostart_entry_text(std::string_view program, bool minimized) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tessavorn\n"
         "Exec=" + desktop_exec_value(program, minimized ? "--minimized" : "") + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<bool> autostart_entry_exists() {
  auto path = autostart_entry_path();
  if (!path) return fail(std::move(path).error());
  std::error_code error;
  // Looks at the name itself and not at a link's target, so a dangling symlink counts as present.
  const bool present = fs::exists(fs::symlink_status(*path, error));
  // ENOENT, also given when the autostart folder is missing, is the answer false and not a
  // failure.
  if (error && error.value() != ENOENT) return fail(os_error_text(error.value()));
  return present;
}

Status write_autostart_entry_file(std::string_view program, bool minimized) {
  auto path = autostart_entry_path();
  if (!path) return fail(std::move(path).error());
  if (auto made = ensure_dir(path->parent_path(), 0700); !made) return fail(made.error().message);
  if (auto written = write_file_atomic(*path, autostart_entry_text(program, minimized), 0644); !written) {
    return fail(written.error().message);
  }
  return {};
}

Status remove_autostart_entry_file() {
  auto path = autostart_entry_path();
  if (!path) return fail(std::move(path).error());
  std::error_code error;
  // An entry already gone counts as success, so removal can be repeated; a symlink is removed
  // itself, not its target.
  fs::remove(*path, error);
  if (error && error.value() != ENOENT) return fail(os_error_text(error.value()));
  return {};
}

}  // namespace tv::platform
