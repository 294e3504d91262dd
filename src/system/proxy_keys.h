// Which keys of a desktop proxy back end are the client's and which the user's: the setting a back end goes back
// to, key by key, once the client lets go of it.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "platform/system_proxy.h"

namespace tv::system {

bool is_loopback_host(const std::string& host);

// Whether `snapshot` sends traffic to `address` (any loopback name counts as the loopback host).
bool points_at(const platform::ProxyBackend& backend, const nlohmann::json& snapshot,
               const platform::ProxyAddress& address);

// The setting the client writes to point the desktop at `address`.
platform::ProxySetting client_setting(const platform::ProxyAddress& address);

// What the user would have on `backend` now, from what it held before the client wrote (`original`; null: not
// known), what the client wrote (`written`; after a refused restore, a key it did put back, the switch too, holds
// what it put there; the value that turns the client's proxy on comes from `client`) and what it holds
// (`current`). Per key: a value still as the client wrote it goes back to the original; one the user set since
// stays. A host and its port are one value; an exception list keeps the original's entries with the user's own
// additions and removals; the switch stays on where the user set a proxy of their own while the client's was on.
// Nothing in the result points at `client`. A back end that names no keys gets `original` back whole.
nlohmann::json users_setting(const platform::ProxyBackend& backend, const nlohmann::json& original,
                             const nlohmann::json& written, const nlohmann::json& current,
                             const std::optional<platform::ProxyAddress>& client);

}  // namespace tv::system
