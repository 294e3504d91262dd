// The signed-in user served through ApiCache (60 s), and the background task that fetches it again every
// 60 seconds and pushes it to the page as "user_info_updated" until it is stopped.
#pragma once

#include <chrono>
#include <cstdint>

#include "panel/user.h"
#include "utils/background.h"
#include "utils/clock.h"
#include "utils/result.h"

namespace tv::api {

inline constexpr std::chrono::seconds kUserRefreshInterval{60};

// The cached User while fresh; otherwise fetched with the stored sign-in and stored. Failures: "未登录",
// the panel context's text, or the error record JSON of the fetch (after the session-expiry step).
Result<User> get_user_cached();

// Starts the refresh task unless one runs; false (and a warning) when it was running already.
bool start_user_refresh();
// Clears the running flag; the task ends at its next check, after the wait for its next tick (a refresh
// under way is finished). Callable from any thread.
void stop_user_refresh();
bool user_refresh_running();

// Tests: the clock and waiter the task times its ticks with (null restores the real ones), and a wait until
// no task is alive any more (false after `limit`).
void set_user_refresh_time_for_tests(const Clock* clock, Waiter* waiter);
// Tests: stops as above and also cuts the pending wait short, so the task ends without its tick.
void end_user_refresh_for_tests();
bool wait_user_refresh_idle(std::chrono::milliseconds limit);
// Tests: the refreshes the tasks have finished, whatever their outcome.
std::uint64_t user_refreshes_done();

}  // namespace tv::api
