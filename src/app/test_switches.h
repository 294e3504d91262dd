// The client's test switches: every variable that tests, the demo and the stand-in programs set to move the
// client off its real peers is read here, each named with what it replaces and when it is honoured.
#pragma once

#include <optional>
#include <string>

namespace tv::app {

// "1" lets WebKitWebDriver drive the window; read once when the desktop client starts, never set in normal use.
inline constexpr const char* kAutomationVariable = "TESSAVORN_AUTOMATION";
// The folder of the stand-in core, in place of the client's own folder; honoured whenever it is absolute.
inline constexpr const char* kTestCoreFolderVariable = "TESSAVORN_TEST_CORE_DIR";
// The storage link of the remote configuration, in place of the built-in links; honoured with automation on
// and a loopback http link only.
inline constexpr const char* kTestOssLinkVariable = "TESSAVORN_TEST_OSS_LINK";
// A loopback echo service that answers every IP lookup, in place of the public ones; honoured with automation
// on and a loopback http link only.
inline constexpr const char* kTestIpEchoVariable = "TESSAVORN_TEST_IP_ECHO";
// "android" or "ios", the platform name the page is told in place of the real one, so that the phone layout
// runs in the desktop window; honoured with automation on only.
inline constexpr const char* kTestPlatformVariable = "TESSAVORN_TEST_PLATFORM";
// The service manager program (the stand-in systemctl), in place of "systemctl" searched in PATH; honoured
// whenever set (the helper service reads the same variable).
inline constexpr const char* kSystemctlVariable = "TESSAVORN_SYSTEMCTL";
// The helper service's socket, in place of the installed one; honoured whenever set (the helper service and
// the Windows pipe client, built without this module, read the same variable).
inline constexpr const char* kServiceSocketVariable = "TESSAVORN_SERVICE_SOCKET";
// TESSAVORN_PROXY_STORE (platform/system_proxy.h): the file that stands in for the desktop's proxy settings.
// The platform layer lies below this module and reads it itself, as it does TESSAVORN_PROXY_DESKTOPS,
// TESSAVORN_PKEXEC, TESSAVORN_ELEVATION and TESSAVORN_ELEVATION_TIMEOUT_MS; the start-up clean-up reads it here.

// A switch's value; none when it is unset or empty.
std::optional<std::string> test_switch(const char* variable);

bool automation_switch();
std::optional<std::string> proxy_store_switch();

}  // namespace tv::app
