// Applies the test switches (app/test_switches.h) that the desktop client honours only while automation is on
// (end-to-end tests): the remote configuration's storage link, the IP echo service and the page's platform
// name. Only loopback http links are taken, so a switch can never send the client to another host.
#pragma once

namespace tv::shell::gtk {

void apply_test_switches(bool automation);

}  // namespace tv::shell::gtk
