/*
 * Builds the HTTP client for panel requests and merges its fixed settings into each request just
 * before http_send. build_panel_client fills a Settings value from the time limit, the user agent,
 * the panel language and a snapshot of the domain mask; HttpClient::send later applies it, letting
 * the request's own headers stand and taking the tighter limits. The page language is shared state
 * behind a mutex. It is read when a client is built, so a later set_panel_language reaches only
 * clients built after it.
 */
#include "remote/panel_http.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "app/locale.h"
#include "app/logging.h"
#include "remote/domain_mask.h"
#include "remote/panel_urls.h"

namespace tv::api {
namespace {

constexpr std::string_view kTarget = "tessavorn::utils::domain_mask";

// The casts to unsigned char are needed because std::tolower is undefined for negative char
// values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

// "[a, b]" with each address and its port 0, IPv6 in brackets.
std::string address_list(const std::vector<std::string>& addresses) {
  std::string out = "[";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const std::string& a = addresses[i];
    // A colon marks IPv6, as a plain host address has none: "::1" becomes "[::1]:0".
    out += (i ? ", " : "") + (a.find(':') != std::string::npos ? "[" + a + "]:0" : a + ":0");
  }
  return out + "]";
}

// The panel knows two languages: Chinese, and English for everything else.
std::string panel_language_of(std::string_view tag) {
  // The third character keeps out longer codes that merely begin with zh: "ZH" and "zh_TW" are
  // Chinese, "zhx" is not. The size tests come first so that no index runs past the end.
  const bool chinese = tag.size() >= 2 && std::tolower(static_cast<unsigned char>(tag[0])) == 'z' &&
                       std::tolower(static_cast<unsigned char>(tag[1])) == 'h' &&
                       (tag.size() == 2 || tag[2] == '-' || tag[2] == '_' || tag[2] == '.');
  return chinese ? "zh-CN" : "en-US";
}

std::mutex language_mutex;
// Empty until the page names a language; afterwards it holds the mapped "zh-CN" or "en-US", never
// the raw tag.
std::optional<std::string> page_language;

}  // namespace

void set_panel_language(std::string_view language) {
  std::lock_guard lock(language_mutex);
  page_language = panel_language_of(language);
}

void reset_panel_language_for_tests() {
  std::lock_guard lock(language_mutex);
  page_language.reset();
}

std::string panel_language() {
  {
    // The inner scope releases the mutex before locale_language is called; the language is
    // returned as a copy.
    std::lock_guard lock(language_mutex);
    if (page_language) return *page_language;
  }
  return app::locale_language();
}

Result<HttpResponse, HttpError> HttpClient::send(HttpRequest request) const {
  const Settings& s = settings_;
  // Zero counts as unset on both sides, so a plain minimum would not do: a client limit of 10 s
  // turns a request's 0 into 10 s but leaves its 3 s alone.
  if (s.timeout.count() > 0 && (request.timeout.count() == 0 || s.timeout < request.timeout)) {
    request.timeout = s.timeout;
  }
  // The same rule for the body cap, except that a request writing to a file is left as it is.
  if (!request.body_file && s.max_body_bytes > 0 &&
      (request.max_body_bytes == 0 || s.max_body_bytes < request.max_body_bytes)) {
    request.max_body_bytes = s.max_body_bytes;
  }
  if (!s.user_agent.empty() && !has_header(request.headers, "User-Agent")) {
    request.headers.emplace_back("User-Agent", s.user_agent);
  }
  // The test sees headers added in earlier rounds, so of two defaults with the same name only the
  // first is sent.
  for (const auto& header : s.default_headers) {
    if (!has_header(request.headers, header.first)) request.headers.push_back(header);
  }
  // Unlike the headers, the proxy mode is the client's alone; what the request had set is
  // overwritten.
  request.proxy_mode = s.proxy_mode;
  if (s.proxy_mode == ProxyMode::Explicit) request.proxy_url = s.proxy_url;
  request.http1_only = request.http1_only || s.http1_only;
  const std::string host = host_of(request.url);
  if (s.pin) {
    request.pins.push_back(*s.pin);
    // Another spelling of the target host (a trailing dot, upper case) still goes to ip_domain.
    if (s.masked && !iequals(host, s.pin->host) && normalise_host(host) == normalise_host(s.pin->host)) {
      // If this lookup fails, the call ends with a Connect error before anything is sent, rather
      // than going on without a pin for this spelling.
      auto addresses = domain_mask_resolve(host);
      if (!addresses) return fail(HttpError{HttpError::Kind::Connect, "connection failed: " + addresses.error()});
      request.pins.push_back(HostPin{host, *addresses});
    }
    if (s.insecure_pinned_host && normalise_host(host) == normalise_host(s.pin->host)) {
      // Only the pinned host is trusted blindly; a redirect elsewhere is not followed with checks off.
      request.verify_tls = false;
      request.follow_redirects = false;
    }
  }
  return http_send(request);
}

Result<HttpResponse, HttpError> HttpClient::get(const std::string& url, std::chrono::milliseconds limit,
                                                std::stop_token cancel) const {
  HttpRequest request;
  request.url = url;
  // A limit of zero, the default, leaves the client's own timeout in force.
  request.timeout = limit;
  request.cancel = std::move(cancel);
  return send(std::move(request));
}

std::string panel_user_agent() {
  constexpr std::array<std::string_view, 3> pieces = {"Tessavorn", "/1.0", ".0"};
  std::string agent;
  for (auto piece : pieces) agent += piece;
  return agent;
}

Result<HttpClient, app::AppError> build_panel_client(std::chrono::milliseconds timeout, std::string user_agent) {
  HttpClient::Settings settings;
  settings.timeout = timeout;
  settings.user_agent = std::move(user_agent);
  // A panel answers an error as an HTML page unless JSON is asked for.
  settings.default_headers.emplace_back("Accept", std::string(kPanelAccept));
  // The panel answers in Chinese unless told otherwise; the page maps what it knows of either language.
  settings.default_headers.emplace_back("Content-Language", panel_language());
  // The rest of the function reads this one snapshot, so all mask settings of a client come from
  // the same state.
  auto mask = domain_mask_snapshot();
  if (!mask || !mask->enabled) return HttpClient(std::move(settings));

  settings.proxy_mode = ProxyMode::None;
  std::string target_host = host_of(mask->target_domain);
  // Resolved once, while the client is built: the pin keeps these addresses, and a changed DNS
  // answer reaches it only through a new client.
  auto addresses = lookup_host(host_of(mask->ip_domain));
  if (!addresses) return fail(app::AppError::request_failed(addresses.error()));
  // An empty list has to fail here, since the pin would otherwise name a host with no address to
  // reach it at.
  if (addresses->empty()) return fail(app::AppError::request_failed("ip_domain resolved to empty addrs"));
  TV_LOG_INFO(kTarget, "[DomainMask] resolve_to_addrs: target_host=" + target_host + ", ip_domain=" +
                           mask->ip_domain + ", addrs=" + address_list(*addresses));
  settings.pin = HostPin{target_host, *addresses};
  settings.masked = true;
  if (mask->not_safe) {
    TV_LOG_WARN(kTarget, "[DomainMask] openNotSafe=true, disabling TLS verification (INSECURE!)");
    settings.insecure_pinned_host = true;
  }
  if (mask->host_override) {
    TV_LOG_DEBUG(kTarget, "[DomainMask] Host override enabled, force http1_only");
    settings.http1_only = true;
    // An invalid override is left out without failing the build, because a bad header value would
    // make each later send fail. http1_only stays set either way.
    if (valid_header_value(*mask->host_override)) settings.default_headers.emplace_back("Host", *mask->host_override);
  }
  return HttpClient(std::move(settings));
}

}  // namespace tv::api
