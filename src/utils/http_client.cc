/*
 * Sends HTTP requests through libcurl, either one with its redirects followed or many at once from
 * the calling thread. A request is checked and parsed into a Hop, configure() sets an easy handle
 * up from it, the callbacks gather head and body in a Transfer, and outcome() turns the ended
 * transfer into a response or a typed error. http_send() runs hop after hop on one Exchange under
 * one deadline; http_send_all() gives the work to a Batch, whose slots share one multi handle.
 * libcurl holds raw pointers into the Transfer and its Hop, so both must outlive the transfer, and
 * the easy handle is reset before they go.
 */
#include "utils/http_client.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include "utils/files.h"

namespace tv {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// curl_global_init has to come before other libcurl use, so both send functions and the pool's
// constructor come through here; call_once makes threads that arrive together wait for the first.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts keep tolower away from negative char values, for which it is undefined.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// RFC 9110 token: what header names and methods are made of.
bool is_token(std::string_view s) {
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  // all_of is true for an empty range, so the empty string is turned away separately.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || kExtra.find(c) != std::string_view::npos;
  });
}

HttpError error(HttpError::Kind kind, std::string message) { return HttpError{kind, std::move(message)}; }

// ---- URLs ----

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Gives an empty string for a part the URL lacks. libcurl allocates the text, so it is copied and
// then released with curl_free.
std::string url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, flags) != CURLUE_OK || !text) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

struct Url {
  std::string text;  // normalised
  std::string scheme;
  std::string host;
  std::string port;

  bool same_origin(const Url& o) const { return scheme == o.scheme && iequals(host, o.host) && port == o.port; }
};

// Parses `text`, relative to `base` when given (a redirect's Location).
Result<Url, HttpError> parse_url(const std::string& text, const std::string* base = nullptr) {
  UrlHandle u(curl_url());
  // With a base already in the handle, the second set resolves against it: "../z" on a base path
  // of "/x/y" gives "/z". An absolute text replaces the base altogether.
  if (base) curl_url_set(u.get(), CURLUPART_URL, base->c_str(), 0);
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return fail(error(HttpError::Kind::InvalidRequest, std::string("invalid URL: ") + curl_url_strerror(rc)));
  }
  // CURLU_DEFAULT_PORT yields 80 or 443 when the URL names no port; same_origin and resolve_list
  // both need a number there.
  Url url{url_part(u.get(), CURLUPART_URL), url_part(u.get(), CURLUPART_SCHEME), url_part(u.get(), CURLUPART_HOST),
          url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  if (url.scheme != "http" && url.scheme != "https") {
    return fail(error(HttpError::Kind::InvalidRequest, "invalid URL: scheme \"" + url.scheme + "\" is not http(s)"));
  }
  return url;
}

// ---- validation ----

Result<void, HttpError> check_request(const HttpRequest& r) {
  if (!is_token(r.method)) return fail(error(HttpError::Kind::InvalidRequest, "invalid HTTP method"));
  for (const auto& [name, value] : r.headers) {
    if (!is_token(name)) return fail(error(HttpError::Kind::InvalidRequest, "invalid header name"));
    // A CR or LF inside a value would end its line and start another header, so control characters
    // are refused before libcurl sees them.
    if (!valid_header_value(value)) {
      return fail(error(HttpError::Kind::InvalidRequest, "invalid header value for \"" + name + "\""));
    }
  }
  return {};
}

// ---- one exchange (no redirect following) ----

struct Hop {
  // A hop owns its strings: redirect_hop may change the method, headers and body for the next hop
  // while the caller's request stays as it was.
  Url url;
  std::string method;
  HttpHeaders headers;
  std::string body;
};

// A request that passes its checks, as its first hop.
Result<Hop, HttpError> first_hop(const HttpRequest& r) {
  if (auto ok = check_request(r); !ok) return fail(std::move(ok).error());
  auto url = parse_url(r.url);
  if (!url) return fail(std::move(url).error());
  return Hop{std::move(*url), r.method, r.headers, r.body};
}

// stopped_after_head marks a transfer that on_body ended on purpose, which libcurl reports as a
// write error and outcome() counts as success.
struct Received {
  HttpResponse response;
  bool stopped_after_head = false;
};

// Called by libcurl once per header line. Any return other than the full byte count would abort
// the transfer, so lines without a colon, such as the blank one closing the head, are passed over
// with the full count.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* rx = static_cast<Received*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    rx->response.headers.clear();  // a new response head (after 1xx or a proxy's CONNECT reply)
    return size * count;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) {
      s.remove_suffix(1);
    }
    return s;
  };
  // The line still carries its line end here: "Content-Type: text/html\r\n" is stored as
  // "Content-Type" and "text/html". Repeated headers each keep an entry, in the order they came.
  rx->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  return size * count;
}

// Where a body goes: the response's text, or the request's body file with its cap and head check.
struct BodySink {
  Received* rx;
  bool read_body;
  const BodyFile* file = nullptr;
  std::uint64_t cap = 0;  // the body file's or the in-memory body's; 0: none
  CURL* easy = nullptr;
  std::string head;  // the first bytes of a body to check, held until they are
  bool head_done = false;
  bool too_large = false;
  // The text check_head gave for turning the body away; outcome() reports it ahead of other
  // errors.
  std::optional<std::string> refused;
  // The errno of a failed write to the body file, 0 while there is none.
  int write_error = 0;

  // Asks the handle, because response.status is filled in only by outcome(), after the body has
  // arrived.
  bool successful_status() const {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status <= 299;
  }

  // Writes at the offset body_file_bytes, so the descriptor's own position plays no part. A short
  // write goes round again: if 4 of 10 bytes are taken, the count grows by 4 and the remaining 6
  // follow.
  bool write(std::string_view piece) {
    auto& written = rx->response.body_file_bytes;
    while (!piece.empty()) {
      const ssize_t n = ::pwrite(file->fd, piece.data(), piece.size(), static_cast<off_t>(written));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write of zero bytes sets no errno, so it is reported as EIO; otherwise the loop could
        // spin without progress.
        write_error = n < 0 ? errno : EIO;
        return false;
      }
      written += static_cast<std::uint64_t>(n);
      piece.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Takes one piece of the body; false ends the transfer, with too_large, refused or write_error
  // saying why. Held head bytes count towards the cap: with a cap of 100, 60 written and none
  // held, a piece of 50 is refused whole, while one of 40 just fits.
  bool to_file(std::string_view piece) {
    if (cap > 0 && rx->response.body_file_bytes + head.size() + piece.size() > cap) {
      too_large = true;
      return false;
    }
    if (!head_done) {
      // Only a 2xx body is checked; an error page goes to the file unchecked.
      if (!file->check_head || !successful_status()) {
        head_done = true;
      } else {
        // Fills the head up to head_bytes and leaves the rest in piece. With head_bytes 512 and
        // 500 held, a piece of 100 gives 12 to the head and 88 are written after it.
        const std::size_t take = std::min(piece.size(), file->head_bytes - head.size());
        head.append(piece.substr(0, take));
        piece.remove_prefix(take);
        // The piece is held but not yet written, which still counts as accepted.
        if (head.size() < file->head_bytes) return true;
        head_done = true;
        if (auto refusal = file->check_head(head)) {
          refused = std::move(*refusal);
          return false;
        }
        if (!write(head)) return false;
        // Frees the buffer and leaves head empty. Otherwise the cap test would count these bytes
        // twice and finish() would write them again.
        std::string().swap(head);
      }
    }
    return write(piece);
  }

  // The end of a body: a head too short to be checked goes to the file as it is.
  bool finish() { return file == nullptr || head.empty() || write(head); }
};

// Returning fewer bytes than were given makes libcurl end the transfer with CURLE_WRITE_ERROR.
// That code alone cannot tell the reasons apart, so the reason is left in the sink or in Received
// for outcome().
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  if (!sink->read_body) {
    sink->rx->stopped_after_head = true;
    return 0;  // ends the transfer; reported as success below
  }
  if (sink->file != nullptr) return sink->to_file(std::string_view(data, size * count)) ? size * count : 0;
  std::string& body = sink->rx->response.body;
  // A body sent without its length stops at the cap as it arrives.
  if (sink->cap > 0 && body.size() + size * count > sink->cap) {
    sink->too_large = true;
    return 0;
  }
  body.append(data, size * count);
  return size * count;
}


// TLS failures belong to Connect, as the handshake is part of reaching the server. A may_send that
// answers no ends in CURLE_ABORTED_BY_CALLBACK and so falls to Other.
HttpError::Kind classify(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Kind::Timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return HttpError::Kind::Connect;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpError::Kind::InvalidRequest;
    default:
      return HttpError::Kind::Other;
  }
}

// detail is the transfer's error buffer, which stays empty when libcurl had nothing particular to
// say; the general text for the code then stands in.
std::string describe(HttpError::Kind kind, CURLcode code, const char* detail) {
  std::string text = detail && *detail ? detail : curl_easy_strerror(code);
  switch (kind) {
    case HttpError::Kind::Timeout: return "request timed out: " + text;
    case HttpError::Kind::Connect: return "connection failed: " + text;
    default: return "request failed: " + text;
  }
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// curl_slist_append copies the string and returns the head of the list, a new one when the list
// was null, so ownership is given up for the call and taken back from its result.
void append(Slist& list, const std::string& line) { list.reset(curl_slist_append(list.release(), line.c_str())); }

bool has_header(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

Slist header_list(const Hop& hop) {
  Slist list;
  // libcurl reads "Name;" as a header to send with an empty value, whereas "Name:" would remove
  // the header. The lines appended below use that second form.
  for (const auto& [name, value] : hop.headers) append(list, value.empty() ? name + ";" : name + ": " + value);
  append(list, "Expect:");  // no 100-continue round trip
  // libcurl would otherwise label a body as a form.
  if (!hop.body.empty() && !has_header(hop.headers, "Content-Type")) append(list, "Content-Type:");
  return list;
}

// "host:port:addr1,addr2" entries for the pins that match this hop's host.
Slist resolve_list(const std::vector<HostPin>& pins, const Url& url) {
  Slist list;
  for (const auto& pin : pins) {
    if (!iequals(pin.host, url.host) || pin.addresses.empty()) continue;
    // The entry must carry the port the connection will use, which url.port holds even when the
    // URL left it out.
    std::string entry = url.host + ":" + url.port + ":";
    for (std::size_t i = 0; i < pin.addresses.size(); ++i) {
      const std::string& a = pin.addresses[i];
      // Colons separate the fields of an entry, so an IPv6 address, known by its own colon, is put
      // in brackets unless it has them. The colon test runs first, so front() is not called on an
      // empty string.
      bool v6 = a.find(':') != std::string::npos && a.front() != '[';
      entry += (i ? "," : "") + (v6 ? "[" + a + "]" : a);
    }
    append(list, entry);
  }
  return list;
}

// Expects a freshly reset handle, since each branch sets only the options it needs.
void set_method_and_body(CURL* easy, const Hop& hop) {
  if (hop.method == "GET" && hop.body.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    return;
  }
  if (hop.method == "HEAD") {
    // Tells libcurl to expect no body; a HEAD sent merely by name would leave it waiting for the
    // announced length. A body in the hop is not sent.
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    return;
  }
  // POST, PUT and PATCH send a body even when it is empty, which announces a length of 0; a DELETE
  // without one sends none.
  bool sends_body = !hop.body.empty() || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH";
  if (sends_body) {
    // The size is given because the body may hold zero bytes, at which libcurl would otherwise
    // stop. POSTFIELDS keeps the pointer without copying, so the hop must stay in place until the
    // transfer ends.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, hop.body.data());
  }
  // POSTFIELDS already makes the request a POST; other methods only replace the word on the
  // request line. A PUT with a body is thus set up as a POST that is named PUT.
  if (hop.method != "POST" || !sends_body) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
}

void set_proxy(CURL* easy, const HttpRequest& r) {
  switch (r.proxy_mode) {
    case ProxyMode::Environment:
      break;  // libcurl reads the variables itself
    case ProxyMode::None:
      curl_easy_setopt(easy, CURLOPT_PROXY, "");  // an empty proxy also overrides the environment
      break;
    case ProxyMode::Explicit:
      curl_easy_setopt(easy, CURLOPT_PROXY, r.proxy_url.c_str());
      // Overrides the no_proxy variable, so that hosts listed there go through the explicit proxy
      // too.
      curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
      break;
  }
}

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};

}  // namespace

// Idle transfer handles, each with the connections its multi handle keeps open. A request takes one for its
// whole exchange, so no two threads ever use one connection cache: libcurl's shared connection cache is not
// safe between concurrent threads and corrupted the heap under parallel delay tests.
struct ConnectionPool::Impl {
  // Pairs given back beyond this number are destroyed, which closes the connections they kept.
  static constexpr std::size_t kMaxIdle = 32;

  struct Handles {
    // Declared before easy and so destroyed after it: the easy handle is cleaned up while the
    // multi handle still exists.
    std::unique_ptr<CURLM, MultiDeleter> multi;
    std::unique_ptr<CURL, EasyDeleter> easy;
  };

  // Guards idle only. A pair that has been taken belongs to one exchange and needs no lock.
  std::mutex mutex;
  std::vector<Handles> idle;

  // Either handle is null if libcurl cannot create it; Exchange::run checks for that before using
  // them.
  static Handles fresh() {
    return Handles{std::unique_ptr<CURLM, MultiDeleter>(curl_multi_init()),
                   std::unique_ptr<CURL, EasyDeleter>(curl_easy_init())};
  }

  Handles take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        // Takes the pair given back last, whose connections are the likeliest to be still open.
        Handles handles = std::move(idle.back());
        idle.pop_back();
        return handles;
      }
    }
    // Made outside the lock, so creating handles holds up no other thread.
    return fresh();
  }

  void give_back(Handles handles) {
    std::lock_guard lock(mutex);
    if (idle.size() < kMaxIdle) idle.push_back(std::move(handles));
  }
};

ConnectionPool::ConnectionPool() : impl_(std::make_unique<Impl>()) { init_curl_once(); }

// Stands here because Impl is a complete type only from its definition above.
ConnectionPool::~ConnectionPool() = default;

namespace {

// One transfer's own buffers and lists, which libcurl points into from its start to its end.
struct Transfer {
  // A request with a body file is capped by that file's max_bytes, any other by max_body_bytes.
  // The sink points into the request, which must therefore outlive the transfer.
  Transfer(const Hop& h, const HttpRequest& r)
      : hop(h),
        sink{&rx, r.read_body, r.body_file ? &*r.body_file : nullptr,
             r.body_file ? r.body_file->max_bytes : r.max_body_bytes} {}
  // The sink holds the address of this object's rx, and libcurl those of several members; a copy
  // would still point at the original.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  const Hop& hop;  // its body is sent from there
  const std::function<bool()>* may_send = nullptr;
  Received rx;
  BodySink sink;
  // Starts out empty so that describe() can tell whether libcurl wrote anything.
  char errbuf[CURL_ERROR_SIZE] = {0};
  Slist headers;
  Slist resolve;
};

// The last word before a request goes out on a connection that stands.
int before_request(void* data, char*, char*, int, int) {
  const auto& may_send = *static_cast<const std::function<bool()>*>(data);
  return may_send() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

// Needs a new or reset handle: proxy, TLS, timeout and version options are set only when the
// request asks for them, and older values would otherwise stay. The header and resolve lists are
// kept in `t` because libcurl does not copy them.
void configure(CURL* easy, const HttpRequest& r, Transfer& t, std::optional<milliseconds> budget) {
  t.headers = header_list(t.hop);
  // Set only for a callable may_send, since calling an empty std::function throws.
  if (r.may_send) {
    t.may_send = &r.may_send;
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, before_request);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, t.may_send);
  }
  t.resolve = resolve_list(r.pins, t.hop.url);
  curl_easy_setopt(easy, CURLOPT_URL, t.hop.url.text.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its timeouts, which would not suit a process with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headers.get());
  if (t.resolve) curl_easy_setopt(easy, CURLOPT_RESOLVE, t.resolve.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t.rx);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t.sink);
  // The sink needs the handle to ask for the status before it checks a body's head.
  t.sink.easy = easy;
  // Each hop's body starts the file afresh.
  if (const BodyFile* file = t.sink.file; file && ::ftruncate(file->fd, 0) != 0) t.sink.write_error = errno;
  // A body announced past the cap is refused before it is read.
  if (t.sink.cap > 0) curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.sink.cap));
  set_method_and_body(easy, t.hop);
  set_proxy(easy, r);
  // libcurl takes 0 as no timeout at all, so the least that is set is 1 ms.
  if (budget) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, budget->count())));
  if (r.connect_timeout) curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout->count()));
  if (!r.verify_tls) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (r.http1_only) curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
}

// What an ended transfer gives; the handle is reset, so it no longer points into `t`.
Result<Received, HttpError> outcome(CURL* easy, CURLcode code, Transfer& t) {
  long status = 0;
  // Read before the reset, which clears it.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_reset(easy);
  const BodySink& sink = t.sink;
  // The sink's own reasons are tested before the code: a refusal or an overrun reaches libcurl
  // only as a short count, and would otherwise be reported as a plain write error.
  if (sink.refused) return fail(error(HttpError::Kind::Refused, *sink.refused));
  // too_large is set as the bytes arrive; CURLE_FILESIZE_EXCEEDED comes from a length announced
  // past the cap.
  if (sink.too_large || (code == CURLE_FILESIZE_EXCEEDED && sink.cap > 0)) {
    return fail(error(HttpError::Kind::TooLarge, body_too_large_text(sink.cap)));
  }
  // finish() runs only for a transfer that succeeded and writes a head still held, such as 10
  // bytes when head_bytes is 16. If that fails it sets write_error, which the message then reads.
  if (sink.write_error != 0 || (code == CURLE_OK && !t.sink.finish())) {
    return fail(error(HttpError::Kind::Other, "cannot write the response body: " + os_error_text(sink.write_error)));
  }
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && t.rx.stopped_after_head)) {
    HttpError::Kind kind = classify(code);
    return fail(error(kind, describe(kind, code, t.errbuf)));
  }
  t.rx.response.status = static_cast<int>(status);
  // The normalised URL of this hop, so after redirects it names the last one.
  t.rx.response.effective_url = t.hop.url.text;
  return std::move(t.rx);
}

// One request/response exchange on `easy`, driven by `multi` so that a stop request wakes it at once.
class Exchange {
 public:
  // Holds one pair of handles for all hops of a request, so that a later hop can use a connection
  // opened by an earlier one. The shared pointer keeps the pool alive until the pair is given
  // back.
  explicit Exchange(std::shared_ptr<ConnectionPool> pool)
      : pool_(std::move(pool)), handles_(pool_ ? pool_->impl().take() : ConnectionPool::Impl::fresh()) {}
  ~Exchange() {
    // Only a whole pair goes back, so the pool does not hand out one that cannot start a transfer.
    if (pool_ && handles_.multi && handles_.easy) pool_->impl().give_back(std::move(handles_));
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  Result<Received, HttpError> run(const HttpRequest& r, const Hop& hop, std::optional<milliseconds> budget) {
    CURL* easy = handles_.easy.get();
    if (easy == nullptr || !handles_.multi) return fail(error(HttpError::Kind::Other, "cannot start a transfer"));
    // The pair may have served another request or hop, whose options must not carry over.
    curl_easy_reset(easy);
    Transfer transfer(hop, r);
    configure(easy, r, transfer, budget);
    auto done = drive(r.cancel);
    if (!done) {
      // `transfer` ends with this function, so the handle must let go of its pointers here as
      // well; on the other path outcome() does it.
      curl_easy_reset(easy);
      return fail(std::move(done).error());
    }
    return outcome(easy, *done, transfer);
  }

 private:
  // Runs the transfer to its end or to a stop request. A transfer that has already finished keeps
  // its result even if a stop arrives just afterwards.
  Result<CURLcode, HttpError> drive(const std::stop_token& cancel) {
    CURLM* multi = handles_.multi.get();
    CURL* easy = handles_.easy.get();
    curl_multi_add_handle(multi, easy);
    // Runs in the thread that asks for the stop; curl_multi_wakeup is the multi call libcurl
    // allows from another thread. The callback is gone before drive() returns, and so before the
    // handles can go back to the pool.
    std::stop_callback wake(cancel, [multi] { curl_multi_wakeup(multi); });
    std::optional<CURLcode> result;
    while (!result) {
      if (cancel.stop_requested()) break;
      int running = 0;
      curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      // Returns early for socket activity, libcurl's own timers or the wakeup, so the 1000 ms is
      // only an upper bound.
      if (!result) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Needed on both ways out: the easy handle has to leave the multi handle before either serves
    // another transfer.
    curl_multi_remove_handle(multi, easy);
    if (!result) return fail(error(HttpError::Kind::Cancelled, "request cancelled"));
    return *result;
  }

  std::shared_ptr<ConnectionPool> pool_;
  ConnectionPool::Impl::Handles handles_;
};

// The sockets of a batch's transfers, watched with epoll: each turn hands curl only the sockets that are ready,
// so a turn costs the same with five hundred transfers in flight as with five.
class SocketWatch {
 public:
  // libcurl is given `this` for its callbacks, so the object must stay where it is. A failed
  // epoll_create1 leaves -1, which ok() reports.
  explicit SocketWatch(CURLM* multi) : multi_(multi), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &SocketWatch::on_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &SocketWatch::on_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  }
  // The multi handle outlives the watch and still closes connections: it must not call back into it.
  ~SocketWatch() {
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, nullptr);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, nullptr);
    if (epoll_ >= 0) ::close(epoll_);
  }
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;

  bool ok() const { return epoll_ >= 0; }

  // Waits at most a second for ready sockets or curl's timer, and lets curl act on what is due.
  void turn() {
    epoll_event events[64];
    // A failed or interrupted wait gives -1 and the loop below does nothing. Ready sockets beyond
    // 64 stay ready and come with the next turn.
    const int n = ::epoll_wait(epoll_, events, 64, wait_ms());
    int running = 0;
    for (int i = 0; i < n; ++i) {
      int mask = 0;
      if (events[i].events & EPOLLIN) mask |= CURL_CSELECT_IN;
      if (events[i].events & EPOLLOUT) mask |= CURL_CSELECT_OUT;
      if (events[i].events & (EPOLLERR | EPOLLHUP)) mask |= CURL_CSELECT_ERR;
      curl_multi_socket_action(multi_, events[i].data.fd, mask, &running);
    }
    if (deadline_ && steady_clock::now() >= *deadline_) {
      // Cleared before the call, because libcurl may set its next timer through on_timer during
      // it, and clearing afterwards would lose that one.
      deadline_.reset();
      curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    }
  }

 private:
  int wait_ms() const {
    if (!deadline_) return 1000;
    // Rounded up so that a wait does not end just short of the deadline: 0.4 ms left waits 1 ms
    // instead of spinning on 0. A deadline already past gives 0.
    const auto left = std::chrono::ceil<milliseconds>(*deadline_ - steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1000));
  }

  static int on_socket(CURL*, curl_socket_t socket, int what, void* self, void*) {
    const int epoll = static_cast<SocketWatch*>(self)->epoll_;
    if (what == CURL_POLL_REMOVE) {
      ::epoll_ctl(epoll, EPOLL_CTL_DEL, socket, nullptr);
      return 0;
    }
    epoll_event event{};
    // CURL_POLL_INOUT carries both bits, so it asks for both events.
    event.events = (what & CURL_POLL_IN ? EPOLLIN : 0u) | (what & CURL_POLL_OUT ? EPOLLOUT : 0u);
    event.data.fd = socket;
    // Changing the entry is tried first and ENOENT means the socket is not watched yet, so new and
    // known sockets take one path without a list of our own.
    if (::epoll_ctl(epoll, EPOLL_CTL_MOD, socket, &event) != 0 && errno == ENOENT) {
      ::epoll_ctl(epoll, EPOLL_CTL_ADD, socket, &event);
    }
    return 0;
  }

  // A negative time removes the timer and 0 makes it due at once. Adding a handle to the multi
  // also sets a timer, and that is how a new transfer gets its first step in turn().
  static int on_timer(CURLM*, long ms, void* self) {
    auto& deadline = static_cast<SocketWatch*>(self)->deadline_;
    if (ms < 0) {
      deadline.reset();
    } else {
      deadline = steady_clock::now() + milliseconds(ms);
    }
    return 0;
  }

  CURLM* multi_;
  int epoll_;
  std::optional<steady_clock::time_point> deadline_;
};

// Many requests on one multi handle in the calling thread, at most `parallel` at a time: one thread waits on
// all their sockets instead of one thread per request.
class Batch {
 public:
  // Keeps a reference to the requests, which must outlive the batch.
  Batch(const std::vector<HttpRequest>& requests, std::size_t parallel)
      : requests_(requests), multi_(curl_multi_init()), results_(requests.size()) {
    // At least one slot and no more than there are requests: for 3 requests, a `parallel` of 0
    // gives 1 slot and 8 gives 3. The vector keeps its size from here on, as libcurl holds
    // pointers to the slots.
    slots_.resize(std::min(std::max<std::size_t>(parallel, 1), requests.size()));
    // Every transfer at once may keep its connection for the next request.
    if (multi_) curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(slots_.size()));
  }

  std::vector<Result<HttpResponse, HttpError>> run() {
    std::optional<SocketWatch> watch;
    if (multi_) watch.emplace(multi_.get());
    std::size_t active = 0;
    // Without a multi handle or epoll nothing is started, active stays 0, and each request gets
    // the error filled in at the end.
    if (watch && watch->ok()) {
      for (auto& slot : slots_) {
        slot.easy.reset(curl_easy_init());
        if (slot.easy && start_next(slot)) ++active;
      }
    }
    while (active > 0) {
      watch->turn();
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        const CURLcode code = msg->data.result;  // the message goes with its handle
        Slot* slot = nullptr;
        // Finds the slot start_next() stored; it must be read before outcome() resets the handle
        // and clears it.
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &slot);
        curl_multi_remove_handle(multi_.get(), easy);
        // outcome() finishes with the transfer before finish() destroys it.
        finish(*slot, outcome(easy, code, *slot->transfer));
        --active;
        // The slot goes on with the same easy handle, reset by outcome(), so a finished transfer
        // makes room for the next request at once.
        if (start_next(*slot)) ++active;
      }
    }
    std::vector<Result<HttpResponse, HttpError>> out;
    out.reserve(results_.size());
    for (auto& result : results_) {
      // A result still empty belongs to a request that was not started. The answers keep the order
      // of the requests, whatever order they ended in.
      out.push_back(result ? std::move(*result)
                           : Result<HttpResponse, HttpError>(fail(error(HttpError::Kind::Other, "cannot start a transfer"))));
    }
    return out;
  }

 private:
  struct Slot {
    std::unique_ptr<CURL, EasyDeleter> easy;
    // The transfer refers to this hop, so the hop is put in place before the transfer and cleared
    // after it.
    std::optional<Hop> hop;
    std::unique_ptr<Transfer> transfer;
    std::size_t index = 0;
  };

  void finish(Slot& slot, Result<Received, HttpError> got) {
    if (got) {
      results_[slot.index].emplace(std::move(got->response));
    } else {
      results_[slot.index].emplace(fail(std::move(got).error()));
    }
    slot.transfer.reset();
    slot.hop.reset();
  }

  // Starts the next request that passes its checks on this slot's handle; false when none is left.
  bool start_next(Slot& slot) {
    // A request that fails its checks gets its error here and the loop goes on, so it does not
    // cost the batch a slot.
    while (next_ < requests_.size()) {
      const std::size_t i = next_++;
      const HttpRequest& r = requests_[i];
      auto hop = first_hop(r);
      if (!hop) {
        results_[i].emplace(fail(std::move(hop).error()));
        continue;
      }
      slot.index = i;
      slot.hop.emplace(std::move(*hop));
      slot.transfer = std::make_unique<Transfer>(*slot.hop, r);
      std::optional<milliseconds> budget;
      // The time counts from this request's own start, not from the batch's; zero or less means no
      // limit.
      if (r.timeout > milliseconds::zero()) budget = r.timeout;
      configure(slot.easy.get(), r, *slot.transfer, budget);
      curl_easy_setopt(slot.easy.get(), CURLOPT_PRIVATE, &slot);
      curl_multi_add_handle(multi_.get(), slot.easy.get());
      return true;
    }
    return false;
  }

  const std::vector<HttpRequest>& requests_;
  std::unique_ptr<CURLM, MultiDeleter> multi_;
  std::vector<Slot> slots_;
  std::vector<std::optional<Result<HttpResponse, HttpError>>> results_;
  std::size_t next_ = 0;
};

// ---- redirects ----

bool is_redirect(int status) {
  // Other 3xx answers, such as 304, go back to the caller as they are.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void drop_headers(HttpHeaders& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const auto& h) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return iequals(h.first, n); });
  });
}

// The next hop of a redirect, or why it is refused.
Result<Hop, HttpError> redirect_hop(const Hop& from, int status, const std::string& location) {
  auto next = parse_url(location, &from.url.text);
  // The inner message begins with "invalid URL", which completes the sentence.
  if (!next) return fail(error(HttpError::Kind::Other, "redirect to an " + next.error().message));
  if (from.url.scheme == "https" && next->scheme == "http") {
    return fail(error(HttpError::Kind::Other, "refused redirect from https to http"));
  }
  Hop hop{*next, from.method, from.headers, from.body};
  // Credentials belong to the origin they were given for.
  if (!from.url.same_origin(hop.url)) drop_headers(hop.headers, {"Authorization", "Cookie"});
  // A 303 turns all but HEAD into GET, a 301 or 302 only a POST, and 307 and 308 keep method and
  // body. A PUT answered by 302 stays a PUT; answered by 303 it becomes a GET.
  bool to_get = status == 303 ? hop.method != "HEAD" : (status == 301 || status == 302) && hop.method == "POST";
  if (to_get) {
    hop.method = "GET";
    hop.body.clear();
    // These described the body that was just dropped.
    drop_headers(hop.headers, {"Content-Type", "Content-Length"});
  }
  return hop;
}

}  // namespace

// The first match wins when a header came more than once; names compare without regard to case.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

// A cap of 5000000 reads "5 MB", one of 1500000 reads "1500000 bytes".
std::string body_too_large_text(std::uint64_t max_bytes) {
  // Whole megabytes as such, other caps in bytes.
  const std::string cap = max_bytes % 1'000'000 == 0 ? std::to_string(max_bytes / 1'000'000) + " MB"
                                                     : std::to_string(max_bytes) + " bytes";
  return "response larger than the " + cap + " limit, not read further";
}

bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    // Tab is the one control character let through; bytes from 0x80 up pass too. Without the cast
    // they could be negative and count as below 0x20.
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

void set_json_body(HttpRequest& request, const nlohmann::json& body) {
  // Compact output; with `replace`, invalid UTF-8 in a string becomes U+FFFD where dump would
  // otherwise throw.
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Removes the caller's own Content-Type in any letter case, so that exactly one is sent.
  drop_headers(request.headers, {"Content-Type"});
  request.headers.emplace_back("Content-Type", "application/json");
}

Result<HttpResponse, HttpError> http_send(const HttpRequest& request) {
  init_curl_once();
  auto first = first_hop(request);
  if (!first) return fail(std::move(first).error());

  std::optional<steady_clock::time_point> deadline;
  // One deadline for all hops: with a timeout of 10 s and 3 s spent on the first, the second gets
  // the 7 s left.
  if (request.timeout > milliseconds::zero()) deadline = steady_clock::now() + request.timeout;
  Exchange exchange(request.pool);
  Hop hop = std::move(*first);
  for (int redirects = 0;; ++redirects) {
    std::optional<milliseconds> budget;
    if (deadline) {
      budget = std::chrono::duration_cast<milliseconds>(*deadline - steady_clock::now());
      // The cast cuts fractions off, so less than a millisecond left counts as expired.
      if (*budget <= milliseconds::zero()) return fail(error(HttpError::Kind::Timeout, "request timed out"));
    }
    auto got = exchange.run(request, hop, budget);
    if (!got) return fail(std::move(got).error());
    HttpResponse& response = got->response;
    auto location = response.header("Location");
    // A redirect without a Location cannot be followed and is returned as an ordinary response.
    if (!request.follow_redirects || !is_redirect(response.status) || !location) return std::move(response);
    // redirects counts those already followed: a limit of 2 follows two and fails on the third,
    // and a limit of 0 fails on the first.
    if (redirects >= request.max_redirects) return fail(error(HttpError::Kind::Other, "too many redirects"));
    auto next = redirect_hop(hop, response.status, *location);
    if (!next) return fail(std::move(next).error());
    // Replaced only once run() has returned, as its transfer pointed into the old hop.
    hop = std::move(*next);
  }
}

// Each request gets the answer to its first exchange: redirects come back as they are, and the
// requests' pool and cancel settings are not consulted.
std::vector<Result<HttpResponse, HttpError>> http_send_all(const std::vector<HttpRequest>& requests,
                                                           std::size_t parallel) {
  init_curl_once();
  return Batch(requests, parallel).run();
}

}  // namespace tv
