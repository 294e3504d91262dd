// Replies in the shapes a deployed panel gives, each off by default and switched on per test through the
// state key "shapes": the status of a rejected sign-in, validation refusals with field errors, and routes
// the panel does not have.
#include <algorithm>
#include <string>
#include <vector>

#include "standin.h"

namespace standin {

Json shapes_state() {
  return Json{{"shapes",
               {{"expired_status", 401},
                {"field_errors", false},
                {"missing_routes", Json::array()},
                {"missing_message", "Not Found"},
                {"languages", false},
                {"pending_blocks", false},
                {"balance_pays", false},
                {"notice_page_size", 0}}}};
}

Handler signed_in(Handler inner) {
  return [inner = std::move(inner)](const httplib::Request& request, httplib::Response& response, Json& state) {
    const std::string auth = request.get_header_value("Authorization");
    const Json& account = state["account"];
    const Json accepted = account.value("accepted", Json::array());
    if (auth != account["auth_data"].get<std::string>() &&
        std::find(accepted.begin(), accepted.end(), auth) == accepted.end()) {
      response.status = state["shapes"]["expired_status"].get<int>();
      response.set_content(Json{{"message", "未登录或登陆已过期"}}.dump(), "application/json");
      return;
    }
    inner(request, response, state);
    // Marks whose sign-in an answer was given to, so a test can tell one session's data from another's.
    const std::string mark = "{{auth}}";
    for (auto at = response.body.find(mark); at != std::string::npos; at = response.body.find(mark, at + auth.size())) {
      response.body.replace(at, mark.size(), auth);
    }
  };
}

bool refuse_fields(httplib::Response& response, const Json& state, const FieldErrors& refused) {
  if (refused.empty() || !state["shapes"]["field_errors"].get<bool>()) return false;
  // The panel lists the fields in the order of its rules; ordered_json keeps that order on the wire.
  nlohmann::ordered_json errors = nlohmann::ordered_json::object();
  for (const auto& [field, text] : refused) errors[field] = nlohmann::ordered_json::array({text});
  nlohmann::ordered_json body = {{"message", "The given data was invalid."}, {"errors", errors}};
  response.status = 422;
  response.set_content(body.dump(), "application/json");
  return true;
}

bool answer_missing_route(const httplib::Request& request, httplib::Response& response, const Json& state) {
  const auto& path = request.path;
  bool missing = false;
  for (const auto& ending : state["shapes"]["missing_routes"]) {
    const std::string text = ending.get<std::string>();
    missing = missing || (path.size() >= text.size() && path.compare(path.size() - text.size(), text.size(), text) == 0);
  }
  if (!missing) return false;
  response.status = 404;
  if (request.get_header_value("Accept").find("application/json") != std::string::npos) {
    response.set_content(Json{{"message", state["shapes"]["missing_message"]}}.dump(), "application/json");
  } else {
    response.set_content("<!DOCTYPE html>\n<html lang=\"en\"><head><title>Not Found</title></head>"
                         "<body><div class=\"code\">404</div><div class=\"message\">Not Found</div></body></html>\n",
                         "text/html; charset=UTF-8");
  }
  return true;
}

std::string panel_text(const httplib::Request& request, const Json& state, const std::string& chinese,
                       const std::string& english) {
  const bool english_asked = request.get_header_value("Content-Language") == "en-US";
  return state["shapes"]["languages"].get<bool>() && english_asked ? english : chinese;
}

}  // namespace standin
