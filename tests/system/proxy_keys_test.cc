/*
 * Checks users_setting, which works out the proxy setting to leave behind when the client lets go
 * of the desktop. Every case gives the setting from before, a function that derives the present
 * state from what the client wrote, and the expected result; check feeds them to one back end. The
 * cases for GNOME, KDE and the file store compare JSON values only, so the back ends are built on
 * paths that do not exist.
 */
#include "system/proxy_keys.h"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "platform/system_proxy.h"

namespace tv::system {
namespace {

using nlohmann::json;
using platform::ProxyAddress;

// Port 7890 turns up again in the expected values wherever a part of the client's own setting is
// kept.
const ProxyAddress kClient{"127.0.0.1", 7890};

// The keys a back end holds, starting from the back end's own blank, with some set.
json with(const json& base, const json& changes) {
  // Works on a copy, so a base can serve several cases. A key in changes replaces the one in base,
  // and all others stay.
  json out = base;
  for (const auto& [key, value] : changes.items()) out[key] = value;
  return out;
}

// One situation: the present state is a function because it depends on what the back end plans to
// write, which is known only inside check.
struct Case {
  const char* name;
  json original;
  // What the desktop holds when the client lets go, from what the client wrote.
  std::function<json(const json& written)> current;
  json expected;
};

void check(const platform::ProxyBackend& backend, const std::vector<Case>& cases) {
  // What the client would write for its own address. It does not depend on the original, so one
  // value serves all cases.
  const json written = *backend.planned(client_setting(kClient));
  for (const auto& c : cases) {
    const json now = c.current(written);
    EXPECT_EQ(users_setting(backend, c.original, written, now, kClient), c.expected) << backend.name() << ": " << c.name;
  }
}

TEST(UsersSetting, GnomeKeyByKey) {
  auto gnome = platform::gnome_proxy_backend("/nonexistent/gsettings");
  const json blank = gnome->blank();
  // GNOME values are kept in their textual form, so strings carry single quotes inside the JSON
  // text and the port is a bare number in text.
  const json company = with(blank, {{"mode", "'manual'"}, {"http.host", "'corp-proxy.example'"}, {"http.port", "3128"},
                                    {"ignore-hosts", "['corp.local']"}});
  // A proxy that is filled in but switched off; it tells a restored value apart from a restored
  // switch.
  const json stored_off = with(company, {{"mode", "'none'"}});
  // Used where the user had no proxy. When only https.host is changed, the port written with it,
  // 7890, is kept as well, since a host would be of no use without its port.
  const json direct = with(blank, {{"ignore-hosts", "['corp.local']"}});
  // A key that still holds what the client wrote goes back to the original, and one that differs
  // is the user's own and stays. With http.host and http.port changed, those two stay while the
  // other hosts return to blank. The mode is an exception: it still equals the written 'manual'
  // but is kept, because going back to the original would switch the user's new proxy off. With no
  // original to return to, the result is the blank setting plus the client's exception list.
  check(*gnome, {
      {"untouched", company, [](const json& w) { return w; }, company},
      // The port write refused after the host was written: 127.0.0.1 with the company's port.
      {"half of a host and port written", company,
       [&](const json&) { return with(company, {{"http.host", "'127.0.0.1'"}}); }, company},
      // Every value written, the switch refused: the saved values come back, the switch stays off.
      {"the last switch write refused", stored_off,
       [&](const json& w) { return with(w, {{"mode", "'none'"}}); }, stored_off},
      {"a proxy of their own set while connected", direct,
       [](const json& w) { return with(w, {{"http.host", "'own-proxy.example'"}, {"http.port", "8080"}}); },
       with(direct, {{"mode", "'manual'"}, {"http.host", "'own-proxy.example'"}, {"http.port", "8080"}})},
      {"only the host of the client's proxy changed", direct,
       [](const json& w) { return with(w, {{"https.host", "'own-proxy.example'"}}); },
       with(direct, {{"mode", "'manual'"}, {"https.host", "'own-proxy.example'"}, {"https.port", "7890"}})},
      {"an exception added", company,
       [](const json& w) {
         // The list's text ends in a bracket, so inserting one place before the end turns ['a']
         // into ['a', 'intranet.example']. Exceptions are merged entry by entry: the result is the
         // company's list plus the one addition, without the client's own entries. In the next
         // case the user has removed localhost, so it leaves the original list too, while
         // corp.local stays.
         std::string hosts = w["ignore-hosts"];
         hosts.insert(hosts.size() - 1, ", 'intranet.example'");
         return with(w, {{"ignore-hosts", hosts}});
       },
       with(company, {{"ignore-hosts", "['corp.local', 'intranet.example']"}})},
      {"an exception both had removed", with(company, {{"ignore-hosts", "['localhost', 'corp.local']"}}),
       [](const json& w) { return with(w, {{"ignore-hosts", "['127.0.0.0/8']"}}); },
       with(company, {{"ignore-hosts", "['corp.local']"}})},
      {"switched off while connected", company, [](const json& w) { return with(w, {{"mode", "'none'"}}); },
       with(company, {{"mode", "'none'"}})},
      {"switched to automatic while connected", company, [](const json& w) { return with(w, {{"mode", "'auto'"}}); },
       with(company, {{"mode", "'auto'"}})},
      // A run that crashed connected left the client's own proxy as the original: nothing of it comes back.
      {"the original on the client", with(company, {{"http.host", "'127.0.0.1'"}, {"http.port", "7890"}}),
       [](const json& w) { return with(w, {{"socks.host", "'own-proxy.example'"}, {"socks.port", "1080"}}); },
       with(company, {{"http.host", "''"}, {"http.port", "0"}, {"socks.host", "'own-proxy.example'"}, {"socks.port", "1080"}})},
      // Unreadable before the write: switched off, and no key left on the client.
      {"original unknown", json(), [](const json& w) { return w; },
       with(blank, {{"ignore-hosts", gnome->planned(client_setting(kClient))->at("ignore-hosts")}})},
  });
}

TEST(UsersSetting, KdeKeyByKey) {
  auto kde = platform::kde_proxy_backend("/nonexistent/kwriteconfig5");
  const json blank = kde->blank();
  const json direct = with(blank, {{"NoProxyFor", "corp.local"}});
  // KDE puts host and port into one value, separated by a space, so there is no pair of keys to
  // keep together.
  const json company = with(direct, {{"ProxyType", "1"}, {"httpProxy", "http://corp-proxy.example 3128"}});
  // Differs from the manual setting in two keys, so the untouched case shows that both the type
  // and the reversed list come back.
  const json pac = with(company, {{"ProxyType", "2"}, {"ReversedException", "true"}});
  // Lacks one key altogether. The expected result is the full company setting, so a key missing
  // from the original is filled with the back end's blank value.
  json older = company;
  older.erase("ReversedException");
  // As with GNOME's mode, a proxy set by the user over a direct connection brings ProxyType 1 with
  // it, although the original type was the blank one. Exceptions are separated by commas here.
  check(*kde, {
      {"untouched", pac, [](const json& w) { return w; }, pac},
      {"a proxy of their own set while connected", direct,
       [](const json& w) { return with(w, {{"httpProxy", "http://own-proxy.example 8080"}}); },
       with(direct, {{"ProxyType", "1"}, {"httpProxy", "http://own-proxy.example 8080"}})},
      {"an exception added", company,
       [](const json& w) { return with(w, {{"NoProxyFor", w["NoProxyFor"].get<std::string>() + ",intranet.example"}}); },
       with(company, {{"NoProxyFor", "corp.local,intranet.example"}})},
      {"the type set by the user", company, [](const json& w) { return with(w, {{"ProxyType", "4"}}); },
       with(company, {{"ProxyType", "4"}})},
      {"a record older than the reversed-list key", older, [](const json& w) { return w; }, company},
  });
}

TEST(UsersSetting, FileStoreKeyByKey) {
  auto file = platform::file_proxy_backend("/nonexistent/proxy.json");
  const json company = {{"flags", {"PROXY_TYPE_DIRECT", "PROXY_TYPE_PROXY"}},
                        {"proxy_server", "corp-proxy.example:3128"},
                        {"proxy_bypass", "corp.local"}};
  // Null stands for a value the store never held. It has to come back as null, so that letting go
  // does not leave an empty setting where there was none.
  const json never_set = {{"flags", nullptr}, {"proxy_server", nullptr}, {"proxy_bypass", nullptr}};
  // The same merge of exceptions as above, with semicolons between the entries.
  check(*file, {
      {"untouched", company, [](const json& w) { return w; }, company},
      {"an exception added", company,
       [](const json& w) { return with(w, {{"proxy_bypass", w["proxy_bypass"].get<std::string>() + ";intranet.example"}}); },
       with(company, {{"proxy_bypass", "corp.local;intranet.example"}})},
      {"a store that held nothing", never_set, [](const json& w) { return w; }, never_set},
  });
}

// A back end that names no keys (one that cannot be read) gets its original whole.
TEST(UsersSetting, ABackEndWithoutKeysGetsItsOriginal) {
  // Overrides just the name and apply, so everything users_setting asks about keys is answered by
  // the base class.
  struct Bare final : platform::ProxyBackend {
    std::string name() const override { return "bare"; }
    platform::ProxyStatus apply(const platform::ProxySetting&) override { return {}; }
  } bare;
  const json original = {{"anything", 1}};
  // The written and present states are empty objects, yet the key of the original survives, so no
  // comparison by key has taken place.
  EXPECT_EQ(users_setting(bare, original, json::object(), json::object(), kClient), original);
}

}  // namespace
}  // namespace tv::system
