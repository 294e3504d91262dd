// Built-in endpoints: the guest configuration, the connectivity probe and the IP-echo services.
#include "standin.h"

namespace standin {

Json default_state() {
  Json state = Json{
      {"guest_config",
       {{"tos_url", "https://panel.invalid/tos"},
        {"is_email_verify", 0},
        {"is_invite_force", 0},
        {"email_whitelist_suffix", Json::array({"gmail.com", "outlook.com"})},
        {"is_recaptcha", 0},
        {"recaptcha_site_key", nullptr},
        {"app_description", "Stand-in panel"},
        {"app_url", "https://panel.invalid"},
        {"logo", nullptr}}},
      {"ip_echo",
       {{"ip", "198.51.100.23"}, {"country", "Testland"}, {"country_code", "TL"}, {"city", "Loopback"},
        {"org", "Stand-in"}}},
  };
  state.update(account_state());
  state.update(user_state());
  state.update(shapes_state());
  return state;
}

std::vector<Builtin> default_builtins() {
  std::vector<Builtin> routes;
  // The guest configuration below any API path.
  routes.push_back({"GET", std::regex(".*/guest/comm/config"), [](const auto&, auto& response, Json& state) {
                      response.set_content(Json{{"data", state["guest_config"]}}.dump(), "application/json");
                    }});
  routes.push_back({"GET", std::regex("/generate_204"), [](const auto&, auto& response, Json&) {
                      response.status = 204;
                    }});
  routes.push_back({"GET", std::regex("/ip(/.*)?"), [](const auto&, auto& response, Json& state) {
                      response.set_content(state["ip_echo"].dump(), "application/json");
                    }});
  add_account_builtins(routes);
  add_user_builtins(routes);
  return routes;
}

}  // namespace standin
