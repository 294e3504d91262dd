// The command dispatcher: maps a front-end command name to its handler and runs the handler on the
// command worker pool; every call is answered exactly once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "utils/json_value.h"
#include "utils/result.h"

namespace tv::app {

struct AppState;

// A reply keeps its members in the order the handler wrote them (records have a fixed key order).
using ReplyJson = nlohmann::ordered_json;
// A handler's answer: its value as JSON (null for "nothing"), or its failure text.
using Reply = Result<ReplyJson, std::string>;

// Thrown by Args when an argument cannot be read; carries the whole "invalid args ..." text.
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The arguments of one call, read by their camelCase keys.
class Args {
 public:
  Args(std::string_view command, const Json& object);

  // A required argument; a missing key, null, a wrong type or an out-of-range number throws ArgError.
  template <class T>
  T required(std::string_view key) const;
  // An optional argument: absent or null reads as nullopt.
  template <class T>
  std::optional<T> optional(std::string_view key) const;

  const Json* find(std::string_view key) const;
  const Json& raw() const { return object_; }
  std::string_view command() const { return command_; }

  // "invalid args `key` for command `cmd`: reason"
  [[noreturn]] void throw_error(std::string_view key, std::string_view reason) const;

 private:
  // "... : command <cmd> missing required key <key>"
  [[noreturn]] void throw_missing(std::string_view key) const;
  template <class T>
  T read(std::string_view key, const Json& value) const;

  std::string command_;
  const Json& object_;
};

// What a handler receives.
struct Call {
  const Args& args;
  AppState& state;
  std::shared_ptr<AppHandle> app;  // the handle of the calling window; never null
};

using Handler = std::function<Reply(Call&)>;
using ReplyFn = std::function<void(Reply)>;
// Queues a task on the dispatcher's worker pool (handed to plugins for their command tasks).
using Spawn = std::function<void(std::function<void()>)>;

// A platform plugin: commands in its own namespace, called as "plugin:<name>|<command>".
struct Plugin {
  std::string name;
  // Run once, when the plugin is added.
  std::function<void()> setup;
  // Takes one invocation; false when the plugin does not know the command (the dispatcher then answers
  // "Command <command> not found"). A handled invocation is answered once through `resolve`.
  std::function<bool(std::string_view command, Json args, ReplyFn resolve, const Spawn& spawn)> invoke;
};

class Dispatcher {
 public:
  explicit Dispatcher(AppState& state);
  ~Dispatcher();

  // Registration, before the first call. A name registered twice is a programming error (aborts).
  void add(std::string name, Handler handler);
  // A command answered on the calling thread, for a handler that only reads memory and never blocks: a call from
  // the page then takes no trip to a worker thread and back to the window's loop.
  void add_on_caller(std::string name, Handler handler);
  bool has(std::string_view name) const;
  std::vector<std::string> names() const;

  // Adds a plugin and runs its setup hook. A plugin name added twice is a programming error (aborts).
  void add_plugin(Plugin plugin);
  // Whether `name` is "plugin:<name>|..." of an added plugin.
  bool routes_to_plugin(std::string_view name) const;
  // The page sends camelCase plugin command names ("startVpn") while plugins match snake_case
  // ("start_vpn"): a name without an underscore that starts in lower case is turned into snake_case;
  // every other name is kept as it is.
  static std::string plugin_command_name(std::string_view name);

  // Takes one call. Plugin calls go to their plugin (an unknown command of an added plugin is answered
  // with "Command <command> not found" through `reply`). Returns false for an unknown name (the caller answers "Command <name> not found"
  // through not_found_text). get_version and get_event_names are answered on the calling thread;
  // every other handler runs on the worker pool and answers through `reply` from there.
  bool dispatch(std::string_view name, Json args, std::shared_ptr<AppHandle> app, ReplyFn reply);

  // Runs a call to its end on the calling thread (tests and the driver program use it).
  Reply call_sync(std::string_view name, Json args, std::shared_ptr<AppHandle> app);

  // Waits until no handler is running (exit path, tests).
  void drain();

  static std::string not_found_text(std::string_view name);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

template <class T>
T Args::read(std::string_view key, const Json& value) const {
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else {
    auto result = tv::json::read_as<T>(value);
    if (!result.ok()) throw_error(key, result.error());
    return std::move(result).value();
  }
}

template <class T>
T Args::required(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) throw_missing(key);
  return read<T>(key, *value);
}

template <class T>
std::optional<T> Args::optional(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  return read<T>(key, *value);
}

}  // namespace tv::app
