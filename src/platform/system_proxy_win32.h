// The Windows system proxy: WinINet per-connection options for the LAN setting and every RAS phone-book
// entry, each write followed by the settings-changed and refresh notices.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/system_proxy.h"

namespace tv::platform {

// One per-connection option as it is handed to InternetSetOptionW.
struct ProxyOption {
  unsigned long option = 0;  // INTERNET_PER_CONN_*
  unsigned long flags = 0;   // for INTERNET_PER_CONN_FLAGS
  std::wstring text;         // for the server and bypass options
};

// The option list one connection receives for `setting`.
std::vector<ProxyOption> wininet_option_list(const ProxySetting& setting);

// The RAS phone-book entries of the user, in the order Windows lists them; empty when it cannot tell.
std::vector<std::wstring> ras_connection_names();

// The back end that writes the options; its failure text is "system call failed".
std::unique_ptr<ProxyBackend> wininet_proxy_backend();

}  // namespace tv::platform
