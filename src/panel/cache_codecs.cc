/*
 * Connects the typed panel records to the process-wide cache, runs its refresh tasks and announces
 * refreshed data to the page. The setters serialize through the codec of their record type; when
 * that fails, the error is logged and the previous entry stays.
 */
#include "panel/cache_codecs.h"

#include "app/app_handle.h"
#include "utils/worker_pool.h"

namespace tv::api {
namespace {

// Never destroyed: refreshes may still run while the process ends.
WorkerPool& refresh_workers() {
  static WorkerPool* pool = new WorkerPool(8);
  return *pool;
}

}  // namespace

void cache_set_plans(const CacheKey& key, const std::vector<Plan>& plans) { api_cache().set<PlansCodec>(key, plans); }
void cache_set_payment_methods(const CacheKey& key, const std::vector<PaymentMethod>& methods) {
  api_cache().set<PaymentMethodsCodec>(key, methods);
}
void cache_set_traffic_log(const CacheKey& key, const std::vector<TrafficLog>& logs) {
  api_cache().set<TrafficLogCodec>(key, logs);
}
void cache_set_orders(const CacheKey& key, const std::vector<OrderDetail>& orders) {
  api_cache().set<OrdersCodec>(key, orders);
}
void cache_set_invite_info(const CacheKey& key, const InviteData& data) { api_cache().set<InviteCodec>(key, data); }

void run_cache_refresh(std::function<void()> task) { refresh_workers().submit(std::move(task)); }
void wait_cache_refreshes() { refresh_workers().drain(); }

void emit_cache_updated(const CacheKey& key, const OrderedJson& data) {
  auto handle = app::global_app_handle();
  if (!handle) return;
  // The refresh task in read_stale_or_fetch removes the key's mark after this call. An exception
  // escaping from here would skip that and block further refreshes of the key.
  try {
    app::EventJson payload;
    payload["key"] = std::string(cache_key_name(key));
    payload["data"] = data;
    handle->emit("cache_updated", payload);
  } catch (...) {
    // A failed emission changes nothing here.
  }
}

}  // namespace tv::api
