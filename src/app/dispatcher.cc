/*
 * Routes a command name to whatever answers it and hands the outcome back as a Reply. A name is
 * tried as a plugin call first, then as one of the two built-in answers, then in the handler
 * table, whose handlers run on the worker pool unless they were registered for the calling thread.
 * Registration fills these tables without a lock, and queued tasks keep pointers into them, so it
 * must be finished before calls arrive. dispatch delivers through a callback, while call_sync
 * follows the same order and returns the answer itself.
 */
#include "app/dispatcher.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <set>

#include "app/app_context.h"
#include "app/event_names.h"
#include "utils/worker_pool.h"

namespace tv::app {

namespace {

constexpr std::string_view kGetVersion = "get_version";
constexpr std::string_view kGetEventNames = "get_event_names";
constexpr std::string_view kPluginPrefix = "plugin:";
constexpr const char* kShuttingDown = "The application is shutting down";

// "plugin:<plugin>|<command>" split in two; nullopt for any other name.
std::optional<std::pair<std::string_view, std::string_view>> split_plugin_call(std::string_view name) {
  if (!name.starts_with(kPluginPrefix)) return std::nullopt;
  const auto rest = name.substr(kPluginPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return std::pair{rest.substr(0, bar), rest.substr(bar + 1)};
}

// The two commands answered where the call arrives, without a task.
std::optional<Json> inline_answer(std::string_view name) {
  if (name == kGetVersion) return Json(kAppVersion);
  if (name == kGetEventNames) return event_names();
  return std::nullopt;
}

// An exception derived from std::exception becomes a failed Reply, so a throwing handler still
// answers its call and the exception does not escape from a pool task. Args refers to `args`
// without copying it, so a handler must not keep the Call's arguments after it returns.
Reply run_handler(const Handler& handler, std::string_view name, const Json& args, AppState& state,
                  std::shared_ptr<AppHandle> app) {
  try {
    Args reader(name, args);
    Call call{reader, state, std::move(app)};
    return handler(call);
  } catch (const ArgError& e) {
    return fail(std::string(e.what()));
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
}

}  // namespace

Args::Args(std::string_view command, const Json& object) : command_(command), object_(object) {}

const Json* Args::find(std::string_view key) const {
  // Arguments that are not an object, such as null or an array, count as having no keys: required
  // then reports the key as missing and optional gives nullopt.
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

void Args::throw_error(std::string_view key, std::string_view reason) const {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command_).append("`: ").append(reason);
  throw ArgError(text);
}

// For key "id" of command "open" the text is "invalid args `id` for command `open`: command open
// missing required key id".
void Args::throw_missing(std::string_view key) const {
  std::string reason = "command ";
  reason.append(command_).append(" missing required key ").append(key);
  throw_error(key, reason);
}

struct Dispatcher::Impl {
  explicit Impl(AppState& s) : state(s) {}
  AppState& state;
  // std::less<> lets a string_view be looked up without building a std::string first.
  std::map<std::string, Handler, std::less<>> table;
  std::set<std::string, std::less<>> on_caller;
  std::map<std::string, Plugin, std::less<>> plugins;

  const Plugin* plugin_for(std::string_view name) const {
    const auto call = split_plugin_call(name);
    if (!call) return nullptr;
    const auto it = plugins.find(call->first);
    return it == plugins.end() ? nullptr : &it->second;
  }
  WorkerPool pool;
};

Dispatcher::Dispatcher(AppState& state) : impl_(std::make_unique<Impl>(state)) {}

// Stops the pool while the table and state reference still exist, because its tasks use both
// through impl_.
Dispatcher::~Dispatcher() { impl_->pool.shutdown(); }

void Dispatcher::add(std::string name, Handler handler) {
  // The built-in names are refused too, since dispatch answers them before it looks in the table.
  // The name is copied into the table so that the message below can still print it.
  if (inline_answer(name) || !impl_->table.emplace(name, std::move(handler)).second) {
    std::fprintf(stderr, "command registered twice: %s\n", name.c_str());
    std::abort();
  }
}

void Dispatcher::add_on_caller(std::string name, Handler handler) {
  // Must come before add, which moves the name away.
  impl_->on_caller.insert(name);
  add(std::move(name), std::move(handler));
}

bool Dispatcher::has(std::string_view name) const {
  return inline_answer(name).has_value() || impl_->table.find(name) != impl_->table.end();
}

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out{std::string(kGetEventNames), std::string(kGetVersion)};
  for (const auto& entry : impl_->table) out.push_back(entry.first);
  return out;
}

void Dispatcher::add_plugin(Plugin plugin) {
  // Copied out first, because the plugin is moved into the map while its name is still needed as
  // the key and for the message.
  const std::string name = plugin.name;
  auto [it, added] = impl_->plugins.emplace(name, std::move(plugin));
  if (!added) {
    std::fprintf(stderr, "plugin added twice: %s\n", name.c_str());
    std::abort();
  }
  if (it->second.setup) it->second.setup();
}

bool Dispatcher::routes_to_plugin(std::string_view name) const { return impl_->plugin_for(name) != nullptr; }

std::string Dispatcher::plugin_command_name(std::string_view name) {
  if (name.empty() || name.find('_') != std::string_view::npos || !(name[0] >= 'a' && name[0] <= 'z')) {
    return std::string(name);
  }
  std::string out;
  for (char c : name) {
    // Each capital gets its own underscore: "startVpn" becomes "start_vpn", and "getURL" becomes
    // "get_u_r_l".
    if (c >= 'A' && c <= 'Z') {
      out.push_back('_');
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool Dispatcher::dispatch(std::string_view name, Json args, std::shared_ptr<AppHandle> app, ReplyFn reply) {
  if (const Plugin* plugin = impl_->plugin_for(name)) {
    const auto command = split_plugin_call(name)->second;
    // Keeps its own copy of `reply`, so a task the pool refuses is still answered. The refused
    // task does not run, so the plugin must leave that answer to this function.
    const Spawn spawn = [this, reply](std::function<void()> task) {
      if (!impl_->pool.submit(std::move(task))) reply(fail(std::string(kShuttingDown)));
    };
    if (!plugin->invoke(plugin_command_name(command), std::move(args), reply, spawn)) {
      // Names the command as the page sent it, before the snake_case conversion.
      reply(fail(not_found_text(command)));
    }
    return true;
  }
  if (auto answer = inline_answer(name)) {
    reply(std::move(*answer));
    return true;
  }
  auto it = impl_->table.find(name);
  if (it == impl_->table.end()) return false;
  const Handler* handler = &it->second;  // the table is fixed once calls arrive
  if (impl_->on_caller.contains(name)) {
    reply(run_handler(*handler, name, args, impl_->state, std::move(app)));
    return true;
  }
  // The task owns copies of what it needs, because the string_view may be gone by the time it
  // runs. `reply` is copied rather than moved, since the refusal below still needs it.
  auto task = [this, handler, name = std::string(name), args = std::move(args), app = std::move(app),
               reply]() mutable { reply(run_handler(*handler, name, args, impl_->state, std::move(app))); };
  if (!impl_->pool.submit(std::move(task))) reply(fail(std::string(kShuttingDown)));
  return true;
}

Reply Dispatcher::call_sync(std::string_view name, Json args, std::shared_ptr<AppHandle> app) {
  if (routes_to_plugin(name)) {
    // Plugins answer from their own task: wait for it.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto answer = promise->get_future();
    // The promise is shared because a std::function must be copyable and a promise is not. The
    // wait below ends only when the plugin answers, so do not call this from a pool thread that
    // the plugin's task may need.
    dispatch(name, std::move(args), std::move(app), [promise](Reply r) { promise->set_value(std::move(r)); });
    return answer.get();
  }
  if (auto answer = inline_answer(name)) return std::move(*answer);
  auto it = impl_->table.find(name);
  if (it == impl_->table.end()) return fail(not_found_text(name));
  return run_handler(it->second, name, args, impl_->state, std::move(app));
}

void Dispatcher::drain() { impl_->pool.drain(); }

std::string Dispatcher::not_found_text(std::string_view name) {
  std::string text = "Command ";
  text.append(name).append(" not found");
  return text;
}

}  // namespace tv::app
