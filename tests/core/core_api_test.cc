/*
 * Checks the controller client over real HTTP on the loopback address. A scripted server is told
 * what to answer, a client made for its address performs one call, and the test then looks at the
 * outcome and at the request the server recorded. Together the tests fix how paths, queries and
 * bodies are encoded, which error kind a given status or malformed reply becomes, and when a slow
 * call is given up. Each test that needs a server makes its own, so scripts and recorded requests
 * are not shared between tests.
 */
#include "core/core_api.h"

#include <chrono>
#include <functional>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/http_test_server.h"

namespace tv::core {
namespace {

using app::ErrorKind;
using namespace std::chrono_literals;

// One recorded request. The target is the raw path with its query, still percent-encoded, which
// lets tests check the encoding itself. An absent authorization means that the header was not
// sent, which differs from an empty one.
struct Seen {
  std::string method;
  std::string target;
  std::string body;
  std::optional<std::string> authorization;
};

// A controller that answers every request with the scripted status and body, and remembers the requests.
class ScriptedController {
 public:
  ScriptedController() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on the server's side while the test thread calls answer() and last(), so
      // the script and the list share one mutex. It stays held during the delay, so those calls
      // wait until a slow reply is finished.
      std::lock_guard lock(mutex_);
      Seen seen{req.method, req.target, req.body, std::nullopt};
      if (req.has_header("Authorization")) seen.authorization = req.get_header_value("Authorization");
      // Recorded before the delay, so a request whose client gives up early is still in the list.
      seen_.push_back(seen);
      if (delay_ > 0ms) std::this_thread::sleep_for(delay_);
      res.status = status_;
      res.set_content(body_, "application/json");
    };
    auto& server = server_.server();
    // The pattern matches any path, so a wrong path is answered as well and shows up in
    // last().target rather than as a 404 from the server.
    server.Get(".*", handle).Put(".*", handle).Patch(".*", handle).Delete(".*", handle).Post(".*", handle);
    // The routes are registered before the server starts, so no request can arrive without a
    // handler.
    server_.start();
  }

  // The script stays in force for all later requests until the next call. Leaving out the delay
  // resets it to zero, so a slow answer does not carry over.
  void answer(int status, std::string body, std::chrono::milliseconds delay = 0ms) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
    delay_ = delay;
  }
  // Returns a copy made under the lock. At least one request must have arrived, since back() on an
  // empty list is undefined.
  Seen last() {
    std::lock_guard lock(mutex_);
    return seen_.back();
  }
  // Makes a fresh client on each call with the default time limit; a test that needs another limit
  // builds CoreApi itself from base_url().
  CoreApi api(std::optional<std::string> secret = std::nullopt) const {
    return CoreApi(server_.url(), std::move(secret));
  }

 private:
  test::HttpTestServer server_;
  std::mutex mutex_;
  int status_ = 200;
  std::string body_ = "{}";
  std::chrono::milliseconds delay_{0};
  std::vector<Seen> seen_;
};

TEST(CoreApiClient, BaseUrlLosesTrailingSlashesAndSecretIsKeptExactly) {
  EXPECT_EQ(CoreApi("http://127.0.0.1:9090/", std::nullopt).base_url(), "http://127.0.0.1:9090");
  EXPECT_EQ(CoreApi("http://127.0.0.1:9090///", std::nullopt).base_url(), "http://127.0.0.1:9090");
  // Stripping goes on until no slash is left, even when that empties the address.
  EXPECT_EQ(CoreApi("///", std::nullopt).base_url(), "");
  EXPECT_EQ(CoreApi("http://x", std::string(" s ")).secret(), std::optional<std::string>(" s "));
  auto request = CoreApi("http://127.0.0.1:9090/", std::nullopt).build_request("GET", "/proxies");
  // The base lost its slash and the path brings its own, so exactly one slash joins them.
  EXPECT_EQ(request.url, "http://127.0.0.1:9090/proxies");
  EXPECT_EQ(request.timeout, kControllerTimeout);
  // Requests to the controller must not go through a proxy.
  EXPECT_EQ(request.proxy_mode, ProxyMode::None);
}

TEST(CoreApiClient, AuthorizationOnlyWithASecret) {
  ScriptedController controller;
  controller.answer(200, R"({"version":"v1"})");
  struct Case {
    std::optional<std::string> secret;
    std::optional<std::string> header;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, std::nullopt}, {"s3cret", "Bearer s3cret"}}) {
    ASSERT_TRUE(controller.api(c.secret).health_check().ok());
    EXPECT_EQ(controller.last().authorization, c.header);
    EXPECT_EQ(controller.last().target, "/version");
  }
  // An empty secret still makes a header (servers read "Bearer " and "Bearer" alike).
  auto request = controller.api(std::string()).build_request("GET", "/version");
  EXPECT_EQ(request.headers, (HttpHeaders{{"Authorization", "Bearer "}}));
}

TEST(CoreApiClient, HealthCheckOutcomes) {
  ScriptedController controller;
  struct Case {
    int status;
    std::string body;
    std::optional<ErrorKind> error;
  };
  // Here a 401 becomes CoreApiUnavailable, while a 200 whose body can't be read as a version
  // becomes RequestFailed. `version` is required and may not appear twice; an unknown key such as
  // `extra` is ignored and a null `premium` is accepted.
  const std::vector<Case> cases = {
      {200, R"({"version":"v1.18","premium":null,"extra":1})", std::nullopt},
      {200, R"({"version":"v1"})", std::nullopt},
      {401, R"({"message":"Unauthorized"})", ErrorKind::CoreApiUnavailable},
      {200, R"({"meta":true})", ErrorKind::RequestFailed},
      {200, R"({"version":"a","version":"b"})", ErrorKind::RequestFailed},
      {200, "not json", ErrorKind::RequestFailed},
  };
  for (const auto& c : cases) {
    controller.answer(c.status, c.body);
    auto version = controller.api().health_check();
    ASSERT_EQ(version.ok(), !c.error) << c.body;
    if (c.error) {
      EXPECT_EQ(version.error().kind(), *c.error) << c.body;
    }
  }
  controller.answer(200, R"({"version":"v1"})");
  auto only_version = controller.api().health_check();
  ASSERT_TRUE(only_version.ok());
  EXPECT_EQ(only_version->version, "v1");
  EXPECT_FALSE(only_version->premium.has_value());
  EXPECT_FALSE(only_version->meta.has_value());
}

TEST(CoreApiClient, NothingListeningFailsAtOnceAsRequestFailure) {
  // The port has no listener, so the connection is refused at once. The 2 second bound below shows
  // that the client doesn't sit out a time limit first.
  CoreApi api("http://127.0.0.1:" + std::to_string(test::closed_loopback_port()), std::nullopt);
  const auto start = std::chrono::steady_clock::now();
  auto version = api.health_check();
  ASSERT_FALSE(version.ok());
  EXPECT_EQ(version.error().kind(), ErrorKind::RequestFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(CoreApiClient, HungControllerEndsAtTheClientTimeLimit) {
  ScriptedController controller;
  // The answer would come after 1500 ms, but the client below is given 300 ms, so it must fail
  // although the reply itself is valid.
  controller.answer(200, R"({"version":"v1"})", 1500ms);
  CoreApi api(controller.api().base_url(), std::nullopt, 300ms);
  auto version = api.health_check();
  ASSERT_FALSE(version.ok());
  EXPECT_EQ(version.error().kind(), ErrorKind::RequestFailed);
}

TEST(CoreApiConfigs, PatchAndReloadOutcomes) {
  ScriptedController controller;
  // A success without a body must be accepted, as there is no JSON to decode in a 204 reply.
  controller.answer(204, "");
  ASSERT_TRUE(controller.api().patch_configs({{"tun", {{"enable", false}}}}).ok());
  EXPECT_EQ(controller.last().method, "PATCH");
  EXPECT_EQ(controller.last().body, R"({"tun":{"enable":false}})");

  controller.answer(400, R"({"message":"Body invalid"})");
  // As a C++ literal this is the path C:\dir\"q".yaml. The backslashes and quotes must be escaped
  // again in the JSON body checked below.
  auto refused = controller.api().reload_config("C:\\dir\\\"q\".yaml", false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Validation);
  EXPECT_EQ(refused.error().text(), "config");
  // The status and the core's own words, like every other controller call; never the raw reply.
  EXPECT_EQ(refused.error().second_text(), "400 Bad Request: Body invalid");
  EXPECT_EQ(controller.last().target, "/configs");
  EXPECT_EQ(controller.last().method, "PUT");
  EXPECT_EQ(controller.last().body, R"({"path":"C:\\dir\\\"q\".yaml","payload":""})");

  controller.answer(204, "");
  ASSERT_TRUE(controller.api().reload_config("/x.yaml", true).ok());
  // With force the query is added; the earlier call with false sent the bare /configs.
  EXPECT_EQ(controller.last().target, "/configs?force=true");
}

TEST(CoreApiConfigs, FetchConfigsReadsSuccessRepliesStrictly) {
  ScriptedController controller;
  controller.answer(200, R"({"mixed-port":7897,"mode":"rule","tun":{"enable":false}})");
  auto configs = controller.api().fetch_configs();
  ASSERT_TRUE(configs.ok());
  EXPECT_EQ(configs->mixed_port, 7897);
  EXPECT_EQ(configs->mode, "rule");
  EXPECT_FALSE(configs->port.has_value());

  controller.answer(401, R"({"message":"Unauthorized"})");
  configs = controller.api().fetch_configs();
  ASSERT_FALSE(configs.ok());
  // The first "Unauthorized" is the reason phrase of the status, the second the message from the
  // body.
  EXPECT_EQ(configs.error(), app::AppError::request_failed("401 Unauthorized: Unauthorized"));

  // Status 200 does not excuse the body: 70000 is above 65535, -1 is below zero, and the last one
  // isn't JSON.
  for (std::string bad : {R"({"mixed-port":70000})", R"({"mixed-port":-1})", "<html>"}) {
    controller.answer(200, bad);
    configs = controller.api().fetch_configs();
    ASSERT_FALSE(configs.ok()) << bad;
    EXPECT_EQ(configs.error().kind(), ErrorKind::RequestFailed);
  }
}

TEST(CoreApiProxies, DelayPathQueryAndOutcomes) {
  ScriptedController controller;
  controller.answer(200, R"({"delay":0})");
  auto delay = controller.api().proxy_delay("HK 01/a", "http://www.gstatic.com/generate_204", 5000);
  ASSERT_TRUE(delay.ok());
  // A delay of 0 in a good reply is a value, not a failure.
  EXPECT_EQ(*delay, 0u);
  // The space becomes %20 and the slash %2F, so the proxy name stays a single path segment. The
  // test address is encoded as well, which keeps its own `:` and `/` from mixing with the query.
  EXPECT_EQ(controller.last().target,
            "/proxies/HK%2001%2Fa/delay?url=http%3A%2F%2Fwww.gstatic.com%2Fgenerate_204&timeout=5000");

  controller.answer(504, R"({"message":"Timeout"})");
  // A name outside ASCII is encoded byte by byte from UTF-8: two characters of three bytes each
  // give six escapes.
  delay = controller.api().proxy_delay("节点", "http://x", 100);
  ASSERT_FALSE(delay.ok());
  EXPECT_EQ(delay.error().kind(), ErrorKind::CoreApiUnavailable);
  EXPECT_EQ(controller.last().target, "/proxies/%E8%8A%82%E7%82%B9/delay?url=http%3A%2F%2Fx&timeout=100");

  // Unlike 504, these two statuses give a network error that carries the plain proxy name, not its
  // encoded form.
  for (int status : {404, 503}) {
    controller.answer(status, "{}");
    delay = controller.api().proxy_delay("HK 01/a", "http://x", 100);
    ASSERT_FALSE(delay.ok());
    EXPECT_EQ(delay.error(), app::AppError::network("HK 01/a"));
  }
}

TEST(CoreApiProxies, DelayTimeoutIsCappedAtWhatTheCoreAccepts) {
  ScriptedController controller;
  controller.answer(200, R"({"delay":7})");
  // 40000 is lowered to 32767, the largest signed 16-bit value; the second call shows that the
  // limit itself passes unchanged.
  ASSERT_TRUE(controller.api().proxy_delay("a", "http://x", 40000).ok());
  EXPECT_EQ(controller.last().target, "/proxies/a/delay?url=http%3A%2F%2Fx&timeout=32767");
  ASSERT_TRUE(controller.api().proxy_delay("a", "http://x", 32767).ok());
  EXPECT_EQ(controller.last().target, "/proxies/a/delay?url=http%3A%2F%2Fx&timeout=32767");
}

// A refusal is reported with its status and the core's own message, never decoded as the record asked for.
TEST(CoreApiStatus, RefusalsCarryTheStatusAndTheCoresMessage) {
  ScriptedController controller;
  // The text is the status with its reason phrase, then the message. That message comes from the
  // JSON `message` or, failing that, from the plain body without its final newline; an empty body
  // adds nothing, not even a colon.
  const struct {
    int status;
    std::string body;
    std::string text;
  } replies[] = {{401, R"({"message":"Unauthorized"})", "401 Unauthorized: Unauthorized"},
                 {404, "404 page not found\n", "404 Not Found: 404 page not found"},
                 {404, R"({"message":"resource not found"})", "404 Not Found: resource not found"},
                 {500, "", "500 Internal Server Error"}};
  // The calls return different result types, so each is wrapped to give just its error, or nothing
  // on success. That lets one loop run them all against each reply; a new fetch call can be
  // covered by adding a line here.
  const std::function<std::optional<app::AppError>(const CoreApi&)> calls[] = {
      [](const CoreApi& api) { auto r = api.fetch_configs(); return r ? std::nullopt : std::optional(r.error()); },
      [](const CoreApi& api) { auto r = api.fetch_proxies(); return r ? std::nullopt : std::optional(r.error()); },
      [](const CoreApi& api) { auto r = api.fetch_proxy("nope"); return r ? std::nullopt : std::optional(r.error()); },
      [](const CoreApi& api) { auto r = api.fetch_connections(); return r ? std::nullopt : std::optional(r.error()); },
      [](const CoreApi& api) { auto r = api.fetch_traffic_totals(); return r ? std::nullopt : std::optional(r.error()); },
      [](const CoreApi& api) { auto r = api.fetch_rules(); return r ? std::nullopt : std::optional(r.error()); },
  };
  for (const auto& reply : replies) {
    controller.answer(reply.status, reply.body);
    for (std::size_t i = 0; i < std::size(calls); ++i) {
      const auto error = calls[i](controller.api());
      ASSERT_TRUE(error.has_value()) << reply.text << " call " << i;
      EXPECT_EQ(*error, app::AppError::request_failed(reply.text)) << "call " << i;
    }
  }
}

TEST(CoreApiProxies, DelayRequestHasItsOwnLimitOfTimeoutPlusOneSecond) {
  ScriptedController controller;
  // The limit should be 100 ms + 1 s = 1100 ms, so a reply after 1600 ms comes too late.
  controller.answer(200, R"({"delay":5})", 1600ms);
  const auto start = std::chrono::steady_clock::now();
  auto delay = controller.api().proxy_delay("a", "http://x", 100);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(delay.ok());
  EXPECT_EQ(delay.error().kind(), ErrorKind::RequestFailed);
  // At least 1000 ms shows that the 100 ms is not itself the limit of the request; less than 1500
  // ms shows that the client gave up before the reply was sent.
  EXPECT_GE(took, 1000ms);
  EXPECT_LT(took, 1500ms);
}

TEST(CoreApiProxies, ProxiesReplyAndViews) {
  ScriptedController controller;
  controller.answer(200, R"({"proxies":{
    "A":{"name":"A","type":"Shadowsocks","udp":true,"history":[{"time":"t1","delay":80},{"time":"t2","delay":0}]},
    "B":{"name":"B","type":"Vmess","history":[],"icon":null},
    "Auto":{"name":"Auto","type":"URLTest","history":[],"all":["A","B"],"now":"A"}}})");
  auto proxies = controller.api().fetch_proxies();
  ASSERT_TRUE(proxies.ok()) << proxies.error().display();
  ASSERT_EQ(proxies->proxies.size(), 3u);
  EXPECT_EQ(proxies->proxies.at("Auto").now, "A");

  // The latency comes from the last history entry, here 0 and not the earlier 80, and a latency of
  // 0 means not alive. Fields missing from the reply appear as null or false, and dump() fixes the
  // key order too.
  auto a = proxy_view_json(make_proxy_view(proxies->proxies.at("A")));
  EXPECT_EQ(a.dump(), R"({"name":"A","type":"Shadowsocks","server":null,"port":null,"latency":0,"alive":false,)"
                      R"("history":[{"time":"t1","delay":80},{"time":"t2","delay":0}],"udp":true,"xudp":false,)"
                      R"("tfo":false,"hidden":false,"icon":null})");
  // An empty history gives no latency at all, which is distinct from A's 0, though both count as
  // not alive.
  auto b = make_proxy_view(proxies->proxies.at("B"));
  EXPECT_FALSE(b.latency.has_value());
  EXPECT_FALSE(b.alive);

  // Both come with status 200 and fail for a missing field: `history` in the first, `proxies` in
  // the second.
  for (std::string bad : {R"({"proxies":{"A":{"name":"A","type":"Direct"}}})", R"({"message":"Unauthorized"})"}) {
    controller.answer(200, bad);
    auto failed = controller.api().fetch_proxies();
    ASSERT_FALSE(failed.ok()) << bad;
    EXPECT_EQ(failed.error().kind(), ErrorKind::RequestFailed);
  }
}

TEST(CoreApiConnections, ReadsTotalsAndConnectionsLeniently) {
  ScriptedController controller;
  // A null list must not stop the totals from being read.
  controller.answer(200, R"({"downloadTotal":5,"uploadTotal":7,"connections":null})");
  auto totals = controller.api().fetch_traffic_totals();
  ASSERT_TRUE(totals.ok());
  EXPECT_EQ(totals->upload, 7u);
  EXPECT_EQ(totals->download, 5u);

  controller.answer(200, R"({"downloadTotal":1,"uploadTotal":2,"memory":9,"connections":[{"id":"c1",
    "metadata":{"network":"tcp","type":"HTTP","sourceIP":"127.0.0.1","destinationIP":"127.0.0.1",
    "sourcePort":"5000","destinationPort":"80","process":null},
    "upload":1,"download":2,"start":"2025-01-01T00:00:00Z","chains":["DIRECT"],"rule":"Match"}]})");
  auto connections = controller.api().fetch_connections();
  ASSERT_TRUE(connections.ok()) << connections.error().display();
  ASSERT_EQ(connections->connections->size(), 1u);
  const auto& c = connections->connections->front();
  // The reply has neither a rule payload nor a host; these become empty strings, while the null
  // process stays absent.
  EXPECT_EQ(c.rule_payload, "");
  EXPECT_EQ(c.metadata.host, "");
  EXPECT_FALSE(c.metadata.process.has_value());
  EXPECT_EQ(connections->memory, 9u);

  const std::string metadata = R"("metadata":{"network":"tcp","type":"HTTP","sourceIP":"a","destinationIP":"b",)";
  for (std::string bad : {
           R"({"downloadTotal":1,"uploadTotal":2,"connections":[{"id":"c",)" + metadata +
               R"("sourcePort":"1","destinationPort":"2"},"upload":1,"download":1,"start":"s","chains":[]}]})",
           R"({"downloadTotal":1,"uploadTotal":2,"connections":[{"id":"c",)" + metadata +
               R"("sourcePort":1,"destinationPort":"2"},"upload":1,"download":1,"start":"s","chains":[],"rule":"r"}]})",
           std::string(R"({"downloadTotal":1,"uploadTotal":-2})"), std::string("404 page not found")}) {
    controller.answer(404, bad);
    auto failed = controller.api().fetch_connections();
    ASSERT_FALSE(failed.ok()) << bad;
    EXPECT_EQ(failed.error().kind(), ErrorKind::RequestFailed);
  }
}

TEST(CoreApiConnections, CloseEncodesTheIdAndReportsRefusals) {
  ScriptedController controller;
  controller.answer(204, "");
  // Unescaped, the slash would split the id into two path segments and the question mark would
  // start a query.
  ASSERT_TRUE(controller.api().close_connection("a/b?c").ok());
  EXPECT_EQ(controller.last().method, "DELETE");
  EXPECT_EQ(controller.last().target, "/connections/a%2Fb%3Fc");
  controller.answer(404, R"({"message":"not found"})");
  auto refused = controller.api().close_connection("5c1e-42");
  ASSERT_FALSE(refused.ok());
  // Compared as a whole error: the status and its reason phrase are included, but the "not found"
  // from the body is not.
  EXPECT_EQ(refused.error(), app::AppError::runtime("关闭连接失败: 404 Not Found"));
  EXPECT_EQ(controller.last().target, "/connections/5c1e-42");
}

TEST(CoreApiRules, ReadsRulesInOrder) {
  ScriptedController controller;
  controller.answer(200, R"({"rules":[{"type":"DomainSuffix","payload":"a.com","proxy":"P","size":-1},
                                      {"type":"Match","payload":"","proxy":"DIRECT"}]})");
  auto rules = controller.api().fetch_rules();
  ASSERT_TRUE(rules.ok());
  ASSERT_EQ(rules->size(), 2u);
  // The size is signed, so -1 is kept as it stands, and a rule without one has no value rather
  // than 0.
  EXPECT_EQ((*rules)[0].size, -1);
  EXPECT_FALSE((*rules)[1].size.has_value());
  // Unlike the null connections list above, a null list of rules is an error.
  controller.answer(200, R"({"rules":null})");
  EXPECT_FALSE(controller.api().fetch_rules().ok());
}

}  // namespace
}  // namespace tv::core
