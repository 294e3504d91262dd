// tessavorn-cli: runs the client's back end without a window. Reads one request per line on standard
// input and prints replies and events as JSON lines on standard output; exits 0 at the end of input.
#include <iostream>
#include <memory>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "commands/register.h"
#include "shell/exit_hook.h"
#include "shell/headless_controls.h"
#include "shell/headless_host.h"
#include "shell/loopback_switches.h"
#include "shell/setup.h"

int main() {
  std::ios::sync_with_stdio(false);
  tv::app::AppState state;
  auto host = std::make_shared<tv::shell::HeadlessHost>(std::cout);
  tv::app::Dispatcher dispatcher(state);
  tv::commands::register_all(dispatcher);
  // A driver for tests and development, never shipped: its outside peers may be loopback stand-ins.
  tv::shell::apply_loopback_switches(true);
  // The in-memory window and tray take the place of the desktop's; setup runs as in the client.
  tv::shell::HeadlessWindows windows(host);
  tv::shell::install_shell_controls(*host, windows);
  host->set_exit_hook([] {
    tv::shell::on_exit_event();
    tv::shell::join_setup_tasks();
  });
  tv::shell::setup_application(windows, tv::shell::default_setup_services());
  return host->serve(std::cin, dispatcher);
}
