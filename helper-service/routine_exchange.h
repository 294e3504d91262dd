// The helper service's routine exchanges, the same on every platform: which requests are routine, and how their
// exchanges are counted per user into bursts and written as one line per burst, so days of the client's status
// watch or a flood of empty connections leave the log's other lines in place. The servers say who the caller is
// and what happened; the lines and the bursts are decided here.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "request_text.h"

namespace tv::service {

// STATUS: the client asks it every second while TUN is on.
inline bool is_routine_command(std::string_view command) { return command == "STATUS"; }

// Whether a request's raw bytes are routine, read as the protocol reads them.
inline bool is_routine_request(std::string_view request) {
  return is_routine_command(split_fields(trim_white_space(decode_request_text(request))).front());
}

// The exchanges counted instead of logged one by one.
enum class Routine {
  Refused,    // no room for the connection
  NoRequest,  // closed (or broken) before a whole request came
  TimedOut,   // sent no request in time
  Status,     // the client's status watch
};

// The IPC lines of one server loop, its routine exchanges counted. A burst is one user's exchanges of one kind in
// a row. It ends once that user has gone its quiet span without another, after the longest span, when the status
// reply changes, before a line about that user's connection and before a line of the loop's own; so a flood of any
// length, or days of the status watch, write a few lines an hour at most, each in its place among the others.
class ExchangeLog {
 public:
  using Clock = std::chrono::steady_clock;
  using Writer = std::function<void(std::string_view line)>;

  static constexpr Clock::duration kQuiet = std::chrono::seconds(1);
  static constexpr Clock::duration kStatusQuiet = std::chrono::seconds(10);  // the watch asks every second
  static constexpr Clock::duration kLongest = std::chrono::minutes(10);

  // `write` appends one line to the log; the server drops a connection that sends nothing after `io_timeout`.
  ExchangeLog(Writer write, Clock::duration io_timeout) : write_(std::move(write)), io_timeout_(io_timeout) {}

  // One exchange of `kind` from `who` (the caller as the lines name it: "uid 1000", a SID); `reply` is what a
  // status exchange was answered.
  void count(const std::string& who, Routine kind, std::string reply = {}, Clock::time_point now = Clock::now()) {
    const Key key{who, kind};
    auto it = bursts_.find(key);
    if (it != bursts_.end() && it->second.reply != reply) {
      write_(line_of(it->first, it->second));
      bursts_.erase(it);
      it = bursts_.end();
    }
    if (it == bursts_.end()) {
      const Clock::duration quiet = kind == Routine::Status ? kStatusQuiet
                                    : kind == Routine::TimedOut ? io_timeout_ + kQuiet
                                                                : kQuiet;
      it = bursts_.emplace(key, Burst{0, now, now, quiet, std::move(reply)}).first;
    }
    ++it->second.count;
    it->second.last = now;
  }

  // A line of the loop's own: every burst so far comes first, so the log keeps the order of events.
  void line(std::string_view message) {
    end_where([](const Key&, const Burst&) { return true; });
    write_(message);
  }
  // A line about one user's connection: that user's bursts come first; another user's go on counting.
  void line_for(const std::string& who, std::string_view message) {
    end_where([&who](const Key& key, const Burst&) { return key.first == who; });
    write_(message);
  }

  // Writes the bursts that have ended by `now`.
  void end_due(Clock::time_point now = Clock::now()) {
    end_where([now](const Key&, const Burst& burst) { return burst.ends() <= now; });
  }
  void end_all() {
    end_where([](const Key&, const Burst&) { return true; });
  }

  // When the first burst still counting ends; none while nothing is counted.
  std::optional<Clock::time_point> next_end() const {
    std::optional<Clock::time_point> first;
    for (const auto& [key, burst] : bursts_) first = first ? std::min(*first, burst.ends()) : burst.ends();
    return first;
  }

 private:
  using Key = std::pair<std::string, Routine>;
  struct Burst {
    long long count = 0;
    Clock::time_point first;
    Clock::time_point last;
    Clock::duration quiet{};
    std::string reply;  // Status: the reply every exchange of the burst got

    Clock::time_point ends() const { return std::min(last + quiet, first + kLongest); }
  };

  static std::string line_of(const Key& key, const Burst& burst) {
    const std::string& who = key.first;
    const std::string count = std::to_string(burst.count);
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(burst.last - burst.first).count();
    const std::string span = std::to_string(std::max<long long>(seconds, 1)) + " s";
    switch (key.second) {
      case Routine::Refused: return "No room for another connection from " + who + ": " + count + " refused in " + span;
      case Routine::NoRequest: return "Connections from " + who + " closed before a whole request: " + count + " in " + span;
      case Routine::TimedOut: return "Connections from " + who + " sent no request in time: " + count + " in " + span;
      case Routine::Status:
        return "STATUS from " + who + " answered " + count + " times in " + span + ": " + escape_control(burst.reply);
    }
    return {};
  }

  // Ends the bursts `chosen` picks, one line each in the order they began.
  template <class Pick>
  void end_where(const Pick& chosen) {
    std::vector<std::pair<Key, Burst>> ended;
    std::erase_if(bursts_, [&](const auto& entry) {
      if (!chosen(entry.first, entry.second)) return false;
      ended.emplace_back(entry.first, entry.second);
      return true;
    });
    std::stable_sort(ended.begin(), ended.end(),
                     [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
    for (const auto& [key, burst] : ended) write_(line_of(key, burst));
  }

  Writer write_;
  Clock::duration io_timeout_;
  std::map<Key, Burst> bursts_;
};

}  // namespace tv::service
