// The proxy mode of the running core (rule, global, direct), read and switched through its controller.
#pragma once

#include <string>
#include <string_view>

#include "app/errors.h"
#include "utils/result.h"

namespace tv::system {

enum class ProxyMode { Rule, Global, Direct };

// Lower-cased with the full Unicode mapping, compared exactly; else "Invalid proxy mode: <text>".
Result<ProxyMode> parse_proxy_mode(std::string_view text);

// The command bodies; failures are the reply texts.
Status set_proxy_mode(const std::string& mode);
Result<std::string> get_proxy_mode();
Status set_proxy_mode_android(const std::string& mode);

}  // namespace tv::system
