// The panel session driven at random: the user signs in or registers (each time a new sign-in), signs out, asks
// for the account's lists, empties them, preloads them and downloads the subscription; the panel answers some
// requests late and in any order, stops taking the stored sign-in, or keeps taking older ones; the user refresh's
// tick comes, its answer at once or late. Every answer of a signed-in endpoint carries the sign-in it was given
// to. After every step: the stored sign-in is the model's, only a refusal of the stored sign-in ended the session
// (once), and nothing the page is answered or told, the cache holds or sub.yaml stores belongs to another
// sign-in. A failure prints the seed and the steps; TESSAVORN_SESSION_ROAD_SEED replays it and
// TESSAVORN_SESSION_ROAD_STEPS runs longer.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "commands/register.h"
#include "core/core_binary.h"
#include "core/core_manager.h"
#include "events/recording_app.h"
#include "panel/api_cache.h"
#include "panel/cache_codecs.h"
#include "panel/user_refresh.h"
#include "remote/oss_test_env.h"
#include "standins/panel/panel_launcher.h"
#include "state/app_data.h"
#include "state/auth_credentials.h"
#include "utils/background.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kPassword = "correct horse";
constexpr const char* kNotSignedIn = "未登录";

// The sign-ins a text names.
std::set<std::string> marks(const std::string& text) {
  static const std::regex mark("road-[0-9]{4}");
  std::set<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), mark); it != std::sregex_iterator(); ++it) {
    out.insert(it->str());
  }
  return out;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The sign-in a logged request went with: its Authorization, or the subscription link's token.
std::string sent_with(const json& entry) {
  const std::string auth = entry["headers"].value("authorization", std::string());
  if (!auth.empty()) return auth;
  const std::string query = entry.value("query", std::string());
  return query.rfind("token=", 0) == 0 ? query.substr(6) : std::string();
}

std::string error_code(const std::string& error) {
  const json record = json::parse(error, nullptr, false);
  return record.is_object() ? record.value("code", "") : "";
}

// What the page asks for: the command, the cache entry it reads through (none for the subscription) and the
// panel paths at which the panel may hold its answer.
struct Ask {
  const char* command;
  const char* cache;  // the page's name of the cache key
  std::vector<const char*> paths;
};

const std::vector<Ask>& asks() {
  static const std::vector<Ask> all = {
      {"fetch_plans", "plans", {"/api/v1/user/plan/fetch"}},
      {"get_payment_methods", "payment_methods", {"/api/v1/user/order/getPaymentMethod"}},
      {"get_user_info", "user_info", {"/api/v1/user/getSubscribe", "/api/v1/user/info"}},
      {"get_notices", "notices", {"/api/v1/user/notice/fetch"}},
      {"fetch_and_save_subscription", nullptr, {"/api/v1/user/getSubscribe", "/api/v1/client/subscribe"}},
  };
  return all;
}

using Reply = Result<json, std::string>;

// A request the panel holds until the road lets its answer land: the page's, or (no ask) a refresh tick's.
struct Late {
  const Ask* ask;
  std::size_t seq;
  std::string sign_in;  // what it was sent with
  std::thread caller;
  Reply reply = fail(std::string("no answer"));
};

// The user refresh's tick fetches the user as get_user_info does.
const Ask& tick_ask() { return asks()[2]; }

class SessionWorld {
 public:
  explicit SessionWorld(std::uint64_t seed) : rng_(seed), dispatcher_(state_) {
    app::reset_global_app_handle_for_tests();
    app::set_global_app_handle(app_);
    env_.set(core::kDevFolderVariable, std::nullopt);
    env_.set("TESSAVORN_SERVICE_SOCKET", (env_.root() / "no-service.sock").string());
    core::core_manager().reset_for_tests();
    api::api_cache().clear_all();
    api::set_user_refresh_time_for_tests(&time_, &time_);  // its ticks come when the road moves the time
    (void)state::app_data_store().update([](state::EncryptedAppData& data) { data.credentials.reset(); });
    commands::register_all(dispatcher_);
    panel_.script({{"path", "/oss/config"}, {"body", {{"domain", {panel_.base()}}}}, {"body_base64", true},
                   {"content_type", "text/plain"}});
    env_.use_links({panel_.url("/oss/config")});
    // Each answer names the sign-in it was given to: a plan's and a payment method's name, a notice's title, the
    // user's uuid, the subscription link's token and so the subscription's node.
    json state = panel_.get("/__standin/state");
    state["plans"][0]["name"] = "{{auth}}";
    state["payment_methods"][0]["name"] = "{{auth}}";
    state["notices"][0]["title"] = "{{auth}}";
    state["user"]["subscribe"]["uuid"] = "{{auth}}";
    state["user"]["info"]["uuid"] = "{{auth}}";
    state["user"]["subscribe"]["subscribe_url"] = "{{base}}/api/v1/client/subscribe?token={{auth}}";
    panel_.set_state({{"plans", state["plans"]},
                      {"payment_methods", state["payment_methods"]},
                      {"notices", state["notices"]},
                      {"user", state["user"]},
                      {"subscription",
                       {{"body", "proxies:\n  - {name: \"{{token}}\", type: ss, server: 127.0.0.1, port: 1, "
                                 "cipher: aes-128-gcm, password: x}\n"}}}});
    auto config = call("init_oss_config");
    EXPECT_TRUE(config) << (config ? "" : config.error());
  }

  ~SessionWorld() {
    for (auto& late : late_) {
      panel_.release(late->seq);
      if (late->caller.joinable()) late->caller.join();
    }
    api::wait_cache_refreshes();
    api::end_user_refresh_for_tests();
    time_.advance(api::kUserRefreshInterval);  // refresh tasks of earlier sign-ins end at their next tick
    api::wait_user_refresh_idle(5s);
    api::set_user_refresh_time_for_tests(nullptr, nullptr);
    api::api_cache().clear_all();
    core::core_manager().reset_for_tests();
  }

  void step() {
    const std::size_t logged = panel_.requests().size();
    const auto stored_before = stored_;
    std::optional<std::string> also;  // a late request's sign-in, which its own road goes on sending
    const std::size_t told = app_->events("user_info_updated").size();
    switch (pick({3, 2, 1, 4, 4, late_.empty() ? 0 : 5, 2, 1, 2, 1})) {
      case 0: sign_in(); break;
      case 1: sign_out(); break;
      case 2: revoke(); break;
      case 3: ask_now(pick_ask()); break;
      case 4: ask_late(pick_ask()); break;
      case 5: also = land(); break;
      case 6: forget(); break;
      case 7: preload(); break;
      case 8: tick(); break;
      default: tick_late(); break;
    }
    check(logged, told, {stored_before, stored_, also});
  }

  std::string story() const {
    std::ostringstream out;
    for (std::size_t i = 0; i < trace_.size(); ++i) out << "  " << i + 1 << ". " << trace_[i] << "\n";
    return out.str();
  }

 private:
  std::size_t pick(std::vector<int> weights) {
    return std::discrete_distribution<std::size_t>(weights.begin(), weights.end())(rng_);
  }
  bool coin() { return std::uniform_int_distribution<int>(0, 1)(rng_) == 1; }
  const Ask& pick_ask() { return asks()[std::uniform_int_distribution<std::size_t>(0, asks().size() - 1)(rng_)]; }
  void note(std::string line) { trace_.push_back(std::move(line)); }

  Reply call(const std::string& command, json args = json::object()) {
    auto reply = dispatcher_.call_sync(command, std::move(args), app_);
    if (!reply) return fail(reply.error());
    return json(*reply);
  }

  bool accepted(const std::string& sign_in) const { return accepted_.count(sign_in) > 0; }

  // --- the user's and the panel's actions ----------------------------------------------------------------

  void sign_in() {
    char name[24];
    std::snprintf(name, sizeof name, "road-%04d", ++sign_ins_);
    const std::string auth = name;
    const bool keeps_older = coin();
    const bool registers = pick({3, 1}) == 1;  // a new account opens a session as a sign-in does
    note(std::string(registers ? "the user registers (" : "the user signs in (") + auth +
         (keeps_older ? ", the panel still takes the older ones)" : ")"));
    if (!keeps_older) accepted_.clear();
    json older = json(std::vector<std::string>(accepted_.begin(), accepted_.end()));
    accepted_.insert(auth);
    panel_.set_state({{"account", {{"auth_data", auth}, {"token", "tok-" + auth}, {"accepted", older}}}});
    if (registers) email_ = "user" + auth.substr(4) + "@example.com";
    auto user = registers ? call("register", {{"email", email_}, {"password", kPassword}, {"emailCode", "123456"}})
                          : call("login", {{"email", email_}, {"password", kPassword}});
    ASSERT_TRUE(user) << user.error();
    EXPECT_EQ(marks(user->dump()), std::set<std::string>{auth}) << "the user of the new sign-in";
    stored_ = auth;
    auto started = call("start_user_refresh");  // as the page does after signing in
    EXPECT_TRUE(started) << started.error();
  }

  void sign_out() {
    note("the user signs out");
    auto out = call("logout");
    EXPECT_TRUE(out) << out.error();
    stored_.reset();
  }

  void revoke() {
    note("the panel stops taking every sign-in");
    accepted_.clear();
    panel_.set_state({{"account", {{"auth_data", "revoked"}, {"accepted", json::array()}}}});
  }

  void forget() {
    const bool all = coin();
    const Ask& ask = asks()[std::uniform_int_distribution<std::size_t>(0, asks().size() - 2)(rng_)];
    note(std::string("the page empties the cache of ") + (all ? "all" : ask.cache));
    auto done = call("invalidate_cache", {{"key", all ? "all" : ask.cache}});
    EXPECT_TRUE(done) << done.error();
  }

  void preload() {
    note("the page preloads the lists");
    auto done = call("preload_user_data");
    EXPECT_TRUE(done) << done.error();
    api::wait_cache_refreshes();
    // Its five requests go out with the stored sign-in; a refused one ends the session, and only once.
    if (stored_ && !accepted(*stored_)) end_session();
  }

  // Waits until the refresh tasks have finished more than `done` refreshes; false after 10 s.
  static bool refreshed_past(std::uint64_t done, const std::function<bool()>& stop_early = {}) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (api::user_refreshes_done() == done && std::chrono::steady_clock::now() < deadline) {
      if (stop_early && stop_early()) return false;
      std::this_thread::sleep_for(5ms);
    }
    return api::user_refreshes_done() != done;
  }

  // The refresh task's next tick comes; `held`, where its request waits. Waits until the tick's refresh is done or
  // its request is parked. False when no task runs or one is still parked.
  bool come_tick(const char* held) {
    if (!api::user_refresh_running() || tick_parked_) return false;
    std::set<std::size_t> known;
    for (const auto& late : late_) known.insert(late->seq);
    if (held) panel_.hold(held);
    const std::uint64_t done = api::user_refreshes_done();
    time_.advance(api::kUserRefreshInterval);
    const bool finished = refreshed_past(done, [&] {
      if (!held) return false;
      for (std::size_t seq : panel_.held()) {
        if (!known.count(seq)) parked_tick_ = seq;
      }
      return parked_tick_.has_value();
    });
    if (parked_tick_) return true;
    if (held) panel_.hold(held, 0);
    EXPECT_TRUE(finished) << "the refresh tick never finished";
    return true;
  }

  void tick() {
    const auto sign_in = stored_;
    const std::size_t told = app_->events("user_info_updated").size();
    if (!come_tick(nullptr)) return note("the time stands: no refresh runs, or its tick waits for an answer");
    note("the refresh tick comes" + std::string(sign_in && !accepted(*sign_in) ? ", a refusal" : ""));
    ASSERT_TRUE(sign_in) << "a refresh ran while signed out";
    judge_tick(*sign_in, told, false);
  }

  void tick_late() {
    if (late_.size() >= 3 || !stored_) return tick();
    const char* path = tick_ask().paths[std::uniform_int_distribution<std::size_t>(0, 1)(rng_)];
    const std::string sign_in = *stored_;
    const std::size_t told = app_->events("user_info_updated").size();
    if (!come_tick(path)) return note("the time stands: no refresh runs, or its tick waits for an answer");
    if (!parked_tick_) {
      // Refused before it reached the held path.
      note("the refresh tick comes, a refusal before " + std::string(path));
      return judge_tick(sign_in, told, false);
    }
    note("the refresh tick comes, the panel holds its answer at " + std::string(path));
    tick_parked_ = true;
    late_.emplace_back(std::make_unique<Late>(Late{nullptr, *parked_tick_, sign_in, {}}));
    parked_tick_.reset();
    EXPECT_EQ(sent_with(panel_.requests()[late_.back()->seq]), sign_in) << "the tick sent with the stored sign-in";
  }

  // After a refresh tick sent with `sign_in`: the page heard the user of that sign-in once, where it is still the
  // stored one and the answer was not late (a late one may be dropped), and nothing else; a refusal of the stored
  // sign-in ended the session.
  void judge_tick(const std::string& sign_in, std::size_t told, bool late) {
    const auto events = app_->events("user_info_updated");
    std::size_t heard = 0;
    for (std::size_t i = told; i < events.size(); ++i, ++heard) {
      EXPECT_EQ(marks(events[i].payload.dump()), std::set<std::string>{sign_in}) << "the page heard another's user";
    }
    if (!accepted(sign_in)) {
      EXPECT_EQ(heard, 0u) << "the page heard a refused sign-in's user";
      if (stored_ == sign_in) end_session();
      return;
    }
    if (stored_ != sign_in) {
      EXPECT_EQ(heard, 0u) << "the page heard the user of a sign-in no longer stored";
    } else if (late) {
      // A late answer is dropped where the cache was emptied while it was held.
      EXPECT_LE(heard, 1u) << "the page heard the user twice";
    } else {
      EXPECT_EQ(heard, 1u) << "the page did not hear the refreshed user";
    }
  }

  void end_session() {
    ++ends_;
    stored_.reset();
  }

  // An answer the page got while `sign_in` was the stored one (or, for a late one, was sent with it).
  void judge(const Ask& ask, const Reply& reply, const std::optional<std::string>& sign_in, bool late) {
    if (!sign_in) {
      EXPECT_FALSE(reply) << ask.command << " answered while signed out";
      if (!reply) {
        EXPECT_EQ(reply.error(), kNotSignedIn);
      }
      return;
    }
    if (!ask.cache && late && stored_ != sign_in) {
      // A download that outlived its sign-in stores nothing, whatever the panel answered.
      EXPECT_FALSE(reply) << "a subscription stored for a sign-in no longer stored";
      if (!reply && reply.error() == kNotSignedIn) return;
    }
    if (reply) {
      EXPECT_EQ(marks(reply->dump()), std::set<std::string>{*sign_in}) << ask.command << " answered another's data";
      if (!ask.cache) sub_mark_ = *sign_in;
      return;
    }
    ASSERT_EQ(error_code(reply.error()), "E4005") << ask.command << ": " << reply.error();
    EXPECT_FALSE(accepted(*sign_in)) << ask.command << " refused a sign-in the panel takes";
    if (stored_ == sign_in) end_session();
  }

  void ask_now(const Ask& ask) {
    note(std::string("the page asks ") + ask.command);
    const auto sign_in = stored_;
    judge(ask, call(ask.command), sign_in, false);
  }

  void ask_late(const Ask& ask) {
    if (late_.size() >= 3 || !stored_) return ask_now(ask);
    if (ask.cache) {
      auto emptied = call("invalidate_cache", {{"key", ask.cache}});
      EXPECT_TRUE(emptied) << emptied.error();
    }
    const char* path = ask.paths[std::uniform_int_distribution<std::size_t>(0, ask.paths.size() - 1)(rng_)];
    note(std::string("the page asks ") + ask.command + ", the panel holds its answer at " + path);
    std::set<std::size_t> known;
    for (const auto& late : late_) known.insert(late->seq);
    panel_.hold(path);
    Late& late = *late_.emplace_back(std::make_unique<Late>(Late{&ask, 0, *stored_, {}}));
    auto done = std::make_shared<std::atomic<bool>>(false);
    late.caller = std::thread([this, &late, done] {
      late.reply = call(late.ask->command);
      *done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::optional<std::size_t> parked;
    while (!parked && !*done && std::chrono::steady_clock::now() < deadline) {
      for (std::size_t seq : panel_.held()) {
        if (!known.count(seq)) parked = seq;
      }
      if (!parked) std::this_thread::sleep_for(5ms);
    }
    if (!parked) {
      // It never reached the held path: it failed on the way there (a refused first request).
      panel_.hold(path, 0);
      late.caller.join();
      const std::unique_ptr<Late> ended = std::move(late_.back());
      late_.pop_back();
      ASSERT_TRUE(*done) << ask.command << " neither answered nor reached " << path;
      return judge(ask, ended->reply, ended->sign_in, false);
    }
    late.seq = *parked;
    EXPECT_EQ(sent_with(panel_.requests()[*parked]), late.sign_in) << "sent with the stored sign-in";
  }

  std::optional<std::string> land() {
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, late_.size() - 1)(rng_);
    const std::unique_ptr<Late> held = std::move(late_[at]);
    late_.erase(late_.begin() + static_cast<std::ptrdiff_t>(at));
    Late& late = *held;
    if (!late.ask) return land_tick(late);
    note(std::string("the answer to ") + late.ask->command + " (" + late.sign_in + ") lands" +
         (accepted(late.sign_in) ? "" : ", a refusal"));
    EXPECT_TRUE(panel_.release(late.seq));
    late.caller.join();
    judge(*late.ask, late.reply, late.sign_in, true);
    return late.sign_in;
  }

  std::optional<std::string> land_tick(Late& late) {
    note("the answer to the refresh tick (" + late.sign_in + ") lands" + (accepted(late.sign_in) ? "" : ", a refusal"));
    const std::size_t told = app_->events("user_info_updated").size();
    const std::uint64_t done = api::user_refreshes_done();
    EXPECT_TRUE(panel_.release(late.seq));
    // Its second request may be held too: the refresh is done when the task counts it.
    EXPECT_TRUE(refreshed_past(done)) << "the landed refresh tick never finished";
    tick_parked_ = false;
    judge_tick(late.sign_in, told, true);
    return late.sign_in;
  }

  // --- the invariants ----------------------------------------------------------------------------------------

  void check(std::size_t logged, std::size_t told, std::vector<std::optional<std::string>> may_send) {
    auto credentials = state::load_credentials();
    EXPECT_EQ(credentials ? std::optional(credentials->auth_data) : std::nullopt, stored_) << "the stored sign-in";
    EXPECT_EQ(app_->events("session_expired").size(), ends_) << "times the page was sent to sign-in";
    EXPECT_TRUE(!api::user_refresh_running() || stored_) << "the user refresh runs while signed out";
    // The page hears only the user of the sign-in stored after the step, or of one the step's road sent with.
    const auto heard = app_->events("user_info_updated");
    for (std::size_t i = told; i < heard.size(); ++i) {
      const auto names = marks(heard[i].payload.dump());
      EXPECT_EQ(names.size(), 1u) << heard[i].payload.dump();
      if (names.size() != 1) continue;
      const std::optional<std::string> whose = *names.begin();
      EXPECT_TRUE(std::find(may_send.begin(), may_send.end(), whose) != may_send.end())
          << "the page heard the user of " << *whose;
    }

    // The cache holds nothing of another sign-in, and nothing at all while signed out.
    for (const Ask& ask : asks()) {
      if (!ask.cache) continue;
      const auto entry = api::api_cache().get_stale_text(*api::cache_key_from_name(ask.cache));
      if (!entry) continue;
      EXPECT_TRUE(stored_) << ask.cache << " cached while signed out";
      if (stored_) {
        EXPECT_EQ(marks(entry->data), std::set<std::string>{*stored_}) << ask.cache << " of another sign-in";
      }
    }

    const auto sub = env_.app_dir() / "sub.yaml";
    if (sub_mark_.empty()) {
      EXPECT_FALSE(std::filesystem::exists(sub)) << "a subscription nobody stored";
    } else {
      EXPECT_EQ(marks(read_text(sub)), std::set<std::string>{sub_mark_}) << "the stored subscription";
    }

    // Every request the step sent went with a sign-in stored during it (or a late one's, on its own road).
    const json log = panel_.requests();
    for (std::size_t i = logged; i < log.size(); ++i) {
      const std::string auth = sent_with(log[i]);
      if (auth.empty()) continue;
      const bool allowed = std::find(may_send.begin(), may_send.end(), std::optional(auth)) != may_send.end();
      EXPECT_TRUE(allowed) << log[i]["path"] << " sent with " << auth;
    }
  }

  std::mt19937_64 rng_;
  test::OssTestEnv env_;
  test::PanelStandin panel_;
  ManualTime time_;
  std::shared_ptr<events::test::RecordingApp> app_ = std::make_shared<events::test::RecordingApp>();
  app::AppState state_;
  app::Dispatcher dispatcher_;
  int sign_ins_ = 0;
  std::string email_ = "user@example.com";  // the account's, which a registration changes
  std::optional<std::string> stored_;  // the sign-in the client should hold
  std::set<std::string> accepted_;     // the sign-ins the panel takes
  std::string sub_mark_;               // whose subscription sub.yaml should be
  std::size_t ends_ = 0;               // sessions the client should have ended
  std::vector<std::unique_ptr<Late>> late_;
  bool tick_parked_ = false;                 // the refresh task waits for a held answer
  std::optional<std::size_t> parked_tick_;  // what come_tick found parked
  std::vector<std::string> trace_;
};

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

class SessionRoad : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(SessionRoad, InvariantsHoldAfterEveryStep) {
  const std::uint64_t seed = env_number("TESSAVORN_SESSION_ROAD_SEED", GetParam());
  const std::uint64_t steps = env_number("TESSAVORN_SESSION_ROAD_STEPS", 150);
  SessionWorld world(seed);
  ASSERT_FALSE(HasFailure()) << "the world did not come up";
  for (std::uint64_t i = 0; i < steps; ++i) {
    world.step();
    if (HasFailure()) {
      ADD_FAILURE() << "session road failed: replay with TESSAVORN_SESSION_ROAD_SEED=" << seed << "\n" << world.story();
      return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FixedSeeds, SessionRoad, ::testing::Values(1u, 2u, 3u));

}  // namespace
}  // namespace tv
