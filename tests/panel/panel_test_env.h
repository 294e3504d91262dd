// A signed-in client against one stand-in panel: private home, a recording application handle, the API
// endpoint pointing at the stand-in, stored credentials, an empty ApiCache and short request limits.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "events/recording_app.h"
#include "panel/api_cache.h"
#include "panel/panel_request.h"
#include "panel/user_refresh.h"
#include "remote/api_endpoint.h"
#include "remote/domain_mask.h"
#include "standins/panel/panel_launcher.h"
#include "state/app_data.h"

namespace tv::api::test {

// The Authorization value the stand-in accepts by default.
inline const std::string kAuth = "Bearer standin-auth-1";

inline void store_credentials(std::optional<std::string> auth_data) {
  auto stored = state::app_data_store().update([&](state::EncryptedAppData& data) {
    if (auth_data) {
      data.credentials = state::AuthCredentials{"tok-standin-1", *auth_data, 1765929600};
    } else {
      data.credentials.reset();
    }
  });
  if (!stored) throw std::runtime_error("cannot store credentials: " + stored.error().display());
}

// The code and details of an error record text.
inline nlohmann::json record_of(const std::string& text) { return nlohmann::json::parse(text); }

class PanelTestEnv : public events::test::AppEnv {
 public:
  PanelTestEnv() {
    clear_domain_mask();
    reset_api_endpoint_for_tests();
    set_api_endpoint(panel.base(), "api/v1");
    set_panel_timeout_for_tests(std::chrono::milliseconds(3000));
    api_cache().set_clock(&clock);
    api_cache().clear_all();
    end_user_refresh_for_tests();
    wait_user_refresh_idle(std::chrono::seconds(5));
    store_credentials(kAuth);
  }
  ~PanelTestEnv() {
    end_user_refresh_for_tests();
    wait_user_refresh_idle(std::chrono::seconds(5));
    set_user_refresh_time_for_tests(nullptr, nullptr);
    api_cache().clear_all();
    api_cache().set_clock(nullptr);
    set_panel_timeout_for_tests(std::chrono::milliseconds(0));
    reset_api_endpoint_for_tests();
    try {
      store_credentials(std::nullopt);
    } catch (...) {
    }
  }

  // The requests the stand-in saw on one API path ("/user/info" → "/api/v1/user/info").
  std::size_t requests(const std::string& path) { return panel.requests("/api/v1" + path).size(); }
  void answer(const std::string& path, int status, nlohmann::json body, nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json route = {{"path", "/api/v1" + path}, {"status", status}, {"body", std::move(body)}};
    route.update(extra);
    panel.script(route);
  }

  ManualClock clock;
  tv::test::PanelStandin panel;
};

}  // namespace tv::api::test
