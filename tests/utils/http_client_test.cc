/*
 * Checks http_send and http_send_all through real exchanges with small local servers, judging both
 * the replies and the kinds of error that come back. A typical test registers its handlers, starts
 * the server, builds a request with get(), changes the one setting under test and sends it.
 * Handlers run on the server's own threads, so the counters and lists they fill are atomic or
 * guarded by a mutex. Slow handlers wait at a Gate that the test opens once the client has given
 * up. Fixtures add what some groups share: a proxy beside the target, a file that receives bodies,
 * and a TLS server with its own certificate.
 */
#include "utils/http_client.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/http_test_server.h"
#include "utils/process.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using test::HttpTestServer;

// Sets proxy variables for one test and removes them afterwards.
class ProxyEnv {
 public:
  // Both spellings of each name are set, so it does not matter which one the client reads.
  explicit ProxyEnv(const std::string& proxy) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::setenv(name, proxy.c_str(), 1);
    }
    // An exclusion list inherited from the machine could send the request past the proxy and spoil
    // the result, so it is cleared.
    for (const char* name : {"no_proxy", "NO_PROXY"}) ::unsetenv(name);
  }
  // The exclusion names are removed as well, because a test may set no_proxy while this object
  // lives.
  ~ProxyEnv() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      ::unsetenv(name);
    }
  }
};

// The common starting point: a short timeout, so a hanging test ends, and no proxy, so the
// machine's environment has no say. Tests override single fields afterwards.
HttpRequest get(const std::string& url) {
  HttpRequest r;
  r.url = url;
  r.timeout = 5s;
  r.proxy_mode = ProxyMode::None;
  return r;
}

// A handler that holds its reply until the test releases it (or 5 s pass), so slow replies need no long sleeps.
class Gate {
 public:
  // Polls 500 times at 10 ms, which makes the 5 s limit. A gate that is already open returns at
  // once, and it never closes again.
  void wait() {
    for (int i = 0; i < 500 && !open_; ++i) std::this_thread::sleep_for(10ms);
  }
  void open() { open_ = true; }
  ~Gate() { open(); }

 private:
  std::atomic<bool> open_{false};
};

TEST(HttpClient, SendsMethodsHeadersAndJsonBodies) {
  HttpTestServer srv;
  // Sends the request back to the client, its method and two headers as response headers and its
  // body as the body, so the test can check what really arrived.
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Method", req.method);
    res.set_header("X-Type", req.get_header_value("Content-Type"));
    res.set_header("X-Token", req.get_header_value("Authorization"));
    res.set_content(req.body, "text/plain");
  };
  srv.server().Get("/echo", echo).Post("/echo", echo).Put("/echo", echo).Patch("/echo", echo).Delete("/echo", echo);
  srv.start();

  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    HttpRequest r = get(srv.url("/echo"));
    r.method = method;
    r.headers = {{"Authorization", "Bearer s3cret"}};
    // GET goes out without a body. The non-ASCII name shows that the JSON keeps UTF-8 text as it
    // is instead of escaping it.
    if (std::string(method) != "GET") set_json_body(r, {{"name", "节点 A"}});
    auto res = http_send(r);
    ASSERT_TRUE(res.ok()) << method << ": " << res.error().message;
    EXPECT_EQ(res->status, 200);
    // The handler set this header as X-Method, so the lookup must ignore case.
    EXPECT_EQ(res->header("x-method"), method);
    EXPECT_EQ(res->header("X-Token"), "Bearer s3cret");
    if (std::string(method) != "GET") {
      EXPECT_EQ(res->body, R"({"name":"节点 A"})");
      EXPECT_EQ(res->header("X-Type"), "application/json");
    }
    EXPECT_EQ(res->effective_url, srv.url("/echo"));
  }
}

// The last word before a request goes out comes once the connection stands: a refusal sends nothing, on a new
// connection and on a pooled one alike, one at a time and many at once.
TEST(HttpClient, ARequestGoesOutOnlyWhileItMaySend) {
  HttpTestServer srv;
  std::atomic<int> seen{0};
  srv.server().Get("/x", [&](const httplib::Request&, httplib::Response& res) {
    ++seen;
    res.set_content("ok", "text/plain");
  });
  srv.start();
  auto pool = std::make_shared<ConnectionPool>();
  bool allowed = true;
  int asked = 0;
  HttpRequest request;
  request.url = srv.url("/x");
  request.proxy_mode = ProxyMode::None;
  request.timeout = std::chrono::seconds(5);
  request.pool = pool;
  // Counts how often it is asked and answers with the current value of allowed, so the same
  // request can be let through first and refused later.
  request.may_send = [&] {
    ++asked;
    return allowed;
  };
  ASSERT_TRUE(http_send(request).ok());
  EXPECT_EQ(seen.load(), 1);
  EXPECT_EQ(asked, 1);
  allowed = false;
  for (int i = 0; i < 2; ++i) {
    auto refused = http_send(request);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, HttpError::Kind::Other);
  }
  // Three requests with at most two open at a time, so at least one has to wait for its turn and
  // is refused then.
  auto all = http_send_all({request, request, request}, 2);
  for (const auto& one : all) EXPECT_FALSE(one.ok());
  EXPECT_EQ(seen.load(), 1) << "a refused request reached the server";
  // One for the request that went out, two for the single refusals and three for the batch make 6.
  // More is accepted, as a request may be asked about more than once.
  EXPECT_GE(asked, 6);
}

TEST(HttpClient, ReportsStatusesWithoutFailing) {
  HttpTestServer srv;
  srv.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("nope", "text/plain");
  });
  srv.start();
  auto res = http_send(get(srv.url("/missing")));
  // ok() means that the exchange was completed, not that the server was content: a 404 is a result
  // with a status and a body.
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, "nope");
}

TEST(HttpClient, TotalTimeoutEndsASlowReply) {
  HttpTestServer srv;
  Gate gate;
  srv.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("late", "text/plain");
  });
  srv.start();
  HttpRequest r = get(srv.url("/slow"));
  r.timeout = 200ms;
  auto start = std::chrono::steady_clock::now();
  auto res = http_send(r);
  auto took = std::chrono::steady_clock::now() - start;
  // Opened before the first ASSERT, which may leave the test early, so the handler does not sit
  // out its 5 s.
  gate.open();
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, HttpError::Kind::Timeout);
  // The lower bound allows 10 ms for timer rounding below the 200 ms timeout. The upper one stays
  // far under the 5 s of the gate, so a client that waited for the reply would fail here.
  EXPECT_GE(took, 190ms);
  EXPECT_LT(took, 2s);
}

// Requests that name one pool reuse its open connection; requests without a pool open one each time.
TEST(HttpClient, RequestsOfOnePoolReuseTheirConnection) {
  HttpTestServer server;
  std::mutex mu;
  std::vector<int> ports;
  server.server().Get("/c", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    // The client's port identifies the connection: two requests that show the same port came over
    // the same one.
    ports.push_back(req.remote_port);
    res.set_content("ok", "text/plain");
  });
  server.start();
  // ASSERT_TRUE returns from this lambda only, so a failed request is recorded and the test goes
  // on to its next one.
  auto send = [&](std::shared_ptr<ConnectionPool> pool) {
    HttpRequest request;
    request.url = server.url("/c");
    request.proxy_mode = ProxyMode::None;
    request.timeout = 10s;
    request.pool = std::move(pool);
    auto response = http_send(request);
    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(response->body, "ok");
  };
  auto pool = std::make_shared<ConnectionPool>();
  for (int i = 0; i < 3; ++i) send(pool);
  send(nullptr);
  send(nullptr);
  // Requests from several threads at once share the pool safely.
  {
    // The jthreads are joined at the end of this block, before the test takes the mutex. With the
    // lock held earlier, the handlers would block and the requests could not finish.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { for (int j = 0; j < 25; ++j) send(pool); });
  }
  std::lock_guard lock(mu);
  // 3 with the pool, 2 without and 8 threads times 25 make 205. The first five were sent one after
  // another, so indexes 0 to 4 are known; the order of the other 200 is not.
  ASSERT_EQ(ports.size(), 205u);
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(ports[1], ports[2]);
  EXPECT_NE(ports[3], ports[4]);
  EXPECT_NE(ports[3], ports[0]);
}

// A batch answers in the requests' order, each with its own outcome, and never has more than `parallel` open.
TEST(HttpClient, SendAllKeepsOrderOutcomesAndItsLimit) {
  HttpTestServer srv;
  std::atomic<int> in_flight{0};
  std::atomic<int> most{0};
  std::atomic<int> started{0};
  Gate gate;
  srv.server().Get(R"(/n/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    const int now = ++in_flight;
    // Raises the maximum without losing a higher value from another thread. With now at 3 and most
    // at 2 it stores 3; if another handler stored 4 first, the failed exchange loads 4 into seen
    // and the loop ends.
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    // The first four wait for each other, so the batch is seen running four at once.
    if (started++ < 4) {
      for (int i = 0; i < 500 && started.load() < 4; ++i) std::this_thread::sleep_for(10ms);
    }
    // Counted down before the reply leaves. Otherwise the client could start its next request
    // while this one still counted, and the maximum would exceed the limit by mistake.
    --in_flight;
    // Number 7 fails but still carries its own number as the body, so a result in the wrong place
    // would show.
    res.status = req.matches[1] == "7" ? 404 : 200;
    res.set_content(req.matches[1].str(), "text/plain");
  });
  srv.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("late", "text/plain");
  });
  srv.start();
  std::vector<HttpRequest> requests;
  for (int i = 0; i < 20; ++i) requests.push_back(get(srv.url("/n/" + std::to_string(i))));
  // One request that can't be sent and one that times out, both in the middle of the batch:
  // neither may stop the others or shift their results.
  requests[5].url = "not a url";
  requests[9] = get(srv.url("/slow"));
  requests[9].timeout = 200ms;

  auto results = http_send_all(requests, 4);
  gate.open();
  ASSERT_EQ(results.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    if (i == 5) {
      ASSERT_FALSE(results[i].ok());
      EXPECT_EQ(results[i].error().kind, HttpError::Kind::InvalidRequest);
    } else if (i == 9) {
      ASSERT_FALSE(results[i].ok());
      EXPECT_EQ(results[i].error().kind, HttpError::Kind::Timeout);
    } else {
      ASSERT_TRUE(results[i].ok()) << i << ": " << results[i].error().message;
      EXPECT_EQ(results[i]->status, i == 7 ? 404 : 200);
      EXPECT_EQ(results[i]->body, std::to_string(i));
    }
  }
  // Exactly 4: fewer would mean that the batch did not use its limit, more that it broke it.
  // Requests to /slow are not counted here.
  EXPECT_EQ(most.load(), 4);
  EXPECT_TRUE(http_send_all({}, 4).empty());
}

TEST(HttpClient, ClosedPortIsAConnectError) {
  auto res = http_send(get("http://127.0.0.1:" + std::to_string(test::closed_loopback_port()) + "/"));
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, HttpError::Kind::Connect);
  EXPECT_FALSE(res.error().message.empty());
}

TEST(HttpClient, RefusesControlCharactersBeforeSending) {
  HttpTestServer srv;
  std::atomic<int> hits{0};
  srv.server().Get("/h", [&](const httplib::Request& req, httplib::Response& res) {
    ++hits;
    res.set_content(req.get_header_value("X-Value"), "text/plain");
  });
  srv.start();
  // Each case gives a header value and whether it may go out. Tab is the one control character
  // here that passes. The value with a NUL is built with its length, as a plain literal would end
  // at that character.
  struct Case {
    std::string value;
    bool sent;
  } cases[] = {
      {"plain value", true},       {"tab\there", true},           {"line\r\nX-Injected: 1", false},
      {"lf\nonly", false},         {std::string("nul\0x", 5), false}, {"del\x7f", false},
      {"bell\x07", false},
  };
  for (const auto& c : cases) {
    HttpRequest r = get(srv.url("/h"));
    r.headers = {{"X-Value", c.value}};
    // Compared after a refusal to show that the request was stopped in the client and did not
    // reach the handler.
    int before = hits.load();
    auto res = http_send(r);
    EXPECT_EQ(res.ok(), c.sent) << c.value;
    if (c.sent) {
      EXPECT_EQ(res->body, c.value);
    } else {
      EXPECT_EQ(res.error().kind, HttpError::Kind::InvalidRequest);
      EXPECT_EQ(hits.load(), before);
    }
  }
  // Header names are stricter than values: a space, fine in "plain value", is refused in a name.
  HttpRequest bad_name = get(srv.url("/h"));
  bad_name.headers = {{"Bad Name", "x"}};
  EXPECT_EQ(http_send(bad_name).error().kind, HttpError::Kind::InvalidRequest);
  EXPECT_EQ(http_send(get("not a url")).error().kind, HttpError::Kind::InvalidRequest);
  // A well-formed URL is not enough, its scheme has to be one the client accepts.
  EXPECT_EQ(http_send(get("ftp://127.0.0.1/x")).error().kind, HttpError::Kind::InvalidRequest);
}

// The target answers "direct"; the stand-in proxy answers "via proxy" for any absolute-form request.
class ProxyModes : public ::testing::Test {
 protected:
  void SetUp() override {
    target_.server().Get("/where", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("direct", "text/plain");
    });
    proxy_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // A request to a proxy names the full URL instead of just the path, so what is stored here
      // is the address the client wanted to reach.
      proxied_.push_back(req.path);
      res.set_content("via proxy", "text/plain");
    });
    target_.start();
    proxy_.start();
  }
  // Turns a failure into text, so a failed comparison prints the reason along with the expected
  // answer.
  std::string answer(HttpRequest r) {
    auto res = http_send(r);
    return res.ok() ? res->body : "error: " + res.error().message;
  }

  HttpTestServer target_, proxy_;
  // Guards proxied_, which the proxy's handler fills on a server thread while the test reads it.
  std::mutex mutex_;
  std::vector<std::string> proxied_;
};

TEST_F(ProxyModes, NoneIgnoresEnvironmentAndExplicitAlwaysUsesTheProxy) {
  // Must outlive the requests below. Its destructor also removes the no_proxy that is set further
  // down.
  ProxyEnv env(proxy_.url());
  HttpRequest r = get(target_.url("/where"));

  r.proxy_mode = ProxyMode::None;
  EXPECT_EQ(answer(r), "direct");
  r.proxy_mode = ProxyMode::Environment;
  EXPECT_EQ(answer(r), "via proxy");

  ::setenv("no_proxy", "127.0.0.1", 1);  // Explicit ignores the exclusion list
  r.proxy_mode = ProxyMode::Explicit;
  r.proxy_url = proxy_.url();
  EXPECT_EQ(answer(r), "via proxy");

  std::lock_guard lock(mutex_);
  // Two entries, from the Environment and Explicit requests. A third would mean that the None
  // request went through the proxy too.
  ASSERT_EQ(proxied_.size(), 2u);
  EXPECT_EQ(proxied_[0], target_.url("/where"));
}

TEST_F(ProxyModes, UnreachableExplicitProxyIsAConnectError) {
  HttpRequest r = get(target_.url("/where"));
  r.proxy_mode = ProxyMode::Explicit;
  r.proxy_url = "http://127.0.0.1:" + std::to_string(test::closed_loopback_port());
  auto res = http_send(r);
  ASSERT_FALSE(res.ok());
  // The target itself is running, so a client that fell back to a direct connection would succeed
  // here instead of failing.
  EXPECT_EQ(res.error().kind, HttpError::Kind::Connect);
}

TEST(HttpClient, RedirectsKeepCredentialsOnlyWithinTheOrigin) {
  // Both servers run on the same host and differ in their port, which is enough to make them
  // different origins.
  HttpTestServer other;
  other.server().Get("/land", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("auth=" + req.get_header_value("Authorization"), "text/plain");
  });
  other.start();
  HttpTestServer origin;
  origin.server().Get("/away", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.url("/land"));
  });
  // A relative target, which the client has to resolve against the URL it asked for.
  origin.server().Get("/near", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/land"); });
  origin.server().Get("/land", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("auth=" + req.get_header_value("Authorization"), "text/plain");
  });
  origin.start();

  HttpRequest r = get(origin.url("/away"));
  r.headers = {{"Authorization", "Bearer token"}};
  auto away = http_send(r);
  ASSERT_TRUE(away.ok()) << away.error().message;
  // The handler ran but saw no Authorization header: the client followed the redirect and left the
  // credentials behind.
  EXPECT_EQ(away->body, "auth=");
  EXPECT_EQ(away->effective_url, other.url("/land"));

  r.url = origin.url("/near");
  auto near = http_send(r);
  ASSERT_TRUE(near.ok());
  EXPECT_EQ(near->body, "auth=Bearer token");

  r.follow_redirects = false;
  auto unfollowed = http_send(r);
  ASSERT_TRUE(unfollowed.ok());
  // With following turned off, the redirect itself is the result and no error.
  EXPECT_EQ(unfollowed->status, 302);
}

TEST(HttpClient, RedirectMethodRulesAndLoopLimit) {
  HttpTestServer srv;
  srv.server().Post("/see-other", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/result", 303);
  });
  srv.server().Post("/temporary", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/result", 307);
  });
  // Names the method and body that arrived after the redirect, so one string shows whether both
  // were kept.
  auto result = [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + ":" + req.body, "text/plain");
  };
  srv.server().Get("/result", result).Post("/result", result);
  srv.server().Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  srv.start();

  HttpRequest r = get(srv.url("/see-other"));
  r.method = "POST";
  r.body = "data";
  // 303 turns the POST into a GET and drops the body, while 307 below repeats the request
  // unchanged, body included.
  EXPECT_EQ(http_send(r)->body, "GET:");
  r.url = srv.url("/temporary");
  EXPECT_EQ(http_send(r)->body, "POST:data");

  HttpRequest loop = get(srv.url("/loop"));
  // The handler redirects to itself for ever, so only this limit ends the chain. Passing it is an
  // error, the last 302 is not handed back.
  loop.max_redirects = 3;
  auto res = http_send(loop);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, HttpError::Kind::Other);
  EXPECT_EQ(res.error().message, "too many redirects");
}

TEST(HttpClient, CancellationStopsAWaitingRequestAtOnce) {
  HttpTestServer srv;
  Gate gate;
  srv.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("late", "text/plain");
  });
  srv.start();
  std::stop_source stop;
  HttpRequest r = get(srv.url("/slow"));
  r.cancel = stop.get_token();
  // Declared after stop and therefore joined before it is destroyed, so the thread never uses a
  // dead stop_source.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  auto res = http_send(r);
  gate.open();
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, HttpError::Kind::Cancelled);
  // The request's own timeout and the gate would both take 5 s, so an end within 1 s can only come
  // from the cancellation at 100 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(HttpClient, PinnedHostConnectsToTheGivenAddress) {
  HttpTestServer srv;
  srv.server().Get("/pin", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Host"), "text/plain");
  });
  srv.start();
  std::string authority = "panel.pinned.test:" + std::to_string(srv.port());
  HttpRequest r = get("http://" + authority + "/pin");
  // The pin is written in another case than the URL, so host names must match without regard to
  // case. The name needs no DNS entry, as the address comes from here.
  r.pins = {{"PANEL.pinned.test", {"127.0.0.1"}}};
  auto res = http_send(r);
  ASSERT_TRUE(res.ok()) << res.error().message;
  // Only the connection uses the pinned address; the Host header still carries the name and port
  // from the URL.
  EXPECT_EQ(res->body, authority);
}

TEST(HttpClient, HeadOnlyStopsBeforeTheBody) {
  HttpTestServer srv;
  srv.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(1 << 20, 'x'), "text/plain");
  });
  srv.start();
  HttpRequest r = get(srv.url("/big"));
  r.read_body = false;
  auto res = http_send(r);
  ASSERT_TRUE(res.ok()) << res.error().message;
  EXPECT_EQ(res->status, 200);
  // The body is 1 MiB. Some of it may have arrived together with the head, so the test asks for
  // less than the whole and not for nothing.
  EXPECT_LT(res->body.size(), 1u << 20);
}

// A body file in a private folder, read back after the exchange.
class BodyToFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tv-body-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs the string's own buffer,
    // and pattern holds the real path afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fd_ = ::open((dir_ / "body").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd_, 0);
    // A length announced, or none (chunked); a body a kilobyte at a time.
    srv_.server().Get("/sized/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.matches[1]), 'a'), "text/plain");
    });
    srv_.server().Get("/chunked/(\\d+)", [this](const httplib::Request& req, httplib::Response& res) {
      const std::size_t total = std::stoul(req.matches[1]);
      // Called again and again with the number of bytes produced so far. For a total of 100001 it
      // writes 97 pieces of 1024 bytes, then one of 673, and the next call ends the body.
      res.set_chunked_content_provider("text/plain", [this, total](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= total) {
          sink.done();
          return true;
        }
        const std::string piece(std::min<std::size_t>(1024, total - offset), 'c');
        // A failed write means that the client is gone. Returning false ends the reply, and sent_
        // keeps the count reached until then.
        if (!sink.write(piece.data(), piece.size())) return false;
        sent_ = offset + piece.size();
        return true;
      });
    });
    srv_.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content(std::string(5000, 'n'), "text/plain");
    });
    srv_.server().Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(srv_.url("/sized/10"));
      // The redirect has a body of its own, which must not end up in the file.
      res.set_content(std::string(3000, 'r'), "text/plain");
    });
    srv_.start();
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped early, and fd_ is still -1 if the file was not opened.
    if (fd_ >= 0) ::close(fd_);
    std::filesystem::remove_all(dir_);
  }
  // The size comes from the path and the content from the descriptor. pread leaves the
  // descriptor's position alone, so reading does not disturb a later request.
  std::string file() const {
    std::string out(std::filesystem::file_size(dir_ / "body"), '\0');
    EXPECT_EQ(::pread(fd_, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    return out;
  }
  HttpRequest to_file(const std::string& path, std::uint64_t max_bytes) {
    HttpRequest r = get(srv_.url(path));
    // The client writes to a descriptor that the fixture owns and closes. There is no head check
    // by default, and 4096 is the size of the head that such a check would see.
    r.body_file = BodyFile{fd_, max_bytes, nullptr, 4096};
    return r;
  }

  HttpTestServer srv_;
  std::filesystem::path dir_;
  int fd_ = -1;
  std::atomic<std::size_t> sent_{0};
};

TEST_F(BodyToFile, TheBodyGoesToTheFileWithinItsCap) {
  // A cap of 0 means no limit. A body of exactly the cap passes and one byte more is refused,
  // whether its length is announced or not.
  const struct {
    const char* path;
    std::uint64_t cap;
    int status;        // 0: refused as too large
    std::size_t size;  // of the file
  } cases[] = {
      {"/sized/100000", 0, 200, 100000},        {"/sized/100000", 100000, 200, 100000},
      {"/chunked/100000", 100000, 200, 100000}, {"/sized/100001", 100000, 0, 0},
      {"/chunked/100001", 100000, 0, 0},        {"/missing", 100000, 404, 5000},
      {"/moved", 100000, 200, 10},  // only the final response's body
  };
  for (const auto& c : cases) {
    ASSERT_EQ(::ftruncate(fd_, 0), 0);
    // Old content that must be gone afterwards: a body appended to these five bytes would give
    // 100005 in the first case. Neither call moves the descriptor's position, so the body has to
    // be placed at the file's start regardless of earlier cases.
    ASSERT_EQ(::pwrite(fd_, "stale", 5, 0), 5);
    auto res = http_send(to_file(c.path, c.cap));
    if (c.status == 0) {
      ASSERT_FALSE(res.ok()) << c.path;
      EXPECT_EQ(res.error().kind, HttpError::Kind::TooLarge) << c.path;
      EXPECT_EQ(res.error().message, "response larger than the 100000 bytes limit, not read further");
      // A chunked body is found too large only while it arrives, so part of it may already be in
      // the file, but no more than the cap.
      EXPECT_LE(file().size(), c.cap) << c.path;
      continue;
    }
    ASSERT_TRUE(res.ok()) << c.path << ": " << res.error().message;
    EXPECT_EQ(res->status, c.status) << c.path;
    EXPECT_TRUE(res->body.empty()) << c.path;
    EXPECT_EQ(res->body_file_bytes, c.size) << c.path;
    EXPECT_EQ(file().size(), c.size) << c.path;
  }
  // Large limits are given in decimal megabytes, while the 100000 above is written out in bytes.
  EXPECT_EQ(body_too_large_text(160'000'000), "response larger than the 160 MB limit, not read further");
}

TEST_F(BodyToFile, ABodyPastTheCapIsNotReadFurther) {
  // Announced: refused at the head, before any of it is read. Arriving: read no further than the cap.
  auto announced = http_send(to_file("/sized/50000000", 1'000'000));
  ASSERT_FALSE(announced.ok());
  EXPECT_EQ(announced.error().kind, HttpError::Kind::TooLarge);
  EXPECT_EQ(file().size(), 0u);
  auto arriving = http_send(to_file("/chunked/500000000", 1'000'000));
  ASSERT_FALSE(arriving.ok());
  EXPECT_EQ(arriving.error().kind, HttpError::Kind::TooLarge);
  EXPECT_LE(file().size(), 1'000'000u);
  // The server can be ahead of the client by what the sockets buffer, so the bound is loose, yet
  // still a fifth of the 500 MB on offer.
  EXPECT_LT(sent_.load(), 100'000'000u) << "the client went on reading";
}

TEST_F(BodyToFile, ABodyKeptInMemoryStopsAtItsCapWithOrWithoutItsLength) {
  const struct {
    const char* path;
    std::uint64_t cap;
    int status;  // 0: refused as too large
    std::size_t size;
  } cases[] = {
      {"/sized/100000", 0, 200, 100000},        {"/sized/100000", 100000, 200, 100000},
      {"/chunked/100000", 100000, 200, 100000}, {"/sized/100001", 100000, 0, 0},
      {"/chunked/100001", 100000, 0, 0},        {"/missing", 100000, 404, 5000},
      {"/missing", 4999, 0, 0},  // an error's body counts as well
  };
  for (const auto& c : cases) {
    HttpRequest r = get(srv_.url(c.path));
    // Without a body file the body is kept in memory, and this field sets its cap, again with 0
    // for no limit.
    r.max_body_bytes = c.cap;
    auto res = http_send(r);
    if (c.status == 0) {
      ASSERT_FALSE(res.ok()) << c.path;
      EXPECT_EQ(res.error().kind, HttpError::Kind::TooLarge) << c.path;
      EXPECT_EQ(res.error().message, body_too_large_text(c.cap));
      continue;
    }
    ASSERT_TRUE(res.ok()) << c.path << ": " << res.error().message;
    EXPECT_EQ(res->status, c.status) << c.path;
    EXPECT_EQ(res->body.size(), c.size) << c.path;
  }
  // Announced past the cap, it is refused at its head; arriving without its length, read no further than it.
  HttpRequest announced = get(srv_.url("/sized/50000000"));
  announced.max_body_bytes = 1'000'000;
  auto big = http_send(announced);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().kind, HttpError::Kind::TooLarge);
  HttpRequest arriving = get(srv_.url("/chunked/500000000"));
  arriving.max_body_bytes = 1'000'000;
  auto endless = http_send(arriving);
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error().message, "response larger than the 1 MB limit, not read further");
  EXPECT_LT(sent_.load(), 100'000'000u) << "the client went on reading";
}

TEST_F(BodyToFile, TheHeadCheckSeesTheFirstBytesOfASuccessfulBodyOnly) {
  std::vector<std::string> seen;
  // Returning text refuses the body with that message, nullopt lets it through. Only the chunked
  // bodies consist of the letter c, so they alone are refused.
  const auto check = [&seen](std::string_view head) -> std::optional<std::string> {
    seen.emplace_back(head);
    if (head.find('c') != std::string_view::npos) return std::string("not for me");
    return std::nullopt;
  };
  HttpRequest refused = to_file("/chunked/500000000", 0);
  refused.body_file->check_head = check;
  auto res = http_send(refused);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, HttpError::Kind::Refused);
  EXPECT_EQ(res.error().message, "not for me");
  EXPECT_EQ(file().size(), 0u) << "a refused head is never written";
  ASSERT_EQ(seen.size(), 1u);
  // The server writes 1024 bytes at a time, so the client has to gather several pieces before it
  // asks, and it asks once.
  EXPECT_EQ(seen[0].size(), 4096u);
  EXPECT_LT(sent_.load(), 100'000'000u);

  // One body long enough for a full head, one that is a byte short of it, and one that comes with
  // a 404.
  for (const char* path : {"/sized/100000", "/sized/4095", "/missing"}) {
    seen.clear();
    HttpRequest r = to_file(path, 0);
    r.body_file->check_head = check;
    auto ok = http_send(r);
    ASSERT_TRUE(ok.ok()) << path << ": " << ok.error().message;
    // Bodies that skip the check still reach the file in full.
    EXPECT_EQ(file().size(), ok->body_file_bytes) << path;
    // A whole body shorter than the head, and a failed status's body, are not shown.
    EXPECT_EQ(seen.size(), std::string_view(path) == "/sized/100000" ? 1u : 0u) << path;
  }
}

// An https server with a certificate made for this test, to check TLS verification and downgrades.
class Tls : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tv-tls-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    auto made = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                     "-keyout", (dir_ / "key.pem").string(), "-out", (dir_ / "cert.pem").string()},
                    20s);
    ASSERT_TRUE(made.ok() && made->status.success()) << (made.ok() ? made->err : made.error());
    tls_ = std::make_unique<httplib::SSLServer>((dir_ / "cert.pem").c_str(), (dir_ / "key.pem").c_str());
    plain_.server().Get("/plain", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("plain", "text/plain");
    });
    plain_.start();
    tls_->Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
    tls_->Get("/down", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(plain_.url("/plain"));
    });
    // Binding comes first because url() needs the port. Listening blocks, so it gets its own
    // thread, and SetUp returns only once the server is running.
    port_ = tls_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { tls_->listen_after_bind(); });
    while (!tls_->is_running()) std::this_thread::sleep_for(1ms);
  }
  void TearDown() override {
    // The listening call returns only after stop(), so joining first would hang. Both checks cover
    // a SetUp that ended before the server or its thread existed.
    if (tls_) tls_->stop();
    if (thread_.joinable()) thread_.join();
    std::filesystem::remove_all(dir_);
  }
  std::string url(const std::string& path) { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  std::filesystem::path dir_;
  HttpTestServer plain_;
  std::unique_ptr<httplib::SSLServer> tls_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(Tls, VerificationFailsForAnUnknownCertificateUnlessTurnedOff) {
  HttpRequest r = get(url("/hello"));
  auto checked = http_send(r);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().kind, HttpError::Kind::Connect);

  // The same request succeeds with just this changed, which shows that the certificate was the
  // reason for the failure.
  r.verify_tls = false;
  auto unchecked = http_send(r);
  ASSERT_TRUE(unchecked.ok()) << unchecked.error().message;
  EXPECT_EQ(unchecked->body, "hi");
}

TEST_F(Tls, RedirectFromHttpsToHttpIsRefused) {
  HttpRequest r = get(url("/down"));
  // Needed to get past the handshake, otherwise the test would fail on the certificate and never
  // reach the redirect.
  r.verify_tls = false;
  auto res = http_send(r);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, HttpError::Kind::Other);
  // The plain server is running and would answer, so the error comes from the client's refusal to
  // leave https and not from a failed connection.
  EXPECT_EQ(res.error().message, "refused redirect from https to http");
}

}  // namespace
}  // namespace tv
