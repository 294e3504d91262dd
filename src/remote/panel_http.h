// The HTTP client of the panel side: fixed settings (time limit, user agent, proxy choice, a pinned
// panel host, certificate checks relaxed for that host only, a Host override) applied to each request,
// and build_panel_client, which arms it with the domain mask when one is active.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/errors.h"
#include "utils/http_client.h"
#include "utils/result.h"

namespace tv::api {

// The most of an answer this side keeps in memory: far above any panel reply, remote configuration or
// address lookup, and far below what would strain the client. A larger one fails with body_too_large_text.
inline constexpr std::uint64_t kMaxReplyBytes = 4'000'000;

class HttpClient {
 public:
  struct Settings {
    std::chrono::milliseconds timeout{0};  // total per request; 0 = none
    std::string user_agent;
    ProxyMode proxy_mode = ProxyMode::Environment;
    std::string proxy_url;  // for ProxyMode::Explicit
    HttpHeaders default_headers;   // sent with every request (the Host override)
    std::optional<HostPin> pin;    // the masked panel host and the addresses it is reached at
    bool insecure_pinned_host = false;  // accept any certificate, but only from the pinned host
    bool http1_only = false;
    bool masked = false;  // other spellings of the target host go through domain_mask_resolve
    std::uint64_t max_body_bytes = kMaxReplyBytes;  // for bodies kept in memory (a body file has its own cap)
  };

  HttpClient() = default;
  explicit HttpClient(Settings settings) : settings_(std::move(settings)) {}

  // Sends `request` with the client's settings added: user agent and default headers unless the request
  // sets them, the shorter of the two time limits and of the two body caps, proxy, pin, TLS and HTTP/1.1
  // choice. A header value
  // with a control character fails before anything is sent (HttpError::Kind::InvalidRequest).
  Result<HttpResponse, HttpError> send(HttpRequest request) const;
  // GET with no header of its own.
  Result<HttpResponse, HttpError> get(const std::string& url, std::chrono::milliseconds limit = {},
                                      std::stop_token cancel = {}) const;

  const Settings& settings() const { return settings_; }

 private:
  Settings settings_;
};

// The Accept value of every panel request (a request of its own may set another).
inline constexpr std::string_view kPanelAccept = "application/json";

// The language the panel writes its messages in, as the panel reads it: "zh-CN" for a Chinese page language
// ("zh", "zh-CN", "zh-TW", ...), "en-US" for every other. Until the page names its language, the user's
// locale decides as it does for the settings (app::locale_language). Sent as Content-Language on every panel
// request.
void set_panel_language(std::string_view page_language);
std::string panel_language();
// Forgets the page's language: the locale decides again.
void reset_panel_language_for_tests();

// The 15-character user agent of panel requests.
std::string panel_user_agent();

// A panel client; with an enabled domain mask it connects directly, pins the target host to the addresses
// of ip_domain, and applies the certificate and Host settings of the mask. Fails with E4003.
Result<HttpClient, app::AppError> build_panel_client(std::chrono::milliseconds timeout, std::string user_agent);

}  // namespace tv::api
