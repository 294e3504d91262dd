// One account request to the panel on a panel context, and the terms the account commands read the panel's
// answer with (success status, panel message, data member).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/errors.h"
#include "panel/panel_request.h"
#include "utils/http_client.h"
#include "utils/result.h"

namespace tv::auth {

using Json = nlohmann::json;

struct PanelCall {
  std::string method = "GET";
  std::string path;                          // begins with "/", may carry an already encoded query
  std::optional<Json> body;                  // sent as compact JSON text, keys in ascending order
  std::optional<std::string> authorization;  // the stored auth_data, exactly as stored
  HttpHeaders extra_headers;
};

// Sends the call on the context's client; the answer whatever its status, or the transport failure.
Result<HttpResponse, HttpError> send_panel_call(const api::PanelContext& context, const PanelCall& call);

// An answer that never came as the E4003 error carrying the client's description.
app::AppError transport_error(const HttpError& error);
// The whole body as one JSON value (api::read_reply_body): an empty or malformed body is the E4003 error
// carrying the reader's text, except at an error status, where it reads as null (no panel message).
Result<Json, app::AppError> parse_reply(int status, std::string_view body);

bool success_status(int status);
// The "message" of a reply object when it is a text (an empty text counts).
std::optional<std::string> panel_message(const Json& reply);
// What a refusal says (api::refusal_error): the panel's message; kServiceUnavailable for a route the panel does
// not have or an empty message; `fallback` when the panel gave no message.
using api::kServiceUnavailable;
std::string refusal_text(int status, const Json& reply, std::string_view fallback);

// The "data" member of a reply object, whatever its type.
const Json* data_member(const Json& reply);

}  // namespace tv::auth
