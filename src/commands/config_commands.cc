#include "commands/config_commands.h"

#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "app/dispatcher.h"
#include "app/logging.h"
#include "app/paths.h"
#include "config/core_config_files.h"
#include "config/custom_rules.h"
#include "config/runtime_config.h"
#include "core/core_manager.h"

namespace tv::commands {
namespace {

using app::Call;
using app::Json;
using app::Reply;
using config::CustomRules;

constexpr std::string_view kLogTarget = "tessavorn::commands::config";

// Reply objects are plain JSON values; the page reads them by key.
Json rules_reply(const CustomRules& rules) {
  return Json{{"prepend", rules.prepend}, {"append", rules.append}, {"delete", rules.delete_}};
}

// Makes a running core load runtime.yaml at once; a stopped core picks it up at its next start.
Status reload_running_core(std::string_view success_message) {
  auto& manager = core::core_manager();
  if (manager.mode() == core::CoreMode::NotRunning) return {};
  auto path = config::runtime_config_path();
  if (!path) return fail(std::move(path).error());
  auto reloaded = manager.api_client().reload_config(path->string(), true);
  if (!reloaded) return fail("Failed to reload config: " + reloaded.error().display());
  TV_LOG_INFO(kLogTarget, std::string(success_message));
  return {};
}

// Regenerates runtime.yaml after a change of the rules, then reloads a running core.
Reply apply_rules_change(std::string_view success_message) {
  if (auto generated = config::generate_runtime_config(); !generated) return fail(std::move(generated).error());
  if (auto reloaded = reload_running_core(success_message); !reloaded) return fail(std::move(reloaded).error());
  return Json(nullptr);
}

Reply get_custom_rules(Call&) {
  auto rules = config::load_custom_rules();
  if (!rules) return fail(std::move(rules).error());
  return rules_reply(*rules);
}

Reply save_custom_rules(Call& call) {
  const auto rules = call.args.required<CustomRules>("rules");
  if (auto stored = config::store_custom_rules(rules); !stored) return fail(std::move(stored).error());
  TV_LOG_INFO(kLogTarget, "Custom rules saved: " + std::to_string(rules.prepend.size()) + " prepend, " +
                              std::to_string(rules.append.size()) + " append, " +
                              std::to_string(rules.delete_.size()) + " delete");
  return apply_rules_change("Config reloaded with custom rules");
}

Reply reset_custom_rules(Call&) {
  if (auto deleted = config::delete_custom_rules(); !deleted) return fail(std::move(deleted).error());
  TV_LOG_INFO(kLogTarget, "Custom rules reset to default");
  return apply_rules_change("Config reloaded after reset");
}

Reply get_current_config_info(Call&) {
  auto dir = app::app_data_dir();
  if (!dir) return fail(dir.error().display());
  const auto runtime = *dir / "runtime.yaml";
  const auto subscription = *dir / "sub.yaml";
  auto custom = config::custom_rules_path();
  if (!custom) return fail(std::move(custom).error());

  const bool using_runtime = config::entry_exists(runtime);
  const bool has_subscription = config::entry_exists(subscription);
  const std::string active = using_runtime      ? app::path_text(runtime)
                             : has_subscription ? app::path_text(subscription)
                                                : "none";
  return Json{{"activeConfig", active},
              {"usingRuntime", using_runtime},
              {"hasSubscription", has_subscription},
              {"hasCustomRules", config::entry_exists(*custom)}};
}

Reply get_rules(Call&) {
  auto rules = core::core_manager().api_client().fetch_rules();
  if (!rules) return fail(rules.error().display());
  Json out = Json::array();
  for (const auto& rule : *rules) {
    out.push_back(Json{{"type", rule.type},
                       {"payload", rule.payload},
                       {"proxy", rule.proxy},
                       {"size", rule.size ? Json(*rule.size) : Json(nullptr)}});
  }
  return out;
}

Reply get_rule_stats(Call&) {
  auto rules = core::core_manager().api_client().fetch_rules();
  if (!rules) return fail(rules.error().display());
  std::unordered_map<std::string, std::uint64_t> by_type;
  for (const auto& rule : *rules) ++by_type[rule.type];
  Json counts = Json::object();
  for (const auto& [type, count] : by_type) counts[type] = count;
  return Json{{"total", rules->size()}, {"byType", std::move(counts)}};
}

}  // namespace

void register_config_commands(app::Dispatcher& dispatcher) {
  dispatcher.add("get_custom_rules", get_custom_rules);
  dispatcher.add("save_custom_rules", save_custom_rules);
  dispatcher.add("reset_custom_rules", reset_custom_rules);
  dispatcher.add("get_current_config_info", get_current_config_info);
  dispatcher.add("get_rules", get_rules);
  dispatcher.add("get_rule_stats", get_rule_stats);
}

}  // namespace tv::commands
