/*
 * Builds an HTTP request from a panel context and a PanelCall, sends it, and gives the account
 * commands shared ways to read the answer. An error status is still an answer here:
 * send_panel_call passes it on, and callers apply success_status themselves.
 */
#include "auth/panel_call.h"

namespace tv::auth {

Result<HttpResponse, HttpError> send_panel_call(const api::PanelContext& context, const PanelCall& call) {
  HttpRequest request;
  request.method = call.method;
  request.url = api::join_url(context.endpoint.best_api, context.endpoint.api_path, call.path);
  // Content-Type goes first, as in every panel request.
  if (call.body) {
    request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    request.body = call.body->dump();
  }
  // Added as it stands, with no scheme word in front; a call without a sign-in sends no such
  // header.
  if (call.authorization) request.headers.emplace_back("Authorization", *call.authorization);
  request.headers.insert(request.headers.end(), call.extra_headers.begin(), call.extra_headers.end());
  return context.client.send(std::move(request));
}

app::AppError transport_error(const HttpError& error) { return app::AppError::request_failed(error.message); }

Result<Json, app::AppError> parse_reply(int status, std::string_view body) {
  auto reply = api::read_reply(status, body);
  if (!reply) return fail(std::move(reply).error());
  return std::move(reply->body);
}

bool success_status(int status) { return status >= 200 && status <= 299; }

std::optional<std::string> panel_message(const Json& reply) { return api::reply_message(reply); }

std::string refusal_text(int status, const Json& reply, std::string_view fallback) {
  return api::refusal_error(status, reply, fallback).text();
}

const Json* data_member(const Json& reply) {
  if (!reply.is_object()) return nullptr;
  auto it = reply.find("data");
  // Null means the member is missing; {"data":null} gives a pointer to a null value instead. The
  // pointer is valid only while the reply lives unchanged.
  return it == reply.end() ? nullptr : &*it;
}

}  // namespace tv::auth
