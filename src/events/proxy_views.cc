/*
 * Answers the page's proxy calls by asking the controller through CoreApi and reshaping what comes
 * back into JSON. No state is kept between calls, so each one sees the controller's current
 * answer. The reads share the fetch calls and the view builders, while select_proxy builds its own
 * PUT and has to check the status itself. A failed request becomes the error's display text.
 */
#include "events/proxy_views.h"

#include <algorithm>
#include <vector>

#include "app/logging.h"
#include "events/text_case.h"
#include "utils/http_client.h"
#include "utils/http_status.h"
#include "utils/json_reader.h"
#include "utils/percent.h"
#include "utils/utf8.h"

namespace tv::events {

namespace {

using Json = nlohmann::ordered_json;
using app::AppError;

constexpr const char* kTarget = "tessavorn::commands::proxy";

Json view_json(const core::ProxyInfo& info) { return core::proxy_view_json(core::make_proxy_view(info)); }

}  // namespace

bool is_group_type(std::string_view type) {
  // The names below are compared after lowering, so "URLTest" matches "urltest"; a name added here
  // must be in lower case.
  const auto lower = to_lower(type);
  return lower == "relay" || lower == "urltest" || lower == "selector" || lower == "fallback" ||
         lower == "loadbalance";
}

nlohmann::ordered_json proxy_group_view_json(const std::string& name, const core::ProxyInfo& info) {
  nlohmann::ordered_json out;
  out["name"] = name;
  out["type"] = info.type;
  // A missing value still gets its key: "" here, an empty list for "all", and null for "hidden"
  // and "icon". The keys come out in the order they are assigned, since ordered_json keeps
  // insertion order.
  out["now"] = info.now.value_or("");
  out["all"] = info.all.value_or(std::vector<std::string>{});
  // The optional is tested for presence, not for its value, so a hidden flag of false is sent as
  // false and only a missing one as null.
  out["hidden"] = info.hidden ? nlohmann::ordered_json(*info.hidden) : nullptr;
  out["icon"] = info.icon ? nlohmann::ordered_json(*info.icon) : nullptr;
  return out;
}

Reply get_proxies(const core::CoreApi& api) {
  auto proxies = api.fetch_proxies();
  if (!proxies) return fail(proxies.error().display());
  // Starts as an object so that an empty map gives {} and not null.
  Json out = Json::object();
  for (const auto& [name, info] : proxies->proxies) out[name] = view_json(info);
  return out;
}

Reply get_proxy(const core::CoreApi& api, const std::string& name) {
  // An unknown name (404) fails with the status and the core's message, like any other refusal.
  auto info = api.fetch_proxy(name);
  if (!info) return fail(info.error().display());
  return view_json(*info);
}

Reply get_proxy_groups(const core::CoreApi& api) {
  auto proxies = api.fetch_proxies();
  if (!proxies) return fail(proxies.error().display());
  // The map is ordered by key byte by byte, which is the order the page gets.
  Json out = Json::array();
  for (const auto& [name, info] : proxies->proxies) {
    if (is_group_type(info.type)) out.push_back(proxy_group_view_json(name, info));
  }
  return out;
}

Reply get_group_proxies(const core::CoreApi& api, const std::string& group) {
  auto proxies = api.fetch_proxies();
  if (!proxies) return fail(proxies.error().display());
  const auto& map = proxies->proxies;
  auto entry = map.find(group);
  if (entry == map.end()) return fail("Group not found: " + group);
  Json out = Json::array();
  for (const auto& member : entry->second.all.value_or(std::vector<std::string>{})) {
    // Members without an entry in the map are left out: with "all" as A, X, B and no X in the map,
    // the page gets the views of A and B.
    if (auto it = map.find(member); it != map.end()) out.push_back(view_json(it->second));
  }
  return out;
}

Reply select_proxy(const core::CoreApi& api, const std::string& group, const std::string& proxy) {
  TV_LOG_INFO(kTarget, "Selecting proxy: " + proxy + " in group: " + group);
  // Group names may hold slashes, spaces or non-ASCII letters, which would otherwise change or
  // break the path.
  auto request = api.build_request("PUT", "/proxies/" + percent_encode(group));
  set_json_body(request, Json{{"name", proxy}});
  auto response = api.send(request);
  if (!response) return fail(response.error().display());
  // send succeeds for an answer with any status, so a refusal by the controller has to be told
  // apart here from a transport failure above. The body is passed through lossy because its bytes
  // need not be valid UTF-8, which JSON text requires.
  if (response->status < 200 || response->status > 299) {
    return fail(AppError::runtime("选择代理失败: " + status_text(response->status) + " - " + utf8::lossy(response->body)).display());
  }
  TV_LOG_INFO(kTarget, "Proxy selected: " + proxy + " in group: " + group);
  return Json(nullptr);
}

}  // namespace tv::events
