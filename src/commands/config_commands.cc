#include "commands/config_commands.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatcher.h"
#include "app/logging.h"
#include "app/paths.h"
#include "app/reply_text.h"
#include "config/core_config_files.h"
#include "config/custom_rules.h"
#include "config/runtime_config.h"
#include "core/core_lifecycle.h"
#include "core/core_manager.h"

namespace tv::commands {
namespace {

using app::Call;
using app::Json;
using app::Reply;
using config::CustomRules;

constexpr std::string_view kLogTarget = "tessavorn::commands::config";

using app::ReplyJson;

// Replies keep the key order of their records.
ReplyJson rules_reply(const CustomRules& rules) {
  ReplyJson out;
  out["prepend"] = rules.prepend;
  out["append"] = rules.append;
  out["delete"] = rules.delete_;
  return out;
}

// runtime.yaml is written with the new rules first and only then are they stored: a change that cannot take
// effect (a full disk) is not stored either, and a running core loads the new text at once. Without a
// subscription there is nothing to apply them to yet: they are stored for the next one, and the reply says so.
Reply apply_rules_change(const CustomRules& rules, const std::function<Status()>& store,
                         std::string_view stored_message, std::string_view success_message) {
  const auto store_logged = [&]() -> Status {
    if (auto stored = store(); !stored) return stored;
    TV_LOG_INFO(kLogTarget, std::string(stored_message));
    return {};
  };
  auto applied = core::apply_runtime_change(rules, store_logged);
  if (!applied && applied.error() == config::kSubscriptionNotFound) {
    if (auto stored = store_logged(); !stored) return fail(std::move(stored).error());
  }
  if (!applied) return fail(std::move(applied).error());
  if (core::core_manager().mode() != core::CoreMode::NotRunning) TV_LOG_INFO(kLogTarget, std::string(success_message));
  return Json(nullptr);
}

Reply get_custom_rules(Call&) {
  auto rules = config::load_custom_rules();
  if (!rules) return fail(std::move(rules).error());
  return rules_reply(*rules);
}

Reply save_custom_rules(Call& call) {
  const auto rules = call.args.required<CustomRules>("rules");
  const std::string saved = "Custom rules saved: " + std::to_string(rules.prepend.size()) + " prepend, " +
                            std::to_string(rules.append.size()) + " append, " +
                            std::to_string(rules.delete_.size()) + " delete";
  return apply_rules_change(rules, [&] { return config::store_custom_rules(rules); }, saved,
                            "Config reloaded with custom rules");
}

Reply reset_custom_rules(Call&) {
  return apply_rules_change(CustomRules{}, [] { return config::delete_custom_rules(); },
                            "Custom rules reset to default", "Config reloaded after reset");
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
  ReplyJson out;
  out["activeConfig"] = active;
  out["usingRuntime"] = using_runtime;
  out["hasSubscription"] = has_subscription;
  out["hasCustomRules"] = config::entry_exists(*custom);
  return out;
}

Reply get_rules(Call&) {
  auto rules = core::core_manager().api_client().fetch_rules();
  if (!rules) return fail(rules.error().display());
  // Tens of thousands of rules: written as text straight from the records, never as a tree of them.
  std::size_t bytes = 2;
  for (const auto& rule : *rules) bytes += rule.type.size() + rule.payload.size() + rule.proxy.size() + 56;
  app::ReplyWriter out(bytes);
  out.raw("[");
  for (std::size_t i = 0; i < rules->size(); ++i) {
    const auto& rule = (*rules)[i];
    out.raw(i == 0 ? "{" : ",{").key("type", true).text(rule.type).key("payload", false).text(rule.payload);
    out.key("proxy", false).text(rule.proxy).key("size", false);
    if (rule.size) {
      out.number(*rule.size);
    } else {
      out.raw("null");
    }
    out.raw("}");
  }
  out.raw("]");
  return app::json_text_value(out.take());
}

Reply get_rule_stats(Call&) {
  auto rules = core::core_manager().api_client().fetch_rules();
  if (!rules) return fail(rules.error().display());
  // Types in the order of their first rule; an index keeps the count linear in the number of rules.
  std::unordered_map<std::string, std::size_t> slot;
  std::vector<std::pair<std::string, std::uint64_t>> by_type;
  for (const auto& rule : *rules) {
    auto [it, fresh] = slot.try_emplace(rule.type, by_type.size());
    if (fresh) by_type.emplace_back(rule.type, 0);
    ++by_type[it->second].second;
  }
  ReplyJson counts = ReplyJson::object();
  for (auto& [type, count] : by_type) counts[std::move(type)] = count;
  ReplyJson out;
  out["total"] = rules->size();
  out["byType"] = std::move(counts);
  return out;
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
