#include "panel/user_refresh.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "app/app_handle.h"
#include "app/logging.h"
#include "panel/api_cache.h"
#include "panel/cache_codecs.h"
#include "panel/panel_request.h"
#include "panel/user_profile.h"

namespace tv::api {
namespace {

constexpr std::string_view kTarget = "tessavorn::api::user_refresh";
const CacheKey kUserKey = CacheKey::of(CacheKeyKind::UserInfo);

// The running flag, the task generation (so a task from before a stop/start pair ends), the refreshes done,
// the number of live tasks and the stop source of the newest one (only tests cut a wait short with it). Never
// destroyed: tasks are detached.
struct RefreshState {
  std::atomic<bool> running{false};
  std::atomic<std::uint64_t> generation{0};
  std::atomic<std::uint64_t> refreshes{0};
  std::atomic<const Clock*> clock{nullptr};
  std::atomic<Waiter*> waiter{nullptr};
  std::mutex mutex;
  std::condition_variable idle;
  int live = 0;
  std::stop_source stop;
};

RefreshState& refresh_state() {
  static RefreshState* state = new RefreshState();
  return *state;
}

bool active(const RefreshState& state, std::uint64_t generation) {
  return state.running.load() && state.generation.load() == generation;
}

void refresh_once() {
  TV_LOG_DEBUG(kTarget, "[RefreshTask] Refreshing user info...");
  ApiCache& cache = api_cache();
  cache.invalidate(kUserKey);
  const auto generation = cache.generation();
  auto user = get_user_cached();
  if (!user) {
    TV_LOG_WARN(kTarget, "[UserRefresh] Failed to refresh user info: " + user.error());
    TV_LOG_WARN(kTarget, "[RefreshTask] Failed to refresh user info: " + user.error());
    return;
  }
  // After a logout the previous account's user is not pushed to the page.
  if (cache.generation() != generation) return;
  if (auto handle = app::global_app_handle()) {
    try {
      handle->emit("user_info_updated", user_to_value(*user));
    } catch (...) {
      // The page may be gone; the next tick tries again.
    }
  }
  TV_LOG_DEBUG(kTarget, "[UserRefresh] User info refreshed");
}

void user_refresh_loop(std::uint64_t generation, std::stop_token stop, const Clock& clock, Waiter& waiter,
                       SteadyTime next) {
  RefreshState& state = refresh_state();
  // The first tick is due at the start and starts no refresh; later ticks keep their 60-second grid.
  while (active(state, generation)) {
    next += kUserRefreshInterval;
    const auto wait = next - clock.steady_now();
    if (wait.count() > 0) waiter.sleep_for(stop, wait);
    if (!active(state, generation)) break;
    refresh_once();
    ++state.refreshes;
  }
  TV_LOG_INFO(kTarget, "[UserRefresh] User info refresh task stopped");
  std::lock_guard lock(state.mutex);
  --state.live;
  state.idle.notify_all();
}

}  // namespace

Result<User> get_user_cached() {
  ApiCache& cache = api_cache();
  if (auto user = cache.get<UserCodec>(kUserKey)) return std::move(*user);
  // Read before the sign-in, so that a sign-in replaced meanwhile (which empties the cache) stores nothing.
  const auto generation = cache.generation();
  auto credentials = state::load_credentials();
  if (!credentials) return fail(std::string(kNotLoggedIn));
  auto context = panel_context();
  if (!context) return fail(std::move(context).error());
  auto user = handle_session_expired(fetch_user_profile(*context, credentials->auth_data));
  if (user) cache.set_if<UserCodec>(kUserKey, *user, generation);
  return user;
}

bool start_user_refresh() {
  RefreshState& state = refresh_state();
  bool expected = false;
  if (!state.running.compare_exchange_strong(expected, true)) {
    TV_LOG_WARN(kTarget, "[UserRefresh] Already running, skip start");
    return false;
  }
  TV_LOG_INFO(kTarget, "[UserRefresh] Starting user info refresh task (interval: " +
                           std::to_string(kUserRefreshInterval.count()) + "s)");
  std::stop_token token;
  std::uint64_t generation;
  {
    std::lock_guard lock(state.mutex);
    generation = ++state.generation;
    state.stop = std::stop_source();
    token = state.stop.get_token();
    ++state.live;
  }
  // The grid starts here, not when the thread first runs.
  const Clock& clock = state.clock.load() ? *state.clock.load() : system_clock();
  Waiter& waiter = state.waiter.load() ? *state.waiter.load() : real_waiter();
  std::thread(user_refresh_loop, generation, std::move(token), std::cref(clock), std::ref(waiter), clock.steady_now())
      .detach();
  return true;
}

void stop_user_refresh() {
  // Only the flag: a task waiting for its tick sees it when the tick comes, and a refresh under way finishes.
  refresh_state().running.store(false);
  TV_LOG_INFO(kTarget, "[UserRefresh] Stop signal sent");
}

void end_user_refresh_for_tests() {
  RefreshState& state = refresh_state();
  stop_user_refresh();
  std::lock_guard lock(state.mutex);
  state.stop.request_stop();
}

bool user_refresh_running() { return refresh_state().running.load(); }

void set_user_refresh_time_for_tests(const Clock* clock, Waiter* waiter) {
  refresh_state().clock = clock;
  refresh_state().waiter = waiter;
}

std::uint64_t user_refreshes_done() { return refresh_state().refreshes.load(); }

bool wait_user_refresh_idle(std::chrono::milliseconds limit) {
  RefreshState& state = refresh_state();
  std::unique_lock lock(state.mutex);
  return state.idle.wait_for(lock, limit, [&] { return state.live == 0; });
}

}  // namespace tv::api
