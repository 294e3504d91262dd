/*
 * Fills the cache with five independent background fetches, each handed to run_cache_refresh by
 * spawn. A task reads the cache generation, fetches, and stores its value only if that generation
 * still holds. The caller gets no result and no error, so a failed fetch just leaves its entry as
 * it was.
 */
#include "auth/preload.h"

#include <string>

#include "app/logging.h"
#include "auth/credentials.h"
#include "panel/cache_codecs.h"
#include "panel/invite_fetch.h"
#include "panel/order.h"
#include "panel/payment_method.h"
#include "panel/plan.h"
#include "panel/traffic_log.h"

namespace tv::auth {
namespace {

constexpr const char* kTarget = "tessavorn::auth::preload";

std::string items(std::size_t count) { return " (" + std::to_string(count) + " items)"; }

// For a vector this overload is the more specialized one and wins, giving for instance "[Preload]
// Plans loaded (3 items)"; other types, such as the invitation data, take the one below without a
// count.
template <class T>
std::string loaded_line(const char* what, const std::vector<T>& list) {
  return std::string("[Preload] ") + what + " loaded" + items(list.size());
}
template <class T>
std::string loaded_line(const char* what, const T&) {
  return std::string("[Preload] ") + what + " loaded";
}

// One task: fetch, and store unless the cache was cleared meanwhile.
template <class Codec, class T>
void spawn(api::CacheKeyKind kind, Result<T> (*fetch)(), const char* loading, const char* what) {
  // Everything is captured by value because the task can outlive this call. The two texts are
  // captured as bare pointers, so they must be string literals or live as long.
  api::run_cache_refresh([kind, fetch, loading, what] {
    TV_LOG_DEBUG(kTarget, loading);
    auto& cache = api::api_cache();
    // Read before the fetch starts. Read afterwards, it would already include a clear that
    // happened during the fetch, and set_if would store data from the earlier sign-in.
    const auto generation = cache.generation();
    auto value = fetch();
    if (!value) return;
    if (cache.set_if<Codec>(api::CacheKey::of(kind), *value, generation)) TV_LOG_INFO(kTarget, loaded_line(what, *value));
  });
}

}  // namespace

void preload_user_data() {
  TV_LOG_INFO(kTarget, "[Preload] Starting user data preload...");
  if (!load_credentials()) {
    TV_LOG_WARN(kTarget, "[Preload] Not logged in, skipping");
    return;
  }
  using K = api::CacheKeyKind;
  spawn<api::PlansCodec>(K::Plans, &api::fetch_plan_list, "[Preload] Loading plans...", "Plans");
  spawn<api::InviteCodec>(K::InviteInfo, &api::fetch_invite_data, "[Preload] Loading invite info...", "Invite info");
  spawn<api::TrafficLogCodec>(K::TrafficLog, &api::fetch_traffic_logs, "[Preload] Loading traffic log...",
                              "Traffic log");
  spawn<api::PaymentMethodsCodec>(K::PaymentMethods, &api::fetch_payment_method_list,
                                  "[Preload] Loading payment methods...", "Payment methods");
  spawn<api::OrdersCodec>(K::Orders, &api::fetch_order_list, "[Preload] Loading orders...", "Orders");
  TV_LOG_INFO(kTarget, "[Preload] Preload tasks spawned");
}

}  // namespace tv::auth
