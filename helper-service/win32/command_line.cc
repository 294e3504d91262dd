/*
 * Maps the first argument to one service action and turns its result into an exit code, with
 * errors going to the error stream. Later arguments are ignored.
 */
#include "command_line.h"

#include "scm.h"
#include "service_run.h"

namespace tv::service {
namespace {

int finish(const Status& status, std::ostream& err) {
  if (status) return 0;
  err << "Error: " << status.error() << "\n";
  return 1;
}

}  // namespace

int run_command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const std::string action = args.empty() ? "" : args.front();
  if (action.empty() || action == "run") return finish(run_dispatcher(), err);
  if (action == "install") return finish(install_service(out), err);
  if (action == "uninstall") return finish(uninstall_service(out), err);
  if (action == "status") return finish(print_service_status(out), err);
  // An unknown action, a request for help included, prints the usage and counts as success.
  out << kUsage;
  return 0;
}

}  // namespace tv::service
