// The page's view of the core's proxies and groups, and the choice of a group's node: each call takes a
// controller client, makes one controller request and reshapes the answer.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/dispatcher.h"
#include "core/core_api.h"

namespace tv::events {

using app::Reply;

// relay, urltest, selector, fallback or loadbalance, in any letter case.
bool is_group_type(std::string_view type);

// {"name","type","now","all","hidden","icon"}; `name` is the key the controller lists the group under.
nlohmann::ordered_json proxy_group_view_json(const std::string& name, const core::ProxyInfo& info);

// {name: ProxyView} for every proxy and group.
Reply get_proxies(const core::CoreApi& api);
// The ProxyView of one proxy; E4001 (the name) when the controller does not know it.
Reply get_proxy(const core::CoreApi& api, const std::string& name);
// The groups, sorted by name byte by byte.
Reply get_proxy_groups(const core::CoreApi& api);
// The ProxyViews of a group's members in member order; "Group not found: <group>" for an unknown group.
Reply get_group_proxies(const core::CoreApi& api, const std::string& group);
// Makes `proxy` the node of `group`: null, or "选择代理失败: <status> - <body>" as an E3003 display text.
Reply select_proxy(const core::CoreApi& api, const std::string& group, const std::string& proxy);

}  // namespace tv::events
