// The desktop proxy's system-modification records: what each proxy back end held before the client pointed
// it at the core, and putting that back (at disconnect, at exit, and at the next start after a crash) only
// where the back end still holds what the client set.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/errors.h"
#include "platform/system_proxy.h"
#include "state/state_file.h"
#include "utils/result.h"

namespace tv::system {

using ProxyBackendList = std::vector<std::unique_ptr<platform::ProxyBackend>>;
// Gives the back ends to work on; one call per command.
using ProxyBackends = std::function<ProxyBackendList()>;

// Held across each read, write and record sequence (enable, disable, exit, start-up), so two of them never
// interleave their records.
std::unique_lock<std::mutex> lock_proxy_changes();

// {"<back end name>": its read() or null}, for every back end in the list.
nlohmann::json read_proxy_backends(const ProxyBackendList& backends);

// The system-proxy record not yet restored (the latest), if any.
std::optional<state::ModificationRecord> open_proxy_record();

// Stores that the back ends went from `before` to `after`. An open record whose set value a back end still
// holds keeps that back end's original value, so setting twice never records the client's own proxy as the
// value to go back to.
void record_proxy_change(const nlohmann::json& before, const nlohmann::json& after, const std::string& description);

enum class RestoreOutcome {
  NoRecord,  // the client never recorded a change: nothing was touched
  Restored,  // the last change was already put back: nothing was touched
  Settled,   // every back end still on the client's setting went back (the record is closed once all were seen)
};

// Puts every back end that still holds what the open record set back to its recorded original (a back end
// that could not be read is switched to direct, as disabling does), leaves the others alone, and closes
// the record. A failed write keeps the record open and fails with the back end's text.
Result<RestoreOutcome> restore_recorded_proxy(const ProxyBackendList& backends);

// At start-up: stops a core that an earlier client left running, then, unless a core of a client that still
// runs is recorded, restores a system proxy that an earlier run set and did not put back. Logs what it did.
void recover_system_proxy_at_start(const ProxyBackends& backends);

}  // namespace tv::system
