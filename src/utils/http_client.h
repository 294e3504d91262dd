// The one HTTP client of the program, on libcurl: total time limits, proxy choice (none, explicit or from the
// environment), host pinning, cancellation, and safe redirects. Thread-safe; each call is independent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/result.h"

namespace tv {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

enum class ProxyMode {
  Environment,  // the proxy environment variables (http_proxy, https_proxy, all_proxy, no_proxy)
  None,         // connect directly, whatever the environment says
  Explicit,     // every request through `proxy_url`, whatever the scheme; no_proxy is ignored
};

// Connections to `host` (any port) go to these addresses instead of a name lookup.
struct HostPin {
  std::string host;
  std::vector<std::string> addresses;  // IPv4 or IPv6 literals
};

// Open connections kept between the requests that name the same pool, so successive requests to one server
// reuse a connection instead of opening a new one each time. Thread-safe; share it with a shared_ptr.
class ConnectionPool {
 public:
  ConnectionPool();
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// A response body written to an open file instead of kept in memory, with a cap on its size.
struct BodyFile {
  int fd = -1;                  // emptied, then written from its start, for each response
  std::uint64_t max_bytes = 0;  // 0: no cap; a body announced or arriving past it ends the exchange (TooLarge)
  // Shown the first `head_bytes` of a 2xx body before anything more is read (a shorter body is not shown); a
  // text back refuses the body (kind Refused, the text as the message).
  std::function<std::optional<std::string>(std::string_view head)> check_head;
  std::size_t head_bytes = 64 * 1024;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  std::chrono::milliseconds timeout{0};  // whole exchange, redirects included; 0 = no limit
  std::optional<std::chrono::milliseconds> connect_timeout;
  ProxyMode proxy_mode = ProxyMode::Environment;
  std::string proxy_url;  // for ProxyMode::Explicit, e.g. "http://127.0.0.1:7890"
  std::vector<HostPin> pins;
  bool verify_tls = true;
  bool http1_only = false;
  bool follow_redirects = true;
  int max_redirects = 10;
  bool read_body = true;  // false: the exchange ends once the response head has arrived
  std::stop_token cancel;
  std::shared_ptr<ConnectionPool> pool;  // none: the connection is closed after the exchange
  std::optional<BodyFile> body_file;     // set: the body goes there and HttpResponse::body stays empty
  // The most of a body kept in memory (without a body file); 0: no cap. A body announced or arriving past it
  // ends the exchange (TooLarge).
  std::uint64_t max_body_bytes = 0;
  // Asked once the connection stands, right before the request goes out on it: false ends the exchange with
  // nothing sent (Other). What the request carries goes only where this still holds.
  std::function<bool()> may_send;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // of the final response, in arrival order
  std::string body;
  std::uint64_t body_file_bytes = 0;  // what went into the request's body file
  std::string effective_url;

  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpError {
  enum class Kind {
    Timeout,         // the time limit passed (while connecting, sending or reading)
    Connect,         // name lookup, TCP connect, proxy connect or TLS handshake failed
    Cancelled,       // the stop token was triggered
    InvalidRequest,  // refused before sending: bad URL, method or header
    Other,           // anything after connecting: broken reply, too many redirects, refused redirect
    TooLarge,        // the body passed its cap (the body file's or max_body_bytes)
    Refused,         // the body file's head check refused the body
  };
  Kind kind = Kind::Other;
  std::string message;  // a description fit for logs; never holds the URL's path or query
};

// The TooLarge error's text for a cap of `max_bytes`: "response larger than the 160 MB limit, not read further".
std::string body_too_large_text(std::uint64_t max_bytes);

// True when a header value may be sent: no byte 0-8, 10-31 or 127 (a tab is fine).
bool valid_header_value(std::string_view value);

// Sets the body to the compact JSON text and the Content-Type to application/json.
void set_json_body(HttpRequest& request, const nlohmann::json& body);

Result<HttpResponse, HttpError> http_send(const HttpRequest& request);

// Sends every request, at most `parallel` at a time, all from the calling thread; the results are in the
// requests' order. Each request's time limit counts from its own start. Redirects are not followed (a 3xx is
// the response), and the requests' pools and stop tokens are not used: the batch keeps its own connections.
std::vector<Result<HttpResponse, HttpError>> http_send_all(const std::vector<HttpRequest>& requests,
                                                           std::size_t parallel);

}  // namespace tv
