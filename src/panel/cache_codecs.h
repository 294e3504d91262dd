// How each panel record is kept in ApiCache (its JSON writer and reader, its JSON value for the
// "cache_updated" event), the typed setters of the list commands, and the stale-while-refresh read they
// answer with.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "panel/api_cache.h"
#include "panel/invite.h"
#include "panel/notice.h"
#include "panel/order.h"
#include "panel/payment_method.h"
#include "panel/plan.h"
#include "panel/traffic_log.h"
#include "panel/user.h"
#include "utils/result.h"

namespace tv::api {

struct UserCodec {
  static Result<User> read(std::string_view text) { return read_user(text); }
  static Result<std::string> write(const User& value) { return write_user(value); }
  static OrderedJson to_value(const User& value) { return user_to_value(value); }
};
struct PlansCodec {
  static Result<std::vector<Plan>> read(std::string_view text) { return read_plans(text); }
  static Result<std::string> write(const std::vector<Plan>& value) { return write_plans(value); }
  static OrderedJson to_value(const std::vector<Plan>& value) { return plans_to_value(value); }
};
struct PaymentMethodsCodec {
  static Result<std::vector<PaymentMethod>> read(std::string_view text) { return read_payment_methods(text); }
  static Result<std::string> write(const std::vector<PaymentMethod>& value) { return write_payment_method(value); }
  static OrderedJson to_value(const std::vector<PaymentMethod>& value) { return payment_methods_to_value(value); }
};
struct NoticesCodec {
  static Result<std::vector<Notice>> read(std::string_view text) { return read_notices(text); }
  static Result<std::string> write(const std::vector<Notice>& value) { return write_notices(value); }
  static OrderedJson to_value(const std::vector<Notice>& value) { return notices_to_value(value); }
};
struct TrafficLogCodec {
  static Result<std::vector<TrafficLog>> read(std::string_view text) { return read_traffic_logs(text); }
  static Result<std::string> write(const std::vector<TrafficLog>& value) { return write_traffic_log(value); }
  static OrderedJson to_value(const std::vector<TrafficLog>& value) { return traffic_logs_to_value(value); }
};
struct OrdersCodec {
  static Result<std::vector<OrderDetail>> read(std::string_view text) { return read_order_detail(text); }
  static Result<std::string> write(const std::vector<OrderDetail>& value) { return write_orders(value); }
  static OrderedJson to_value(const std::vector<OrderDetail>& value) {
    OrderedJson out = OrderedJson::array();
    for (const auto& order : value) out.push_back(order_to_value(order));
    return out;
  }
};
struct InviteCodec {
  static Result<InviteData> read(std::string_view text) { return read_invite_data(text); }
  static Result<std::string> write(const InviteData& value) { return write_invite_data(value); }
  static OrderedJson to_value(const InviteData& value) { return invite_data_to_value(value); }
};

// The typed setters: the lifetime comes from the key the caller passes.
void cache_set_plans(const CacheKey& key, const std::vector<Plan>& plans);
void cache_set_payment_methods(const CacheKey& key, const std::vector<PaymentMethod>& methods);
void cache_set_traffic_log(const CacheKey& key, const std::vector<TrafficLog>& logs);
void cache_set_orders(const CacheKey& key, const std::vector<OrderDetail>& orders);
void cache_set_invite_info(const CacheKey& key, const InviteData& data);

// Runs a background refresh task on the cache's own workers.
void run_cache_refresh(std::function<void()> task);
// Tests: waits until no background refresh runs.
void wait_cache_refreshes();

// Stale-while-refresh: a stored value is answered at once; when it has expired, one background task per
// key fetches again, stores the result and emits "cache_updated" {"key": <name>, "data": <value>}. With
// nothing stored the value is fetched, stored and answered. A result fetched across a clear_all (logout,
// expired session) is never stored nor announced.
template <class Codec, class T>
Result<T> read_stale_or_fetch(const CacheKey& key, std::function<Result<T>()> fetch);

// Emits "cache_updated" through the process-wide application handle, when there is one.
void emit_cache_updated(const CacheKey& key, const OrderedJson& data);

template <class Codec, class T>
Result<T> read_stale_or_fetch(const CacheKey& key, std::function<Result<T>()> fetch) {
  ApiCache& cache = api_cache();
  if (auto found = cache.get_stale<Codec>(key)) {
    if (found->second) {
      run_cache_refresh([key, fetch] {
        ApiCache& cache = api_cache();
        if (!cache.try_mark_refreshing(key)) return;
        // A refresh that finished while this task waited has made the entry fresh already.
        if (auto current = cache.get_stale_text(key); current && !current->stale) {
          cache.unmark_refreshing(key);
          return;
        }
        const auto generation = cache.generation();
        auto fresh = fetch();
        if (fresh && cache.set_if<Codec>(key, *fresh, generation)) emit_cache_updated(key, Codec::to_value(*fresh));
        cache.unmark_refreshing(key);
      });
    }
    return std::move(found->first);
  }
  const auto generation = cache.generation();
  auto fresh = fetch();
  if (fresh) cache.set_if<Codec>(key, *fresh, generation);
  return fresh;
}

}  // namespace tv::api
