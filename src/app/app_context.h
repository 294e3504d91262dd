// The application's frame: its identity and paths, the command dispatcher, errors, logging and the test switches.
//
// The application context: the program's fixed identity and the description of its main window,
// built once before the event loop starts and read by the host that opens the window.
#pragma once

#include <functional>
#include <string_view>

namespace tv::app {

inline constexpr std::string_view kProductName = "Tessavorn";
inline constexpr std::string_view kAppVersion = "1.0.0";
inline constexpr std::string_view kAppIdentifier = "com.lumeth.Tessavorn";

struct SemVer {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
};

struct Identity {
  std::string_view product_name = kProductName;
  SemVer version;
  std::string_view version_text = kAppVersion;
  std::string_view identifier = kAppIdentifier;
  std::string_view package_name = "Tessavorn";
  std::string_view authors = "Quorvane Team";
  std::string_view description = "Quorvane - 全平台高性能 VPN 客户端";
};

// The one window the context declares.
struct WindowSpec {
  std::string_view label = "main";
  std::string_view title = kProductName;
  std::string_view page = "index.html";  // key "/index.html" of the asset table
  int width = 800;                         // logical pixels
  int height = 600;
  bool visible = true;
  bool decorations = false;
  bool shadow = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool file_drop = true;
};

struct AppContext {
  Identity identity;
  WindowSpec main_window;
  // Programs installed beside the client.
  std::string_view core_program = "mihomo";
  std::string_view service_program = "Tessavorn-service";
};

// Parses "MAJOR.MINOR.PATCH" (no pre-release or build part); false when it is not one.
bool parse_semver(std::string_view text, SemVer& out);

// Builds the record. Aborts on an invalid built-in version (a build fault).
AppContext build_app_context();

inline constexpr std::size_t kContextStackBytes = 8u * 1024 * 1024;

// Runs `build` on a new thread with an 8 MiB stack and waits for it. A thread that cannot be made
// stops the process ("unable to create thread with 8MiB stack"); a failure inside the build writes
// one line to standard error and exits with code 101.
AppContext build_context_on_thread(const std::function<AppContext()>& build = build_app_context);

}  // namespace tv::app
