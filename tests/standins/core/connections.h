// Connections the stand-in core carries (and scripted ones it only reports), with the byte totals
// that GET /connections shows.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace standin {

struct LiveConnection {
  std::string id;
  nlohmann::json metadata;
  std::string start;
  std::vector<std::string> chains;
  std::string rule, rule_payload;
  int client_fd = -1, target_fd = -1;
  std::atomic<uint64_t> upload{0}, download{0};
};

class ConnectionTable {
 public:
  std::shared_ptr<LiveConnection> open(nlohmann::json metadata, std::vector<std::string> chains, std::string rule,
                                       std::string rule_payload, int client_fd, int target_fd);
  // Called by the relay when a connection has ended; its bytes stay in the totals.
  void finished(const std::string& id);
  // Replaces the scripted (fake) connections; each entry is a connection object, missing fields filled in.
  void set_scripted(const nlohmann::json& entries);
  bool close(const std::string& id);
  void close_all();
  nlohmann::json snapshot() const;
  // Scripted steady traffic: the totals grow by these bytes per second from now on.
  void set_rate(uint64_t up_per_second, uint64_t down_per_second);
  // > 0: the steady traffic and the scripted connections' rates swing around their mean over this many seconds
  // (between a tenth and about twice of it), so a traffic graph has something to show.
  void set_wave(long long period_seconds);

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<LiveConnection>> live_;
  std::vector<nlohmann::json> scripted_;
  uint64_t closed_upload_ = 0, closed_download_ = 0;
  uint64_t rate_up_ = 0, rate_down_ = 0;
  std::chrono::steady_clock::time_point rate_since_{};
  double wave_period_s_ = 0;
};

// The seconds' worth of mean-rate traffic that has flowed `seconds` after a start: `seconds` itself for an even
// flow, else the integral of the swinging rate (it never runs backwards).
double flowed_seconds(double seconds, double wave_period_s);

std::string new_connection_id();

}  // namespace standin
