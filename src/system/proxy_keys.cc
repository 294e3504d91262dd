#include "system/proxy_keys.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "system/system_proxy.h"

namespace tv::system {

namespace {

using nlohmann::json;
using platform::KeyRole;
using platform::ProxyAddress;
using platform::ProxyBackend;
using platform::SnapshotKey;

json value_of(const json& snapshot, const char* key) {
  if (!snapshot.is_object()) return json();
  const auto found = snapshot.find(key);
  return found != snapshot.end() ? *found : json();
}

bool has(const json& snapshot, const char* key) { return snapshot.is_object() && snapshot.contains(key); }

// The keys of each group, in the back end's order; a key without a group is one of its own.
std::vector<std::vector<const SnapshotKey*>> value_groups(const std::vector<SnapshotKey>& keys) {
  std::vector<std::vector<const SnapshotKey*>> groups;
  std::map<std::string, std::size_t> index;
  for (const auto& key : keys) {
    if (key.role != KeyRole::Value) continue;
    if (key.group == nullptr) {
      groups.push_back({&key});
      continue;
    }
    const auto [at, added] = index.emplace(key.group, groups.size());
    if (added) groups.emplace_back();
    groups[at->second].push_back(&key);
  }
  return groups;
}

const SnapshotKey* switch_key(const std::vector<SnapshotKey>& keys) {
  for (const auto& key : keys) {
    if (key.role == KeyRole::Switch) return &key;
  }
  return nullptr;
}

// Where one group of `snapshot` alone sends traffic with the switch at `on`.
std::vector<ProxyAddress> group_proxies(const ProxyBackend& backend, const std::vector<const SnapshotKey*>& group,
                                        const json& snapshot, const SnapshotKey* toggle, const json& on) {
  json probe = backend.blank();
  if (toggle != nullptr) probe[toggle->name] = on;
  for (const auto* key : group) probe[key->name] = value_of(snapshot, key->name);
  return backend.proxies(probe);
}

bool any_at(const std::vector<ProxyAddress>& proxies, const std::optional<ProxyAddress>& client) {
  if (!client) return false;
  return std::any_of(proxies.begin(), proxies.end(), [&](const ProxyAddress& proxy) {
    return proxy.port == client->port && (proxy.host == client->host || (is_loopback_host(proxy.host) && is_loopback_host(client->host)));
  });
}

// The original's entries less those the user removed since the client wrote its list, then those the user added.
json merged_list(const ProxyBackend& backend, const std::string& key, const json& original, const json& written,
                 const json& current) {
  const auto base = backend.list_entries(key, original);
  const auto wrote = backend.list_entries(key, written);
  const auto now = backend.list_entries(key, current);
  auto in = [](const std::vector<std::string>& list, const std::string& entry) {
    return std::find(list.begin(), list.end(), entry) != list.end();
  };
  std::vector<std::string> out;
  for (const auto& entry : base) {
    const bool removed = in(wrote, entry) && !in(now, entry);
    if (!removed && !in(out, entry)) out.push_back(entry);
  }
  for (const auto& entry : now) {
    if (!in(wrote, entry) && !in(out, entry)) out.push_back(entry);
  }
  if (out == base) return original;  // unchanged: the original's own text
  return backend.list_value(key, out);
}

}  // namespace

bool is_loopback_host(const std::string& host) {
  return host == "localhost" || host.starts_with("127.") || host == "::1" || host == "[::1]";
}

bool points_at(const ProxyBackend& backend, const json& snapshot, const ProxyAddress& address) {
  return any_at(backend.proxies(snapshot), address);
}

platform::ProxySetting client_setting(const ProxyAddress& address) {
  platform::ProxySetting setting;
  setting.enabled = true;
  setting.host = address.host;
  setting.port = address.port;
  setting.bypass = default_bypass_list();
  setting.bypass_text = bypass_text(setting.bypass);
  return setting;
}

json users_setting(const ProxyBackend& backend, const json& original, const json& written, const json& current,
                   const std::optional<ProxyAddress>& client) {
  const auto keys = backend.snapshot_keys();
  if (keys.empty() || !current.is_object() || !written.is_object()) return original;
  const SnapshotKey* toggle = switch_key(keys);
  // What the switch holds as the client's, and the value that turns the client's proxy on: the same, but where a
  // refused restore left the switch as the user's, which the record then names as written.
  const json wrote_switch = toggle != nullptr ? value_of(written, toggle->name) : json();
  json on = wrote_switch;
  if (toggle != nullptr && client) {
    if (const auto planned = backend.planned(client_setting(*client)); planned && has(*planned, toggle->name)) {
      on = value_of(*planned, toggle->name);
    }
  }
  // Not known: the keys stay as they are, switched off.
  json base = original;
  if (!base.is_object()) {
    base = current;
    if (toggle != nullptr) base[toggle->name] = value_of(backend.blank(), toggle->name);
  }
  // A key the original lacks (a record older than the key) keeps what it holds.
  auto base_of = [&](const char* key) { return has(base, key) ? base[key] : value_of(current, key); };

  json target = current;
  bool users_proxy = false;
  const auto groups = value_groups(keys);
  for (const auto& group : groups) {
    const bool users = std::any_of(group.begin(), group.end(), [&](const SnapshotKey* key) {
      const json now = value_of(current, key->name);
      return now != value_of(written, key->name) && now != base_of(key->name);
    });
    if (users) {
      const auto proxies = group_proxies(backend, group, current, toggle, on);
      if (!proxies.empty() && !any_at(proxies, client)) users_proxy = true;
      continue;
    }
    for (const auto* key : group) target[key->name] = base_of(key->name);
  }
  for (const auto& key : keys) {
    if (key.role != KeyRole::List) continue;
    if (!has(base, key.name)) continue;
    target[key.name] = merged_list(backend, key.name, base[key.name], value_of(written, key.name),
                                   value_of(current, key.name));
  }
  if (toggle != nullptr && value_of(current, toggle->name) == wrote_switch && !users_proxy) {
    target[toggle->name] = base_of(toggle->name);
  }
  // Nothing may be left on the client: such a group takes the original's value, else none.
  const json blank = backend.blank();
  for (const auto& group : groups) {
    if (!any_at(group_proxies(backend, group, target, toggle, on), client)) continue;
    const bool original_too = any_at(group_proxies(backend, group, base, toggle, on), client);
    for (const auto* key : group) target[key->name] = original_too ? value_of(blank, key->name) : base_of(key->name);
  }
  return target;
}

}  // namespace tv::system
