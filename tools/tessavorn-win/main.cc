// tessavorn-win: drives the Windows forms by hand or from scripts, one action per run. Prints the result on
// standard output, a failure as "Error: <text>" on standard error with exit code 1.
//   tessavorn-win request <text>               one exchange with the helper service's pipe
//   tessavorn-win wait                         waits for the service pipe to answer
//   tessavorn-win proxy on <host> <port> | off   the WinINet system proxy (fixed bypass list)
//   tessavorn-win autostart status | on | off  the Run value, for this program's path
//   tessavorn-win elevation                    the privilege level
#include <iostream>
#include <string>
#include <vector>

#include "platform/autostart.h"
#include "platform/elevation.h"
#include "platform/system_proxy_win32.h"
#include "platform/win32_text.h"
#include "service/pipe_client.h"

namespace {

int done(const tv::Status& status, const std::string& text) {
  if (!status) {
    std::cerr << "Error: " << status.error() << "\n";
    return 1;
  }
  if (!text.empty()) std::cout << text << "\n";
  return 0;
}

int applied(const tv::platform::ProxyStatus& status, const std::string& text) {
  return status ? done({}, text) : done(tv::fail(status.error().text), "");
}

tv::platform::ProxySetting proxy_setting(bool enabled, const std::string& host, std::uint16_t port) {
  tv::platform::ProxySetting setting;
  setting.enabled = enabled;
  setting.host = host;
  setting.port = port;
  if (enabled) {
    setting.bypass = {"localhost", "127.*", "192.168.*", "10.*"};
    for (int octet = 16; octet <= 31; ++octet) setting.bypass.push_back("172." + std::to_string(octet) + ".*");
    setting.bypass.push_back("<local>");
    for (size_t i = 0; i < setting.bypass.size(); ++i) setting.bypass_text += (i ? ";" : "") + setting.bypass[i];
  }
  return setting;
}

int run(const std::vector<std::string>& args) {
  const auto arg = [&](size_t i) { return i < args.size() ? args[i] : std::string(); };
  if (arg(0) == "request" && args.size() == 2) {
    auto reply = tv::service::send_request(arg(1));
    return reply ? done({}, *reply) : done(tv::fail(reply.error()), "");
  }
  if (arg(0) == "wait") return done(tv::service::wait_for_service_ipc(), "ready");
  if (arg(0) == "proxy" && arg(1) == "off") {
    return applied(tv::platform::wininet_proxy_backend()->apply(proxy_setting(false, "", 0)), "direct");
  }
  if (arg(0) == "proxy" && arg(1) == "on" && args.size() == 4) {
    const unsigned long port = std::stoul(arg(3));
    if (port > 65535) return done(tv::fail("Invalid proxy address: " + arg(2) + ":" + arg(3)), "");
    return applied(tv::platform::wininet_proxy_backend()->apply(proxy_setting(true, arg(2), static_cast<std::uint16_t>(port))),
                   arg(2) + ":" + arg(3));
  }
  if (arg(0) == "autostart") {
    if (arg(1) == "status") {
      auto present = tv::platform::autostart_entry_exists();
      return present ? done({}, *present ? "true" : "false") : done(tv::fail(present.error()), "");
    }
    auto program = tv::win32::own_executable();
    if (!program) return done(tv::fail("Cannot get executable path: " + program.error()), "");
    if (arg(1) == "on") {
      return done(tv::platform::write_autostart_entry_file(tv::win32::narrow(program->wstring()), true), "on");
    }
    if (arg(1) == "off") return done(tv::platform::remove_autostart_entry_file(), "off");
  }
  if (arg(0) == "elevation") {
    auto level = tv::platform::elevation_level();
    return level ? done({}, std::string(tv::platform::elevation_level_text(*level))) : done(tv::fail(level.error()), "");
  }
  std::cerr << "usage: tessavorn-win request <text> | wait | proxy on <host> <port> | proxy off |"
               " autostart status|on|off | elevation\n";
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(tv::win32::narrow(argv[i]));
  try {
    return run(args);
  } catch (const std::exception& e) {  // a port that is no number
    std::cerr << "Error: " << e.what() << "\n";
    return 1;
  }
}
