// Switches the desktop client honours only while automation is on (end-to-end tests).
#pragma once

namespace tv::shell::gtk {

// TESSAVORN_TEST_OSS_LINK: the storage link of the remote configuration, in place of the built-in links.
// TESSAVORN_TEST_IP_ECHO: a loopback address that answers every IP lookup, in place of the public echo services.
// Only loopback http links are taken, so the switch can never send the client to another host.
// TESSAVORN_TEST_PLATFORM: "android" or "ios", the platform name the page is told, so that the phone layout runs
// in the desktop window.
void apply_test_switches(bool automation);

}  // namespace tv::shell::gtk
