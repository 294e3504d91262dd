// ApiCache: the process-wide in-memory cache of panel replies, kept as JSON text per CacheKey with the
// key's lifetime, read fresh or stale, plus the set of keys whose background refresh is under way and a
// generation that every clear_all moves on, so a fetch begun before a logout or a new sign-in never stores
// its result.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "utils/clock.h"
#include "utils/result.h"

namespace tv::api {

enum class CacheKeyKind : std::uint8_t { Plans, PaymentMethods, Notices, TrafficLog, UserInfo, InviteInfo, Orders, Custom };

struct CacheKey {
  CacheKeyKind kind = CacheKeyKind::Plans;
  std::string text;  // Custom only

  static CacheKey of(CacheKeyKind kind) { return CacheKey{kind, {}}; }
  static CacheKey custom(std::string text) { return CacheKey{CacheKeyKind::Custom, std::move(text)}; }
  bool operator==(const CacheKey& other) const {
    return kind == other.kind && (kind != CacheKeyKind::Custom || text == other.text);
  }
};

struct CacheKeyHash {
  std::size_t operator()(const CacheKey& key) const;
};

std::chrono::seconds cache_key_ttl(const CacheKey& key);
// The key as the page knows it ("plans", ..., "custom").
std::string_view cache_key_name(const CacheKey& key);
// The key in log lines: "Plans", ..., Custom("text") with quotes and backslashes escaped.
std::string cache_key_log_form(const CacheKey& key);
// The key that a page name stands for (Custom is never named); none for other names.
std::optional<CacheKey> cache_key_from_name(std::string_view name);

// The record type a cache codec reads and writes.
template <class Codec>
using CodecValue = std::remove_cvref_t<decltype(Codec::read(std::string_view()).value())>;

struct StaleText {
  std::string data;
  bool stale = false;
};

class ApiCache {
 public:
  using Generation = std::uint64_t;

  explicit ApiCache(const Clock* clock = nullptr) : clock_(clock) {}

  // The stored text while fresh (age at most the lifetime); expired entries stay in place.
  std::optional<std::string> get_text(const CacheKey& key) const;
  // The stored text whatever its age, with whether it has expired.
  std::optional<StaleText> get_stale_text(const CacheKey& key) const;
  // Stores (or replaces) the entry with the key's lifetime, its age starting now.
  void set_text(const CacheKey& key, std::string data);
  // As set_text, but only while no clear_all happened since `generation` was read; false when dropped.
  bool set_text_if(const CacheKey& key, std::string data, Generation generation);
  void invalidate(const CacheKey& key);
  void clear_all();
  Generation generation() const;

  // Single flight of background refreshes: true when this call marked the key.
  bool try_mark_refreshing(const CacheKey& key);
  void unmark_refreshing(const CacheKey& key);

  // Typed reads and writes through a codec (static read(text) -> Result<T>, write(value) -> Result<string>).
  template <class Codec>
  auto get(const CacheKey& key) const -> std::optional<CodecValue<Codec>>;
  template <class Codec>
  auto get_stale(const CacheKey& key) const
      -> std::optional<std::pair<CodecValue<Codec>, bool>>;
  template <class Codec, class T>
  void set(const CacheKey& key, const T& value);
  template <class Codec, class T>
  bool set_if(const CacheKey& key, const T& value, Generation generation);

  // Tests move time with a manual clock.
  void set_clock(const Clock* clock) { clock_ = clock; }

 private:
  struct Entry {
    std::string data;
    SteadyTime stored_at;
    std::chrono::seconds ttl;
  };
  SteadyTime now() const { return clock_ ? clock_->steady_now() : std::chrono::steady_clock::now(); }
  bool expired(const Entry& entry) const;
  bool store(const CacheKey& key, std::string data, const Generation* expected);
  static void log_deserialize_error(const CacheKey& key, const std::string& error);
  static void log_serialize_error(const CacheKey& key, const std::string& error);
  static void log_hit(const CacheKey& key);
  static void log_stale_read(const CacheKey& key, bool stale);

  const Clock* clock_;
  mutable std::shared_mutex entries_mutex_;
  std::unordered_map<CacheKey, Entry, CacheKeyHash> entries_;
  Generation generation_ = 0;  // under entries_mutex_
  std::shared_mutex refresh_mutex_;
  std::unordered_set<CacheKey, CacheKeyHash> refreshing_;
};

// The process-wide cache, made on first use and never destroyed.
ApiCache& api_cache();

// --- typed operations -------------------------------------------------------------------------------------

template <class Codec>
auto ApiCache::get(const CacheKey& key) const -> std::optional<CodecValue<Codec>> {
  std::shared_lock lock(entries_mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end() || expired(it->second)) return std::nullopt;
  auto value = Codec::read(it->second.data);
  if (!value) {
    log_deserialize_error(key, value.error());
    return std::nullopt;
  }
  log_hit(key);
  return std::move(value).value();
}

template <class Codec>
auto ApiCache::get_stale(const CacheKey& key) const
    -> std::optional<std::pair<CodecValue<Codec>, bool>> {
  std::shared_lock lock(entries_mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  auto value = Codec::read(it->second.data);
  if (!value) return std::nullopt;
  const bool stale = expired(it->second);
  log_stale_read(key, stale);
  return std::pair{std::move(value).value(), stale};
}

template <class Codec, class T>
void ApiCache::set(const CacheKey& key, const T& value) {
  auto text = Codec::write(value);
  if (!text) return log_serialize_error(key, text.error());
  store(key, std::move(text).value(), nullptr);
}

template <class Codec, class T>
bool ApiCache::set_if(const CacheKey& key, const T& value, Generation generation) {
  auto text = Codec::write(value);
  if (!text) {
    log_serialize_error(key, text.error());
    return false;
  }
  return store(key, std::move(text).value(), &generation);
}

}  // namespace tv::api
