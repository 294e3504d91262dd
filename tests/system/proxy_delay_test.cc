#include "system/proxy_delay.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/core_manager.h"
#include "support/http_test_server.h"

namespace tv::system {
namespace {

// A plain HTTP proxy stand-in: requests arrive in absolute form; the target's path picks the answer.
class ProbeProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    proxy.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests;
      if (req.target.ends_with("/generate_204")) {
        res.status = 204;
      } else if (req.target.ends_with("/ok")) {
        res.status = 200;
        res.set_content("fine", "text/plain");
      } else {
        res.status = 404;
      }
    });
    proxy.server().set_keep_alive_max_count(100);
    proxy.start();
  }
  test::HttpTestServer proxy;
  std::atomic<int> requests{0};
};

TEST_F(ProbeProxy, SuccessIsTimedFailureIsMinusOne) {
  const auto port = static_cast<std::uint16_t>(proxy.port());
  EXPECT_GE(probe_through_proxy("http://probe.invalid/generate_204", port), 0);
  EXPECT_GE(probe_through_proxy("http://probe.invalid/ok", port), 0);
  EXPECT_EQ(probe_through_proxy("http://probe.invalid/missing", port), -1);
  EXPECT_EQ(probe_through_proxy("not a url", port), -1);
  EXPECT_EQ(requests.load(), 3);
  EXPECT_EQ(probe_through_proxy("http://probe.invalid/generate_204",
                                static_cast<std::uint16_t>(test::closed_loopback_port())),
            -1);
}

TEST_F(ProbeProxy, PortComesFromTheController) {
  core::core_manager().reset_for_tests();
  test::HttpTestServer controller;
  const std::string body = R"({"mixed-port":)" + std::to_string(proxy.port()) + "}";
  controller.server().Get("/configs", [body](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json");
  });
  controller.start();
  core::core_manager().set_api(controller.url(), std::nullopt);
  EXPECT_GE(test_proxy_delay(std::string("http://probe.invalid/generate_204")).value(), 0);
  EXPECT_EQ(test_proxy_delay(std::string("http://probe.invalid/missing")).value(), -1);
  core::core_manager().reset_for_tests();
}

}  // namespace
}  // namespace tv::system
