#include "core/core_record.h"

#include <unistd.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "app/logging.h"
#include "service/pipe_client.h"
#include "state/app_data.h"

namespace tv::core {

namespace {

constexpr const char* kTarget = "tessavorn::core::record";
// How long a stop waits for the left core to be gone, so the next core finds its ports free.
constexpr std::chrono::milliseconds kStopGrace{2000};

nlohmann::json identity_json(const platform::ProcessIdentity& identity) {
  return {{"start_time", identity.start_time}, {"exe", identity.exe}};
}

platform::ProcessIdentity identity_from(const nlohmann::json& value) {
  return {value.at("start_time").get<std::uint64_t>(), value.at("exe").get<std::string>()};
}

// This client process as it will look to a later one.
std::optional<platform::ProcessIdentity> own_identity() {
  static const auto identity = platform::process_identity(::getpid());
  return identity;
}

// A core the helper service still runs for a client that has ended: TUN and its routes would outlive the client.
LeftCore stop_left_service_core(const CoreProcessRecord& record, bool client_runs) {
  auto status = service::query_status();
  const bool same = status && *status == "Running|" + std::to_string(record.pid);
  if (!same) {
    forget_core_process(record.pid);
    return LeftCore::None;
  }
  if (client_runs) {
    TV_LOG_WARN(kTarget, "The service's core (PID: " + std::to_string(record.pid) +
                             ") belongs to a client that still runs (PID: " + std::to_string(record.client_pid) + ")");
    return LeftCore::InUse;
  }
  if (auto stopped = service::stop_core_via_service(); !stopped) {
    TV_LOG_WARN(kTarget, "Failed to stop the service's core left running (PID: " + std::to_string(record.pid) +
                             "): " + stopped.error());
    return LeftCore::None;
  }
  // The service ends its core at once; its ports are free once it reports so.
  const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  while (std::chrono::steady_clock::now() < deadline) {
    auto now = service::query_status();
    if (!now || now->starts_with("Stopped")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  forget_core_process(record.pid);
  TV_LOG_WARN(kTarget, "Stopped the service's core left running by an earlier client (PID: " +
                           std::to_string(record.pid) + ")");
  return LeftCore::Stopped;
}

}  // namespace

std::string write_core_record(const CoreProcessRecord& record) {
  nlohmann::ordered_json out;
  out["pid"] = record.pid;
  out["core"] = identity_json(record.core);
  out["client_pid"] = record.client_pid;
  out["client"] = identity_json(record.client);
  if (record.service) out["service"] = true;
  return out.dump();
}

std::optional<CoreProcessRecord> read_core_record(const std::string& text) {
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  try {
    CoreProcessRecord record;
    record.pid = doc.at("pid").get<pid_t>();
    record.core = identity_from(doc.at("core"));
    record.client_pid = doc.at("client_pid").get<pid_t>();
    record.client = identity_from(doc.at("client"));
    record.service = doc.value("service", false);
    return record;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

void record_core_process(pid_t pid, bool service) {
  // The service's core runs as another user: its identity cannot be read, and the service vouches for it.
  auto core = service ? std::optional(platform::ProcessIdentity{}) : platform::process_identity(pid);
  auto client = own_identity();
  if (!core || !client || pid <= 0) {
    TV_LOG_WARN(kTarget, "Cannot record the core process (PID: " + std::to_string(pid) + ")");
    return;
  }
  const std::string text = write_core_record({pid, *core, ::getpid(), *client, service});
  if (auto saved = state::app_data_set(kCoreProcessKey, text); !saved) {
    TV_LOG_WARN(kTarget, "Cannot record the core process: " + saved.error().display());
  }
}

void forget_core_process(pid_t pid) {
  auto text = state::app_data_get(kCoreProcessKey);
  if (!text) return;
  auto record = read_core_record(*text);
  if (record && record->pid != pid) return;
  auto saved = state::app_data_store().update([](state::EncryptedAppData& data) {
    data.state.metadata.erase(kCoreProcessKey);
    data.state.updated_at = state::now_utc();
  });
  if (!saved) TV_LOG_WARN(kTarget, "Cannot drop the core process record: " + saved.error().display());
}

LeftCore stop_left_core() {
  auto text = state::app_data_get(kCoreProcessKey);
  if (!text) return LeftCore::None;
  auto record = read_core_record(*text);
  if (!record) {
    forget_core_process(-1);
    return LeftCore::None;
  }
  const bool ours = record->client_pid == ::getpid() && own_identity() == record->client;
  const bool client_runs = !ours && platform::process_identity(record->client_pid) == record->client;
  if (record->service) return stop_left_service_core(*record, client_runs);
  if (client_runs && platform::process_identity(record->pid) == record->core) {
    TV_LOG_WARN(kTarget, "The recorded core (PID: " + std::to_string(record->pid) +
                             ") belongs to a client that still runs (PID: " + std::to_string(record->client_pid) + ")");
    return LeftCore::InUse;
  }
  auto killed = platform::kill_if_same(record->pid, record->core, kStopGrace);
  if (!killed) {
    TV_LOG_WARN(kTarget, "Failed to stop the core left running (PID: " + std::to_string(record->pid) +
                             "): " + killed.error());
    return LeftCore::None;
  }
  forget_core_process(record->pid);
  if (!*killed) return LeftCore::None;
  TV_LOG_WARN(kTarget, "Stopped a core left running by an earlier client (PID: " + std::to_string(record->pid) + ")");
  return LeftCore::Stopped;
}

}  // namespace tv::core
