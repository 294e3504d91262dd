// The road from start to a running core on the user's subscription, through the front-end commands, with
// the stand-in panel as remote configuration, panel and subscription server, and the stand-in core.
#include <fstream>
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
#include "support/http_test_server.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The names must agree across the sections: the rule points at the group "Proxy", and the group
// lists "HK 01". The core's controller listens on `controller_port`, while the mixed port is a
// free one chosen on each call.
std::string subscription_for_core(int controller_port) {
  return "mixed-port: " + std::to_string(test::closed_loopback_port()) + "\n" +
         "external-controller: 127.0.0.1:" + std::to_string(controller_port) + "\n" +
         "secret: road-secret\n"
         "proxies:\n"
         "  - {name: \"HK 01\", type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: x}\n"
         "proxy-groups:\n"
         "  - {name: Proxy, type: select, proxies: [\"HK 01\"]}\n"
         "rules:\n"
         "  - MATCH,Proxy\n";
}

// The controller requests the stand-in core wrote to its log file.
std::vector<json> core_requests(const std::filesystem::path& log) {
  // A missing log gives an empty list. The whole file is read on each call, so a caller who wants
  // only new requests must remember the earlier size and start from there.
  std::vector<json> out;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    // json::parse throws on empty input, so blank lines are skipped.
    if (!line.empty()) out.push_back(json::parse(line));
  }
  return out;
}

// The app handle, core manager, API cache and stored credentials are shared by the whole process,
// so each test resets them before it starts and ends background work before its own objects go.
class SignInRoad : public ::testing::Test {
 protected:
  SignInRoad() : dispatcher_(state_) {
    app::reset_global_app_handle_for_tests();
    app::set_global_app_handle(app_);
    env_.set(core::kDevFolderVariable, std::nullopt);
    env_.set("TESSAVORN_SERVICE_SOCKET", (env_.root() / "no-service.sock").string());
    // This is the file that core_requests() reads back.
    env_.set("STANDIN_CORE_REQUEST_LOG", core_log_.string());
    core::core_manager().reset_for_tests();
    core::CoreTimings timings;
    timings.ready_limit = 5s;
    timings.controller_timeout = 2s;
    core::core_manager().set_timings(timings);
    // Lists cached by an earlier test would otherwise answer fetch_plans without a request to the
    // panel, and the request counts below would be wrong.
    api::api_cache().clear_all();
    (void)state::app_data_store().update([](state::EncryptedAppData& data) { data.credentials.reset(); });
    commands::register_all(dispatcher_);

    // The remote configuration names the panel as the only domain.
    panel_.script({{"path", "/oss/config"}, {"body", {{"domain", {panel_.base()}}}}, {"body_base64", true},
                   {"content_type", "text/plain"}});
    // The configuration link leads to the panel as well, so init_oss_config has a single candidate
    // and must choose panel_.base().
    env_.use_links({panel_.url("/oss/config")});
    panel_.set_state({{"subscription", {{"body", subscription_for_core(test::closed_loopback_port())}}}});
    script_profile();
  }
  // This body runs before the members are destroyed, so refreshes still under way finish while the
  // panel, the app and the private folder exist.
  ~SignInRoad() override {
    api::wait_cache_refreshes();
    api::stop_user_refresh();
    core::core_manager().reset_for_tests();
  }

  // The plan "Basic" with id 1 is the source of the plan_name seen after login and of the single
  // entry that fetch_plans returns.
  void script_profile() {
    // The explicit json::array keeps the scripts, and the plan list inside, from being read as key
    // and value pairs of an object.
    panel_.script(json::array({
        {{"path", "/api/v1/user/getSubscribe"},
         {"body",
          {{"data",
            {{"email", "user@example.com"}, {"transfer_enable", 1024}, {"u", 1}, {"d", 2}, {"uuid", "u-1"},
             {"token", "subtok"}, {"subscribe_url", "{{base}}/api/v1/client/subscribe?token=subtok"},
             {"plan", {{"id", 1}, {"name", "Basic"}, {"transfer_enable", 1024}}}}}}}},
        {{"path", "/api/v1/user/info"},
         {"body", {{"data", {{"email", "user@example.com"}, {"transfer_enable", 1024}, {"uuid", "u-1"}}}}}},
        {{"path", "/api/v1/user/plan/fetch"}, {"body", {{"data", json::array({{{"id", 1}, {"name", "Basic"}}})}}}},
    }));
  }

  // A failure is recorded but does not stop the test, and the result is then null. Commands such
  // as logout also succeed with null, so the check inside this helper is what tells the two apart.
  // Calls that are meant to fail use call_sync directly.
  json ok(const std::string& name, json args = json::object()) {
    auto reply = dispatcher_.call_sync(name, std::move(args), app_);
    EXPECT_TRUE(reply) << name << ": " << (reply ? "" : reply.error());
    return reply ? json(*reply) : json();
  }

  // Declaration order matters: core_log_ is built from env_.root(), and dispatcher_ takes state_,
  // so each must come after what it uses.
  test::OssTestEnv env_;
  std::filesystem::path core_log_ = env_.root() / "core-requests.jsonl";
  test::PanelStandin panel_;
  std::shared_ptr<events::test::RecordingApp> app_ = std::make_shared<events::test::RecordingApp>();
  app::AppState state_;
  app::Dispatcher dispatcher_;
};

// The steps follow the order of a first use, and each needs the one before: the configuration
// gives the panel's address, login the credentials, the download the files, and start_core a core
// that can be told to reload.
TEST_F(SignInRoad, FromSignInToARunningCoreOnTheNewSubscription) {
  EXPECT_EQ(ok("has_credentials"), false);
  EXPECT_EQ(ok("init_oss_config")["bestApi"], panel_.base());
  EXPECT_EQ(ok("get_current_api_url"), panel_.base());

  const json user = ok("login", {{"email", "user@example.com"}, {"password", "correct horse"}});
  EXPECT_EQ(user["plan_name"], "Basic");
  EXPECT_EQ(ok("has_credentials"), true);

  // First download: the core is not running, so only the files change.
  EXPECT_EQ(ok("fetch_and_save_subscription")["email"], "user@example.com");
  EXPECT_TRUE(std::filesystem::exists(env_.app_dir() / "sub.yaml"));
  EXPECT_TRUE(std::filesystem::exists(env_.app_dir() / "runtime.yaml"));
  EXPECT_EQ(ok("start_core")["running"], true);
  // Requests made while the core started are left out, so only those caused by the second download
  // are searched.
  const std::size_t before = core_requests(core_log_).size();

  // Second download with the core running: it is told to load runtime.yaml again, by force.
  ok("fetch_and_save_subscription");
  // The checks inside the loop run only for a matching request; without this flag a download that
  // never told the core to reload would pass.
  bool reloaded = false;
  const auto requests = core_requests(core_log_);
  for (std::size_t i = before; i < requests.size(); ++i) {
    const json& request = requests[i];
    if (request["method"] == "PUT" && request["path"] == "/configs?force=true") {
      EXPECT_EQ(request["body"]["path"], (env_.app_dir() / "runtime.yaml").string());
      EXPECT_EQ(request["status"], 204);
      reloaded = true;
    }
  }
  EXPECT_TRUE(reloaded);

  EXPECT_EQ(ok("preload_user_data"), nullptr);
  // preload_user_data returns before its refreshes are done. Without the wait, fetch_plans could
  // find the cache empty and send a second request.
  api::wait_cache_refreshes();
  EXPECT_EQ(ok("fetch_plans").size(), 1u);
  EXPECT_EQ(panel_.requests("/api/v1/user/plan/fetch").size(), 1u) << "served from the preloaded cache";

  EXPECT_EQ(ok("logout"), nullptr);
  EXPECT_EQ(ok("has_credentials"), false);
  EXPECT_EQ(ok("check_subscription_exists"), true) << "signing out keeps the subscription";
  EXPECT_EQ(ok("get_core_status")["running"], true) << "and the running core";
}

// Two kinds of refusal are tried, a 401 on a list and a 403 on a shop command, and both must end
// the session with the same code and one event each.
TEST_F(SignInRoad, AnExpiredSessionOnAListSendsThePageBackToSignIn) {
  ok("init_oss_config");
  ok("login", {{"email", "user@example.com"}, {"password", "correct horse"}});
  ok("get_user_info");
  panel_.script({{"path", "/api/v1/user/plan/fetch"}, {"status", 401}, {"body", R"({"message":"expired"})"}});
  auto reply = dispatcher_.call_sync("fetch_plans", json::object(), app_);
  // The error text may be read only when the call failed, hence ASSERT here and not EXPECT.
  ASSERT_FALSE(reply);
  EXPECT_EQ(json::parse(reply.error())["code"], "E4005");
  EXPECT_EQ(app_->events("session_expired").size(), 1u);
  EXPECT_EQ(ok("get_user_refresh_status"), false);
  // The refused sign-in is gone: nothing more is sent with it.
  EXPECT_EQ(ok("has_credentials"), false);
  // The count is taken before the call and compared after it: an unchanged number proves that the
  // command was turned down locally, without asking the panel.
  const auto asked = panel_.requests("/api/v1/user/coupon/check").size();
  auto signed_out = dispatcher_.call_sync("check_coupon", json{{"planId", 1}, {"code", "SAVE10"}}, app_);
  ASSERT_FALSE(signed_out);
  // This local error is plain text, unlike the JSON with a code that a refusal by the panel
  // produces.
  EXPECT_EQ(signed_out.error(), "未登录");
  EXPECT_EQ(panel_.requests("/api/v1/user/coupon/check").size(), asked);

  // The commerce commands end the session the same way.
  ok("login", {{"email", "user@example.com"}, {"password", "correct horse"}});
  EXPECT_EQ(ok("check_coupon", {{"planId", 1}, {"code", "SAVE10"}})["valid"], true);
  panel_.script({{"path", "/api/v1/user/coupon/check"}, {"method", "POST"}, {"status", 403},
                 {"body", R"({"message":"未登录或登陆已过期"})"}});
  auto coupon = dispatcher_.call_sync("check_coupon", json{{"planId", 1}, {"code", "SAVE10"}}, app_);
  ASSERT_FALSE(coupon);
  EXPECT_EQ(json::parse(coupon.error())["code"], "E4005");
  // The recording app keeps its events through the whole test, so this is the first refusal's
  // event plus this one.
  EXPECT_EQ(app_->events("session_expired").size(), 2u);
  EXPECT_EQ(ok("has_credentials"), false);
}

// A refusal of the sign-in ends the session once, and only while that sign-in is the stored one: an answer that
// comes late, after the user signed in again or out, or after another refusal of it ended the session, leaves
// the stored sign-in and the page as they are.
TEST_F(SignInRoad, ARefusalEndsTheSessionOfTheSignInItRefusedOnly) {
  // What happens between sending the request and receiving its refusal. SecondRefusal does nothing
  // in between but sends two requests, whose refusals both hit the same sign-in.
  enum class Meanwhile { SignInAgain, SignOut, SecondRefusal };
  const struct {
    Meanwhile meanwhile;
    bool signed_in;
    std::size_t ends;
  } cases[] = {{Meanwhile::SignInAgain, true, 0}, {Meanwhile::SignOut, false, 0}, {Meanwhile::SecondRefusal, false, 1}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.meanwhile));
    ok("init_oss_config");
    // Each sign-in gets its own auth data, so an old one can be told from the stored one. The
    // first case uses numbers 1 and 2, the second 3, the third 4.
    panel_.set_state({{"account", {{"auth_data", "Bearer standin-auth-" + std::to_string(++round)}}}});
    ok("login", {{"email", "user@example.com"}, {"password", "correct horse"}});
    const std::size_t ends_before = app_->events("session_expired").size();
    // The lists and the shop's commands, each refused on its way.
    const struct {
      const char* command;
      json args;
      const char* method;
      const char* path;
    } calls[] = {{"fetch_plans", json::object(), "GET", "/api/v1/user/plan/fetch"},
                 {"check_coupon", {{"planId", 1}, {"code", "SAVE10"}}, "POST", "/api/v1/user/coupon/check"}};
    // With one refusal only fetch_plans is sent; with two, check_coupon goes out beside it.
    const std::size_t refusals = c.meanwhile == Meanwhile::SecondRefusal ? 2 : 1;
    std::vector<std::thread> late;
    for (std::size_t i = 0; i < refusals; ++i) {
      // The delay of 1000 ms leaves time to sign in again or out while the answer is pending.
      // "times" 1 uses the refusal up, so the fetch_plans made later with the new sign-in gets the
      // normal answer.
      panel_.script({{"path", calls[i].path}, {"method", calls[i].method}, {"status", 401},
                     {"body", R"({"message":"expired"})"}, {"delay_ms", 1000}, {"times", 1}});
      // The thread holds a reference into `calls`, which stays valid because the threads are
      // joined before this round ends. ASSERT_FALSE leaves only the lambda, not the test.
      late.emplace_back([this, &call = calls[i]] {
        auto reply = dispatcher_.call_sync(call.command, call.args, app_);
        ASSERT_FALSE(reply) << call.command;
        // The caller gets the expiry code in all three cases, even when the stored session is left
        // alone.
        EXPECT_EQ(json::parse(reply.error())["code"], "E4005");
      });
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The sign-in may change only after every request has reached the panel; otherwise a late one
    // would carry the new sign-in or none.
    const auto asked = [&] {
      for (std::size_t i = 0; i < refusals; ++i) {
        if (panel_.requests(calls[i].path).empty()) return false;
      }
      return true;
    };
    while (!asked() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    if (c.meanwhile == Meanwhile::SignInAgain) {
      panel_.set_state({{"account", {{"auth_data", "Bearer standin-auth-" + std::to_string(++round)}}}});
      ok("login", {{"email", "user@example.com"}, {"password", "correct horse"}});
    } else if (c.meanwhile == Meanwhile::SignOut) {
      ok("logout");
    }
    // All refusals must have been handled before the session and the events are checked.
    for (auto& t : late) t.join();
    EXPECT_EQ(ok("has_credentials"), c.signed_in);
    // The events of earlier rounds are still recorded, so only the difference counts. Two refusals
    // in the third case must give 1, not 2.
    EXPECT_EQ(app_->events("session_expired").size() - ends_before, c.ends) << "times the page was sent to sign-in";
    if (c.signed_in) EXPECT_FALSE(ok("fetch_plans").empty()) << "the new sign-in is sent";
    ok("logout");  // and the cached lists with it
    // asked() looks for an empty request log, so requests left from this round would let the next
    // one go on before its own had arrived.
    panel_.clear_log();
    script_profile();
  }
}

}  // namespace
}  // namespace tv
