/*
 * Runs GETs for equivalent URLs on a shared worker pool, batch by batch, and hands back the first
 * or the fastest accepted reply. race_fetch_any opens one Channel per batch, spawn_batch queues a
 * task per URL, and run_task sends the request, lets the validator judge the body and puts an
 * accepted record into the channel. A failed task sends no record, so the receiver learns of it
 * only through sender_done, which must follow once per URL or receive would wait without end.
 */
#include "remote/race_fetch.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "app/logging.h"
#include "utils/http_status.h"
#include "utils/utf8.h"
#include "utils/worker_pool.h"

namespace tv::api {
namespace {

using Clock = std::chrono::steady_clock;
using Record = FetchResult<std::any>;

constexpr std::string_view kTarget = "tessavorn::utils::race_fetch";

// The requests of every call share one pool; its threads end with the process, after every task has.
WorkerPool& fetch_pool() {
  static WorkerPool pool(256);
  return pool;
}

// One batch's result channel: many senders, one receiver; closes when every sender has ended.
class Channel {
 public:
  // The count is fixed to the batch size up front, so the channel cannot close while later tasks
  // are still waiting to start.
  explicit Channel(std::size_t senders) : open_senders_(senders) {}

  void send(Record record) {
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
    changed_.notify_all();
  }
  // Call it once per counted sender, after its last send: a missing call keeps the channel open,
  // and one too many wraps the unsigned count.
  void sender_done() {
    std::lock_guard lock(mutex_);
    --open_senders_;
    changed_.notify_all();
  }
  // The next record, or none once the channel is closed and empty.
  std::optional<Record> receive() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !records_.empty() || open_senders_ == 0; });
    // Records are looked at before closure, so one sent by the last sender is still delivered.
    if (records_.empty()) return std::nullopt;
    Record record = std::move(records_.front());
    records_.pop_front();
    return record;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Record> records_;
  std::size_t open_senders_;
};

struct Task {
  std::string url;
  std::chrono::milliseconds limit;
  std::shared_ptr<const HttpClient> client;
  std::shared_ptr<const Validator<std::any>> validator;
  std::shared_ptr<Channel> channel;
  std::stop_token cancel;  // race mode only
  // Views a string literal and so stays valid after race_fetch_any has returned; a temporary
  // string would not.
  std::string_view prefix;
  Clock::time_point started;
};

void run_task(const Task& t) {
  const std::string prefix(t.prefix);
  // A task still queued when its batch was won ends here without a request. The empty token of
  // benchmark mode never reports a stop.
  if (t.cancel.stop_requested()) {
    TV_LOG_DEBUG(kTarget, "[race_fetch] Request cancelled: " + t.url);
    return;
  }
  // The limit counts from the task's start and covers the body; the client's own limit may be shorter.
  auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(t.limit - (Clock::now() - t.started));
  // Raised to at least 1 ms because HttpClient::send takes zero as no limit given.
  auto response = t.client->get(t.url, std::max(remaining, std::chrono::milliseconds(1)), t.cancel);
  if (!response) {
    const HttpError& e = response.error();
    if (e.kind == HttpError::Kind::Cancelled) {
      TV_LOG_DEBUG(kTarget, "[race_fetch] Request cancelled: " + t.url);
    } else if (e.kind == HttpError::Kind::Timeout && Clock::now() - t.started >= t.limit) {
      // Reached only when the task's own limit is used up; a timeout from the client's shorter
      // limit is logged below with its own message.
      TV_LOG_WARN(kTarget, prefix + t.url + " timeout after " + std::to_string(t.limit.count()) + "ms");
    } else {
      TV_LOG_WARN(kTarget, prefix + t.url + " failed: " + e.message);
    }
    return;
  }
  if (response->status < 200 || response->status > 299) {
    TV_LOG_WARN(kTarget, prefix + t.url + " failed: HTTP status " + status_text(response->status));
    return;
  }
  auto value = (*t.validator)(utf8::lossy(response->body));
  if (!value) return;
  // Taken after the validator has run, so the time spent judging the body counts in elapsed_ms.
  auto elapsed = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t.started).count());
  TV_LOG_DEBUG(kTarget, prefix + "Success: " + t.url + " (" + std::to_string(elapsed) + "ms)");
  t.channel->send(Record{std::move(*value), t.url, elapsed});
}

// Spawns one task per URL of the batch; none is joined.
void spawn_batch(const std::vector<std::string>& batch, const Task& prototype) {
  for (const auto& url : batch) {
    Task task = prototype;
    task.url = url;
    bool queued = fetch_pool().submit([task = std::move(task)]() mutable {
      // The clock starts when a worker picks the task up, so time in the queue counts neither
      // against the limit nor in elapsed_ms.
      task.started = Clock::now();
      run_task(task);
      task.channel->sender_done();
    });
    // A refused task never reaches its own sender_done, so it is counted off here.
    if (!queued) prototype.channel->sender_done();
  }
}

}  // namespace

std::optional<FetchResult<std::any>> race_fetch_any(const HttpClient& client, const std::vector<std::string>& urls,
                                                    std::chrono::milliseconds limit, std::size_t batch_size,
                                                    FetchMode mode, const Validator<std::any>& validator) {
  if (urls.empty()) return std::nullopt;
  // Zero, or a size above the list, means one batch of all URLs; 5 URLs with size 2 run as 2, 2
  // and 1.
  const std::size_t length = batch_size == 0 || batch_size > urls.size() ? urls.size() : batch_size;
  // Copied into shared ownership because losing tasks of a race can outlive this call and the
  // caller's objects.
  auto shared_client = std::make_shared<const HttpClient>(client);
  auto shared_validator = std::make_shared<const Validator<std::any>>(validator);
  std::vector<Record> collected;

  for (std::size_t first = 0; first < urls.size(); first += length) {
    std::vector<std::string> batch(urls.begin() + first, urls.begin() + std::min(first + length, urls.size()));
    auto channel = std::make_shared<Channel>(batch.size());
    std::stop_source cancel;
    Task prototype{{}, limit, shared_client, shared_validator, channel,
                   mode == FetchMode::Race ? cancel.get_token() : std::stop_token{},
                   mode == FetchMode::Race ? "[race_fetch] " : "[benchmark_fetch] ", {}};
    spawn_batch(batch, prototype);
    if (mode == FetchMode::Race) {
      // None means that the whole batch ended without an accepted reply, and only then does the
      // next batch start.
      if (auto winner = channel->receive()) {
        // Tells the losers to stop but does not wait for them; a late record just stays in the
        // channel, which the remaining tasks keep alive.
        cancel.request_stop();
        return winner;
      }
      continue;
    }
    while (auto record = channel->receive()) collected.push_back(std::move(*record));
  }
  if (collected.empty()) return std::nullopt;
  // Stable, so equal times keep their order of arrival and an earlier batch wins the tie.
  std::stable_sort(collected.begin(), collected.end(),
                   [](const Record& a, const Record& b) { return a.elapsed_ms < b.elapsed_ms; });
  return std::move(collected.front());
}

}  // namespace tv::api
