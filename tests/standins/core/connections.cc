/*
 * Keeps the connection list and byte totals that a client polls, mixing relayed connections with
 * scripted ones whose counters are computed from elapsed time. A live connection enters through
 * open(), has its sockets shut by close(), and leaves when finished() moves its bytes to the
 * closed totals. A scripted one has no sockets, so closing it settles its bytes and removes it at
 * once. snapshot() sums closed, scripted, live and steady traffic under the mutex that guards the
 * table, and flowed_seconds() turns time into traffic for both scripted sources.
 */
#include "connections.h"

#include "model.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <cstdio>
#include <fstream>
#include <random>

namespace standin {
namespace {

using nlohmann::json;

void shut(int fd) {
  // Shuts both directions without closing, so a thread blocked on the socket wakes and the
  // descriptor number is not reused under its owner. A negative number means no socket.
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

json connection_json(const LiveConnection& c) {
  return {{"id", c.id},
          {"metadata", c.metadata},
          {"upload", c.upload.load()},
          {"download", c.download.load()},
          {"start", c.start},
          {"chains", c.chains},
          {"rule", c.rule},
          {"rulePayload", c.rule_payload}};
}

int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A scripted connection as listed now: `x-test-rate` ({"upload": B/s, "download": B/s}) grows its counters with
// the time since it was scripted, so a client sees live rates; the test keys are not listed.
json current_scripted(const json& s, double wave_period_s) {
  // Works on a copy: the growth is computed afresh from the stored start each time, so reading
  // twice does not add it twice.
  json c = s;
  if (auto rate = c.find("x-test-rate"); rate != c.end() && rate->is_object()) {
    // With an even flow, 500 bytes scripted 2.5 s ago at 1000 B/s now read 500 + 2500 = 3000.
    const double seconds = flowed_seconds(
        static_cast<double>(steady_ms() - c.value("x-test-since-ms", int64_t{0})) / 1000.0, wave_period_s);
    for (const char* key : {"upload", "download"}) {
      // A direction without a numeric rate keeps its scripted value.
      if (rate->contains(key) && (*rate)[key].is_number()) {
        c[key] = c[key].get<uint64_t>() + static_cast<uint64_t>((*rate)[key].get<double>() * seconds);
      }
    }
  }
  c.erase("x-test-rate");
  c.erase("x-test-since-ms");
  return c;
}

json filled_scripted(const json& entry) {
  json metadata{{"network", "tcp"},       {"type", "HTTP"},        {"sourceIP", "127.0.0.1"},
                {"destinationIP", "127.0.0.1"}, {"sourcePort", "50000"}, {"destinationPort", "80"},
                {"host", ""},             {"dnsMode", "normal"},   {"processPath", ""},
                {"process", ""},          {"specialProxy", ""}};
  json c{{"id", new_connection_id()}, {"upload", 0},       {"download", 0},   {"start", now_rfc3339()},
         {"chains", json::array({"DIRECT"})}, {"rule", "Match"}, {"rulePayload", ""}};
  if (entry.is_object()) {
    for (const auto& [k, v] : entry.items()) {
      if (k == "metadata" && v.is_object()) {
        // Metadata is merged key by key, so an entry that gives only a host keeps the other
        // defaults; any other field replaces its default whole.
        metadata.update(v);
      } else {
        c[k] = v;
      }
    }
  }
  // Set after the loop, so neither a metadata value that is no object nor a start time in the
  // entry can win.
  c["metadata"] = metadata;
  c["x-test-since-ms"] = steady_ms();
  return c;
}

uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0, resident = 0;
  // The second number is the resident size in pages. If the file can't be read, both stay 0.
  statm >> pages >> resident;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

std::string new_connection_id() {
  // One generator serves all threads, so drawing from it needs a lock.
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard lock(mu);
  uint64_t a = rng(), b = rng();
  char out[40];
  // Writes a random UUID: the fixed 4 is the version, and 0x8000 over 14 random bits makes the
  // fourth group start with 8, 9, a or b. The 36 characters and the end mark fit the buffer.
  std::snprintf(out, sizeof out, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>(a >> 16 & 0xFFFF), static_cast<unsigned>(a & 0xFFF),
                static_cast<unsigned>(0x8000 | (b >> 48 & 0x3FFF)),
                static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
  return out;
}

std::shared_ptr<LiveConnection> ConnectionTable::open(json metadata, std::vector<std::string> chains, std::string rule,
                                                      std::string rule_payload, int client_fd, int target_fd) {
  auto c = std::make_shared<LiveConnection>();
  c->id = new_connection_id();
  c->metadata = std::move(metadata);
  c->start = now_rfc3339();
  c->chains = std::move(chains);
  c->rule = std::move(rule);
  c->rule_payload = std::move(rule_payload);
  c->client_fd = client_fd;
  c->target_fd = target_fd;
  std::lock_guard lock(mu_);
  live_[c->id] = c;
  return c;
}

void ConnectionTable::finished(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = live_.find(id);
  // An unknown id is ignored, so a second call can't count the bytes twice.
  if (it == live_.end()) return;
  closed_upload_ += it->second->upload;
  closed_download_ += it->second->download;
  live_.erase(it);
}

void ConnectionTable::set_scripted(const json& entries) {
  std::vector<json> list;
  // The entries are completed before the lock is taken, then swapped in as one list. Replaced
  // entries leave no bytes in the totals, unlike closed ones.
  for (const json& e : entries) list.push_back(filled_scripted(e));
  std::lock_guard lock(mu_);
  scripted_ = std::move(list);
}

bool ConnectionTable::close(const std::string& id) {
  std::lock_guard lock(mu_);
  if (auto it = live_.find(id); it != live_.end()) {
    // The entry stays in the table: finished() removes it and adds its bytes, and doing so here as
    // well would count them twice.
    shut(it->second->client_fd);
    shut(it->second->target_fd);
    return true;
  }
  for (auto it = scripted_.begin(); it != scripted_.end(); ++it) {
    if ((*it)["id"] == id) {
      // The grown counters are taken before the erase, so the totals don't drop when the entry
      // goes.
      const json now = current_scripted(*it, wave_period_s_);
      closed_upload_ += now["upload"].get<uint64_t>();
      closed_download_ += now["download"].get<uint64_t>();
      scripted_.erase(it);
      return true;
    }
  }
  return false;
}

void ConnectionTable::close_all() {
  std::lock_guard lock(mu_);
  // As in close(), live entries stay until finished(), while the scripted ones are settled and
  // cleared here.
  for (auto& [id, c] : live_) {
    shut(c->client_fd);
    shut(c->target_fd);
  }
  for (const json& s : scripted_) {
    const json now = current_scripted(s, wave_period_s_);
    closed_upload_ += now["upload"].get<uint64_t>();
    closed_download_ += now["download"].get<uint64_t>();
  }
  scripted_.clear();
}

json ConnectionTable::snapshot() const {
  std::lock_guard lock(mu_);
  // Sums into copies, since a snapshot must not change the closed totals.
  uint64_t up = closed_upload_, down = closed_download_;
  json list = json::array();
  for (const json& entry : scripted_) {
    json s = current_scripted(entry, wave_period_s_);
    up += s["upload"].get<uint64_t>();
    down += s["download"].get<uint64_t>();
    list.push_back(std::move(s));
  }
  for (const auto& [id, c] : live_) {
    up += c->upload;
    down += c->download;
    list.push_back(connection_json(*c));
  }
  if (rate_up_ != 0 || rate_down_ != 0) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - rate_since_)
                        .count();
    // Whole milliseconds, so both totals come from one span and keep the ratio of their rates exactly.
    const auto flowed_ms = static_cast<uint64_t>(flowed_seconds(static_cast<double>(ms) / 1000.0, wave_period_s_) * 1000.0);
    // Multiplying before dividing keeps parts of a second: 3 B/s over 1500 ms gives 4 bytes, where
    // whole seconds would give 3.
    up += rate_up_ * flowed_ms / 1000;
    down += rate_down_ * flowed_ms / 1000;
  }
  // No connections at all reads as null, not as an empty list.
  return {{"downloadTotal", down},
          {"uploadTotal", up},
          {"connections", list.empty() ? json(nullptr) : list},
          {"memory", resident_bytes()}};
}

void ConnectionTable::set_rate(uint64_t up_per_second, uint64_t down_per_second) {
  std::lock_guard lock(mu_);
  rate_up_ = up_per_second;
  rate_down_ = down_per_second;
  // Also the start of the swing, so its phase begins anew with each rate.
  rate_since_ = std::chrono::steady_clock::now();
}

void ConnectionTable::set_wave(long long period_seconds) {
  std::lock_guard lock(mu_);
  // Zero and negative periods both become 0, which flowed_seconds() takes as an even flow.
  wave_period_s_ = period_seconds > 0 ? static_cast<double>(period_seconds) : 0;
}

double flowed_seconds(double seconds, double wave_period_s) {
  // Also keeps the period from being a zero divisor below.
  if (wave_period_s <= 0) return seconds;
  // Two swings of different lengths, so the shape does not repeat at a glance: the rate is
  // 1 + 0.6 sin(w t) + 0.3 sin(2.7 w t + 1.3) times the mean, never below 0.1; this is its integral.
  const double w = 2 * std::numbers::pi / wave_period_s;
  // The constants 1 and cos(1.3) make the result 0 at the start. Half way through a 60 s period it
  // is about 30 + 11.5 + 1.3 = 42.7 seconds' worth.
  return seconds + 0.6 / w * (1 - std::cos(w * seconds)) +
         0.3 / (2.7 * w) * (std::cos(1.3) - std::cos(2.7 * w * seconds + 1.3));
}

}  // namespace standin
