// One account test's world: a private home, a recording application handle, the stand-in panel chosen as
// the API endpoint, an empty ApiCache and nobody signed in; with helpers to script the user's profile and
// to read what the panel received.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "auth/credentials.h"
#include "events/recording_app.h"
#include "panel/api_cache.h"
#include "panel/cache_codecs.h"
#include "panel/panel_request.h"
#include "panel/user_refresh.h"
#include "remote/api_endpoint.h"
#include "remote/domain_mask.h"
#include "standins/panel/panel_launcher.h"
#include "state/app_data.h"
#include "support/http_test_server.h"
#include "support/private_env.h"

namespace tv::auth::test {

using nlohmann::json;

// What the stand-in panel's account holds (its default state).
inline constexpr const char* kEmail = "user@example.com";
inline constexpr const char* kPassword = "correct horse";
inline constexpr const char* kToken = "tok-standin-1";
inline constexpr const char* kAuthData = "Bearer standin-auth-1";
inline constexpr const char* kApiPath = "/api/v1/";

class AccountEnv : public tv::test::PrivateEnv {
 public:
  explicit AccountEnv(bool with_endpoint = true) {
    app::reset_global_app_handle_for_tests();
    app::set_global_app_handle(app);
    api::clear_domain_mask();
    api::reset_api_endpoint_for_tests();
    api::api_cache().clear_all();
    (void)state::app_data_store().update([](state::EncryptedAppData& data) { data.credentials.reset(); });
    api::set_panel_timeout_for_tests(std::chrono::seconds(3));
    if (with_endpoint) api::set_api_endpoint(panel.base(), kApiPath);
    script_profile();
  }
  ~AccountEnv() {
    api::wait_cache_refreshes();
    api::end_user_refresh_for_tests();
    api::wait_user_refresh_idle(std::chrono::seconds(5));
    api::set_panel_timeout_for_tests(std::chrono::milliseconds(0));
    api::reset_api_endpoint_for_tests();
    api::clear_domain_mask();
    app::reset_global_app_handle_for_tests();
  }

  // "/api/v1" + path
  static std::string api(const std::string& path) { return "/api/v1" + path; }

  // The two profile requests answer for the panel's account; the subscription URL points at the panel.
  void script_profile(const json& subscribe_url = "{{base}}/api/v1/client/subscribe?token=subtok") {
    panel.script(json::array({
        {{"path", api("/user/getSubscribe")},
         {"body",
          {{"data",
            {{"plan_id", 1},
             {"token", "subtok"},
             {"expired_at", 1767225600},
             {"u", 100},
             {"d", 200},
             {"transfer_enable", 1073741824},
             {"email", kEmail},
             {"uuid", "uuid-1"},
             {"plan", {{"id", 1}, {"name", "Basic"}, {"transfer_enable", 1024}}},
             {"subscribe_url", subscribe_url},
             {"reset_day", 5}}}}}},
        {{"path", api("/user/info")},
         {"body",
          {{"data",
            {{"email", kEmail},
             {"transfer_enable", 1073741824},
             {"expired_at", 1767225600},
             {"plan_id", 1},
             {"balance", 0},
             {"commission_balance", 0},
             {"uuid", "uuid-1"},
             {"banned", 0}}}}}},
    }));
  }

  // Stores the panel account's session as a sign-in would.
  void sign_in() { ASSERT_TRUE(save_credentials({kToken, kAuthData, 1765929600})); }

  std::optional<state::AuthCredentials> stored() { return load_credentials(); }

  // The requests the panel received on an API path.
  json requests(const std::string& path) { return panel.requests(api(path)); }
  // The parsed body of the only request on an API path.
  json only_body(const std::string& path) {
    json logged = requests(path);
    EXPECT_EQ(logged.size(), 1u) << path;
    return logged.empty() ? json() : json::parse(logged[0]["body"].get<std::string>());
  }

  tv::test::PanelStandin panel;
  std::shared_ptr<events::test::RecordingApp> app = std::make_shared<events::test::RecordingApp>();
};

}  // namespace tv::auth::test
