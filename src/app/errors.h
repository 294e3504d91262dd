// AppError: the client's coded failures (code, category, display text, user message) and the JSON error
// record that some commands answer instead of a plain text.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tv::app {

enum class ErrorCategory : std::uint8_t { Core, Permission, Runtime, Network, Config, Mobile, Browser };

// In their fixed order; the code is the category's base plus the position within the category.
enum class ErrorKind : std::uint8_t {
  CoreStartFailed,       // E1001, the underlying failure
  CoreNotFound,          // E1002
  CoreFailure,           // E1003, context and message
  PermissionDenied,      // E2001, a text
  ElevationFailed,       // E2002, the underlying failure
  ElevationRequired,     // E2003
  ElevationDeclined,     // E2004
  NotInitialized,        // E3001
  CoreApiUnavailable,    // E3002
  Runtime,               // E3003, a message
  Network,               // E4001, a text
  HttpFailed,            // E4002, the underlying failure
  RequestFailed,         // E4003, the underlying failure
  ApiRejected,           // E4004, the panel's message
  SessionExpired,        // E4005
  Timeout,               // E4006
  FetchFailed,           // E4007, the underlying failure
  NoReachableEndpoint,   // E4008
  ConfigInvalid,         // E5001, a text
  Validation,            // E5002, field and message
  ConfigNotFound,        // E5003, a text
  MobileOnly,            // E6001
  VpnPermissionDenied,   // E6002
  BrowserFailed,         // E7001, a text
  BrowserNotOpen,        // E7002
  NavigationFailed,      // E7003, a text
  ScriptFailed,          // E7004, a text
  ProxyUnavailable,      // E7005
};

inline constexpr std::size_t kErrorKindCount = 28;

class AppError {
 public:
  // `first` and `second` are the texts the kind carries (an underlying failure is kept as its message);
  // kinds that carry nothing ignore them.
  explicit AppError(ErrorKind kind = ErrorKind::Runtime, std::string first = {}, std::string second = {});

  static AppError core_start_failed(std::string cause) { return AppError(ErrorKind::CoreStartFailed, std::move(cause)); }
  static AppError core_not_found() { return AppError(ErrorKind::CoreNotFound); }
  static AppError core_failure(std::string context, std::string message) {
    return AppError(ErrorKind::CoreFailure, std::move(context), std::move(message));
  }
  static AppError permission_denied(std::string text) { return AppError(ErrorKind::PermissionDenied, std::move(text)); }
  static AppError elevation_failed(std::string cause) { return AppError(ErrorKind::ElevationFailed, std::move(cause)); }
  static AppError elevation_required() { return AppError(ErrorKind::ElevationRequired); }
  static AppError elevation_declined() { return AppError(ErrorKind::ElevationDeclined); }
  static AppError not_initialized() { return AppError(ErrorKind::NotInitialized); }
  static AppError core_api_unavailable() { return AppError(ErrorKind::CoreApiUnavailable); }
  static AppError runtime(std::string message) { return AppError(ErrorKind::Runtime, std::move(message)); }
  static AppError network(std::string text) { return AppError(ErrorKind::Network, std::move(text)); }
  static AppError http_failed(std::string cause) { return AppError(ErrorKind::HttpFailed, std::move(cause)); }
  static AppError request_failed(std::string cause) { return AppError(ErrorKind::RequestFailed, std::move(cause)); }
  static AppError api_rejected(std::string message) { return AppError(ErrorKind::ApiRejected, std::move(message)); }
  // `refused`: the digest of the sign-in the panel refused, where the request knew it: the session that ends is
  // that sign-in's only. Never shown.
  static AppError session_expired(std::string refused = {}) {
    return AppError(ErrorKind::SessionExpired, std::move(refused));
  }
  static AppError timeout() { return AppError(ErrorKind::Timeout); }
  static AppError fetch_failed(std::string cause) { return AppError(ErrorKind::FetchFailed, std::move(cause)); }
  static AppError no_reachable_endpoint() { return AppError(ErrorKind::NoReachableEndpoint); }
  static AppError config_invalid(std::string text) { return AppError(ErrorKind::ConfigInvalid, std::move(text)); }
  static AppError validation(std::string field, std::string message) {
    return AppError(ErrorKind::Validation, std::move(field), std::move(message));
  }
  static AppError config_not_found(std::string path) { return AppError(ErrorKind::ConfigNotFound, std::move(path)); }
  static AppError mobile_only() { return AppError(ErrorKind::MobileOnly); }
  static AppError vpn_permission_denied() { return AppError(ErrorKind::VpnPermissionDenied); }
  static AppError browser_failed(std::string text) { return AppError(ErrorKind::BrowserFailed, std::move(text)); }
  static AppError browser_not_open() { return AppError(ErrorKind::BrowserNotOpen); }
  static AppError navigation_failed(std::string text) { return AppError(ErrorKind::NavigationFailed, std::move(text)); }
  static AppError script_failed(std::string text) { return AppError(ErrorKind::ScriptFailed, std::move(text)); }
  static AppError proxy_unavailable() { return AppError(ErrorKind::ProxyUnavailable); }

  ErrorKind kind() const { return kind_; }
  ErrorCategory category() const;
  std::string_view category_name() const;
  int code_number() const;  // 1001 .. 7005
  std::string code() const;  // "E1001" .. "E7005"

  // The carried texts (empty when the kind carries none).
  const std::string& text() const { return first_; }
  const std::string& second_text() const { return second_; }

  // The text a command answers when it fails with this error.
  std::string display() const;
  // The short message the page shows; goes into the record's "message".
  std::string user_message() const;

  bool operator==(const AppError&) const = default;

 private:
  ErrorKind kind_;
  std::string first_;
  std::string second_;
};

std::string_view category_name(ErrorCategory category);

// {"code":..,"category":..,"message":<user message>,"details":<display text>,"timestamp":<ms since epoch>}
std::string error_record_json(const AppError& error,
                              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace tv::app
