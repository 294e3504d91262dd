// The test switches (app/test_switches.h) that point the client's outside peers at loopback stand-ins: the
// remote configuration's storage link and the IP echo service. Only loopback http links are taken, so a switch
// can never send the client to another host; the desktop client honours them only while automation is on.
#pragma once

namespace tv::shell {

void apply_loopback_switches(bool automation);

}  // namespace tv::shell
