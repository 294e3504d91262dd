/*
 * Serves the account's lists through the shared API cache. Except for notices, which have their
 * own cached getter, each list goes through cached_list: it lets the cache layer answer from the
 * entry or call the fetch function, and writes a debug line for lists that have a tag.
 * invalidate_cache drops one entry by name or the whole cache.
 */
#include "auth/account_lists.h"

#include <atomic>
#include <memory>
#include <thread>

#include "app/logging.h"
#include "panel/cache_codecs.h"
#include "panel/invite_fetch.h"
#include "panel/notice.h"
#include "panel/order.h"
#include "panel/payment_method.h"
#include "panel/plan.h"
#include "panel/traffic_log.h"

namespace tv::auth {
namespace {

constexpr const char* kTarget = "tessavorn::auth::account_lists";

// `log_tag` names the list in its own stale/fresh debug lines; lists without such lines pass null.
template <class Codec, class T>
Result<T> cached_list(api::CacheKeyKind kind, Result<T> (*fetch)(), const char* log_tag) {
  const auto key = api::CacheKey::of(kind);
  // Looked up before the read below, since a refresh that the read starts could already have
  // replaced the entry.
  const auto peeked = log_tag ? api::api_cache().get_stale_text(key) : std::nullopt;
  // A fetch on this thread means nothing readable was cached; one from the refresh workers is the refresh.
  auto fetched_here = std::make_shared<std::atomic<bool>>(false);
  const auto caller = std::this_thread::get_id();
  // Captures by value and shares the flag, because a refresh may run this on another thread after
  // cached_list has returned.
  auto result = api::read_stale_or_fetch<Codec, T>(key, [fetch, fetched_here, caller] {
    if (std::this_thread::get_id() == caller) *fetched_here = true;
    return fetch();
  });
  // If the fetch ran on this thread despite a peeked entry, the result did not come from the
  // cache, so no line says it did.
  if (log_tag && peeked && !*fetched_here) {
    TV_LOG_DEBUG(kTarget, std::string(log_tag) +
                              (peeked->stale ? " Cache stale, background refresh" : " Using fresh cached data"));
  }
  return result;
}

}  // namespace

Result<std::vector<api::Plan>> fetch_plans() {
  return cached_list<api::PlansCodec>(api::CacheKeyKind::Plans, &api::fetch_plan_list, nullptr);
}

Result<std::vector<api::OrderDetail>> fetch_orders() {
  return cached_list<api::OrdersCodec>(api::CacheKeyKind::Orders, &api::fetch_order_list, nullptr);
}

Result<std::vector<api::PaymentMethod>> get_payment_methods() {
  return cached_list<api::PaymentMethodsCodec>(api::CacheKeyKind::PaymentMethods, &api::fetch_payment_method_list,
                                               "[PaymentMethods]");
}

Result<std::vector<api::TrafficLog>> get_traffic_log() {
  return cached_list<api::TrafficLogCodec>(api::CacheKeyKind::TrafficLog, &api::fetch_traffic_logs, "[TrafficLog]");
}

Result<api::InviteData> get_invite_info() {
  return cached_list<api::InviteCodec>(api::CacheKeyKind::InviteInfo, &api::fetch_invite_data, "[InviteInfo]");
}

Result<std::vector<api::Notice>> get_notices() { return api::get_notices_cached(); }

Result<void> invalidate_cache(const std::string& name) {
  if (name == "all") {
    api::api_cache().clear_all();
    return {};
  }
  auto key = api::cache_key_from_name(name);
  // An unknown name fails and leaves the cache untouched.
  if (!key) return fail("未知缓存键: " + name);
  api::api_cache().invalidate(*key);
  return {};
}

}  // namespace tv::auth
