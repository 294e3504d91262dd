// The shape shared by the panel's list endpoints: "data" must be an array whose every element reads as
// the record, else the endpoint's E5001 with its prefix.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/errors.h"
#include "panel/panel_request.h"
#include "utils/json_value.h"
#include "utils/result.h"

namespace tv::api {

template <class T>
Result<std::vector<T>, app::AppError> read_data_list(const Json& data, std::string_view prefix,
                                                     Result<T> (*read_one)(const Json&)) {
  if (!data.is_array()) {
    auto source = json::value_source(data);
    return fail(app::AppError::config_invalid(std::string(prefix) + json::invalid_type(*source, "a sequence").error));
  }
  std::vector<T> out;
  out.reserve(data.size());
  for (const auto& item : data) {
    auto record = read_one(item);
    if (!record) return fail(app::AppError::config_invalid(std::string(prefix) + record.error()));
    out.push_back(std::move(record).value());
  }
  return out;
}

// GET `path` with the stored sign-in, checked statuses, the E4003 envelope with `fallback`, and "data"
// read as a list with `prefix`; every failure after the request passes the session-expiry step.
template <class T>
Result<std::vector<T>> fetch_checked_list(std::string_view path, std::string_view fallback, std::string_view prefix,
                                          Result<T> (*read_one)(const Json&)) {
  auto signed_context = signed_panel_context();
  if (!signed_context) return fail(std::move(signed_context).error());
  auto fetch = [&]() -> Result<std::vector<T>, app::AppError> {
    auto reply = send_checked(signed_context->context,
                              PanelRequest{.path = std::string(path), .authorization = signed_context->auth_data});
    if (!reply) return fail(std::move(reply).error());
    auto data = open_envelope(*reply, fallback);
    if (!data) return fail(app::AppError::request_failed(std::move(data).error()));
    return read_data_list<T>(**data, prefix, read_one);
  };
  return handle_session_expired(fetch());
}

}  // namespace tv::api
