/*
 * Maps the first argument to one service action and turns its outcome into an exit code. Settings
 * come from the environment before the action is chosen, and running as a service also requires
 * signs of the service manager there.
 */
#include "command_line.h"

#include <cstdlib>

#include "installer.h"
#include "service_log.h"
#include "service_main.h"
#include "service_settings.h"

namespace tv::service {
namespace {

int finish(const Status& status, std::ostream& err) {
  if (status) return 0;
  err << "Error: " << status.error() << "\n";
  return 1;
}

}  // namespace

bool started_by_service_manager() {
  // Either variable is enough, and one that is set but empty counts as absent.
  for (const char* name : {"INVOCATION_ID", "NOTIFY_SOCKET"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

int run_command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const std::string action = args.empty() ? "" : args.front();
  const Settings settings = settings_from_env();
  if (action.empty() || action == "run") {
    log_service(std::string("Service starting, SERVICE_NAME=") + kServiceName);
    // Checked before service_main, so a console start is logged, prints the error and returns 1.
    if (!started_by_service_manager()) {
      const std::string failure = std::string("Failed to start service dispatcher: ") + kManagerError;
      log_service(failure);
      return finish(fail(failure), err);
    }
    service_main(settings);
    return 0;
  }
  if (action == "install") return finish(install_service(settings, out), err);
  if (action == "uninstall") return finish(uninstall_service(settings, out), err);
  if (action == "status") return finish(print_service_status(settings, out), err);
  // Any other word prints the usage and still returns 0.
  out << kUsage;
  return 0;
}

}  // namespace tv::service
