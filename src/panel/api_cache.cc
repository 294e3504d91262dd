/*
 * Stores panel replies as text with a time stamp and a lifetime, and decides on each read whether
 * an entry still counts as fresh. The lifetime and names of a key come from one table indexed by
 * its kind. Writes funnel into store, which can refuse a result whose generation is out of date.
 * Entries and generation share one reader-writer lock; the refresh marks have their own, so
 * marking a key does not wait for readers.
 */
#include "panel/api_cache.h"

#include <array>
#include <mutex>

#include "app/logging.h"

namespace tv::api {
namespace {

constexpr std::string_view kTarget = "tessavorn::api::cache";

struct KeyInfo {
  std::string_view name;
  std::string_view log_form;
  std::chrono::seconds ttl;
};

using namespace std::chrono_literals;
// The rows must follow the order of CacheKeyKind, since info uses the kind as index. The custom
// row must stay last, because cache_key_from_name leaves out the last row.
constexpr std::array<KeyInfo, 8> kKeys = {{
    {"plans", "Plans", 60s},
    {"payment_methods", "PaymentMethods", 300s},
    {"notices", "Notices", 300s},
    {"traffic_log", "TrafficLog", 300s},
    {"user_info", "UserInfo", 60s},
    {"invite_info", "InviteInfo", 300s},
    {"orders", "Orders", 60s},
    {"custom", "Custom", 60s},
}};

const KeyInfo& info(const CacheKey& key) { return kKeys[static_cast<std::size_t>(key.kind)]; }

}  // namespace

std::size_t CacheKeyHash::operator()(const CacheKey& key) const {
  const std::size_t kind = static_cast<std::size_t>(key.kind);
  // Equality ignores the text of every kind but Custom, so the hash must ignore it too; otherwise
  // equal keys could land in different buckets.
  return key.kind == CacheKeyKind::Custom ? std::hash<std::string>{}(key.text) ^ kind : kind;
}

std::chrono::seconds cache_key_ttl(const CacheKey& key) { return info(key).ttl; }
std::string_view cache_key_name(const CacheKey& key) { return info(key).name; }

std::string cache_key_log_form(const CacheKey& key) {
  if (key.kind != CacheKeyKind::Custom) return std::string(info(key).log_form);
  std::string out = "Custom(\"";
  for (char c : key.text) {
    // The text a"b is logged as Custom("a\"b"), so a quote inside the text cannot be taken for its
    // end.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

std::optional<CacheKey> cache_key_from_name(std::string_view name) {
  for (std::size_t i = 0; i + 1 < kKeys.size(); ++i) {
    if (kKeys[i].name == name) return CacheKey::of(static_cast<CacheKeyKind>(i));
  }
  return std::nullopt;
}

bool ApiCache::expired(const Entry& entry) const {
  // The age can come out negative when set_clock has switched to an earlier clock; it then counts
  // as 0. With a lifetime of 60s, an age of exactly 60s is still fresh.
  const auto age = std::max(now() - entry.stored_at, SteadyTime::duration::zero());
  return age > entry.ttl;
}

std::optional<std::string> ApiCache::get_text(const CacheKey& key) const {
  std::shared_lock lock(entries_mutex_);
  auto it = entries_.find(key);
  // An expired entry is not erased: only a shared lock is held, and get_stale_text can still serve
  // it.
  if (it == entries_.end() || expired(it->second)) return std::nullopt;
  return it->second.data;
}

std::optional<StaleText> ApiCache::get_stale_text(const CacheKey& key) const {
  std::shared_lock lock(entries_mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return StaleText{it->second.data, expired(it->second)};
}

void ApiCache::set_text(const CacheKey& key, std::string data) { store(key, std::move(data), nullptr); }

bool ApiCache::set_text_if(const CacheKey& key, std::string data, Generation generation) {
  return store(key, std::move(data), &generation);
}

// A null expected stores unconditionally.
bool ApiCache::store(const CacheKey& key, std::string data, const Generation* expected) {
  const auto ttl = cache_key_ttl(key);
  std::unique_lock lock(entries_mutex_);
  // Checked under the same exclusive lock as the insertion, so no clear_all can slip in between. A
  // fetch that read generation 3 is dropped once a clear has made it 4.
  if (expected && *expected != generation_) {
    TV_LOG_DEBUG(kTarget, "[Cache] SKIP " + cache_key_log_form(key) + " (cleared while fetching)");
    return false;
  }
  entries_.insert_or_assign(key, Entry{std::move(data), now(), ttl});
  TV_LOG_DEBUG(kTarget, "[Cache] SET " + cache_key_log_form(key) + " (ttl: " + std::to_string(ttl.count()) + "s)");
  return true;
}

// Leaves the generation alone, so a set_text_if already on its way for this key still stores.
void ApiCache::invalidate(const CacheKey& key) {
  std::unique_lock lock(entries_mutex_);
  if (entries_.erase(key) > 0) TV_LOG_DEBUG(kTarget, "[Cache] INVALIDATE " + cache_key_log_form(key));
}

void ApiCache::clear_all() {
  std::unique_lock lock(entries_mutex_);
  const std::size_t count = entries_.size();
  entries_.clear();
  // Moves on even if the cache was empty, because a fetch begun earlier may still be about to
  // store.
  ++generation_;
  TV_LOG_INFO(kTarget, "[Cache] CLEAR all (" + std::to_string(count) + " entries)");
}

ApiCache::Generation ApiCache::generation() const {
  std::shared_lock lock(entries_mutex_);
  return generation_;
}

bool ApiCache::try_mark_refreshing(const CacheKey& key) {
  std::unique_lock lock(refresh_mutex_);
  // Testing and marking are one step under the lock, so of several callers just one gets true.
  // That caller must call unmark_refreshing on every way out, or later refreshes of the key are
  // refused.
  return refreshing_.insert(key).second;
}

void ApiCache::unmark_refreshing(const CacheKey& key) {
  std::unique_lock lock(refresh_mutex_);
  refreshing_.erase(key);
}

void ApiCache::log_deserialize_error(const CacheKey& key, const std::string& error) {
  TV_LOG_WARN(kTarget, "[Cache] Deserialize error for " + cache_key_log_form(key) + ": " + error);
}

void ApiCache::log_serialize_error(const CacheKey& key, const std::string& error) {
  TV_LOG_WARN(kTarget, "[Cache] Serialize error for " + cache_key_log_form(key) + ": " + error);
}

void ApiCache::log_hit(const CacheKey& key) { TV_LOG_DEBUG(kTarget, "[Cache] HIT " + cache_key_log_form(key)); }

void ApiCache::log_stale_read(const CacheKey& key, bool stale) {
  TV_LOG_DEBUG(kTarget, "[Cache] GET_STALE " + cache_key_log_form(key) + " (stale: " + (stale ? "true" : "false") + ")");
}

ApiCache& api_cache() {
  static ApiCache* cache = new ApiCache();
  return *cache;
}

}  // namespace tv::api
