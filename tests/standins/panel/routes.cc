// Built-in endpoints: the guest configuration, the connectivity probe and the IP-echo services.
#include <algorithm>
#include <cctype>
#include <string>

#include "standin.h"

namespace standin {
namespace {

// A path segment with every byte but the unreserved ones percent-encoded.
std::string path_segment(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The two-letter code of a name that starts with a flag (two regional indicator symbols), else "".
std::string flag_code(const std::string& name) {
  std::string code;
  for (std::size_t at = 0; code.size() < 2 && at + 4 <= name.size(); at += 4) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(name[at + i]); };
    // U+1F1E6..U+1F1FF is F0 9F 87 A6..BF in UTF-8.
    if (byte(0) != 0xF0 || byte(1) != 0x9F || byte(2) != 0x87 || byte(3) < 0xA6 || byte(3) > 0xBF) break;
    code += static_cast<char>('A' + (byte(3) - 0xA6));
  }
  return code.size() == 2 ? code : "";
}

// The exit of the node the core has chosen in a group, as an IP echo of a request that came through that node
// would answer: its flag's country, the place its name gives, an address of the documentation range. Null when
// the core does not answer or its node carries no flag.
Json exit_of_chosen_node(const Json& through) {
  const std::string controller = through.value("controller", std::string());
  const auto colon = controller.rfind(':');
  if (controller.rfind("http://127.0.0.1:", 0) != 0 || colon == std::string::npos) return nullptr;
  httplib::Client client("127.0.0.1", std::stoi(controller.substr(colon + 1)));
  client.set_connection_timeout(1);
  client.set_read_timeout(2);
  httplib::Headers headers;
  const std::string secret = through.value("secret", std::string());
  if (!secret.empty()) headers.emplace("Authorization", "Bearer " + secret);
  auto answer = client.Get("/proxies/" + path_segment(through.value("group", std::string("Proxy"))), headers);
  if (!answer || answer->status != 200) return nullptr;
  const Json group = Json::parse(answer->body, nullptr, false);
  if (!group.is_object() || !group.contains("now") || !group["now"].is_string()) return nullptr;
  const std::string node = group["now"].get<std::string>();
  const std::string code = flag_code(node);
  if (code.empty()) return nullptr;
  // "🇯🇵 Tokyo 01": the place is the words between the flag and the number.
  std::string place = node.substr(8);
  place.erase(0, place.find_first_not_of(' '));
  place.erase(place.find_last_not_of("0123456789 ") + 1);
  const auto host = 10 + std::hash<std::string>{}(node) % 240;
  return Json{{"ip", "192.0.2." + std::to_string(host)}, {"country", code}, {"city", place}, {"org", "Exit " + node.substr(8)}};
}

}  // namespace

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
      {"ip_echo_through", nullptr},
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
  routes.push_back({"GET", std::regex("/ip(/.*)?"), [](const auto& request, auto& response, Json& state) {
                      // The echo services the client asks through its proxy answer for the node it goes through.
                      const Json& through = state["ip_echo_through"];
                      if (through.is_object() && through.contains("paths")) {
                        const Json& paths = through["paths"];
                        if (std::find(paths.begin(), paths.end(), request.path) != paths.end()) {
                          const Json exit = exit_of_chosen_node(through);
                          if (!exit.is_null()) return response.set_content(exit.dump(), "application/json");
                        }
                      }
                      response.set_content(state["ip_echo"].dump(), "application/json");
                    }});
  add_account_builtins(routes);
  add_user_builtins(routes);
  return routes;
}

}  // namespace standin
