// The desktop proxy's system-modification records: per back end and per key, what the user had before the
// client pointed it at the core and what the client wrote, stored before the back end is written; and putting
// back (at disconnect, at exit, and at the next start after a crash) the keys that still hold the client's values.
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

// One back end's keys, asked once more where the first read fails: a settings tool that fails once (a busy
// settings daemon) must not make a road put the back end back whole and lose what the user changed.
std::optional<nlohmann::json> read_proxy_backend(platform::ProxyBackend& backend);

// The system-proxy record not yet restored (the latest), if any.
std::optional<state::ModificationRecord> open_proxy_record();

// The description of a record that points the desktop at `address` ("System proxy set to <address>"); the
// restore reads the client's address back from it.
std::string proxy_record_description(const std::string& address);

// Stores, before any back end is written, what the back ends hold (`before`) and what writing the enabled
// `setting` is to leave on each. With a record already open, a back end's original takes in, key by key, what
// the user changed since the client last wrote it (never the client's own values, nor a loopback port where
// nothing listens any more). Fails when the record cannot be stored: nothing may be written then.
Result<void, platform::ProxyError> begin_proxy_change(const ProxyBackendList& backends, const nlohmann::json& before,
                                                      const platform::ProxySetting& setting);
// Stores what the back ends hold after the client wrote them ({"<back end name>": its read()}).
void note_proxy_written(const nlohmann::json& after);

enum class RestoreOutcome {
  NoRecord,  // the client never recorded a change: nothing was touched
  Restored,  // the last change was already put back: nothing was touched
  Settled,   // every back end still pointing at the client went back (the record is closed once all were seen)
};

// Puts back every back end of the open record, key by key (users_setting): what still holds the client's values
// goes back to the recorded original (an original that points at a loopback port where nothing listens any more,
// or at the client itself, is replaced by the last recorded original that does not, else direct), and what the
// user changed meanwhile stays. One that cannot be read now is put back to its original (or direct) whole. The
// record is closed once every back end it names was seen and put back; a failed write keeps it open and fails
// with the back end's error. An open record then names only what the client may still hold: a back end put back
// leaves it, and one put back part of the way keeps the target as the user's, its keys that hold it as written.
Result<RestoreOutcome, platform::ProxyError> restore_recorded_proxy(const ProxyBackendList& backends);

// The address the latest system-proxy record (open or not) pointed the desktop at.
std::optional<platform::ProxyAddress> last_recorded_address();

// At start-up: stops a core that an earlier client left running, then, unless a core of a client that still
// runs is recorded, restores a system proxy that an earlier run set and did not put back. Logs what it did.
void recover_system_proxy_at_start(const ProxyBackends& backends);

}  // namespace tv::system
