/*
 * Checks the probe that fetches a URL through a local HTTP proxy and gives a time of zero or more,
 * or -1 on failure. probe_through_proxy is handed the port, while test_proxy_delay first takes it
 * from the core manager and returns an error when no core runs. A loopback server plays the proxy
 * for both.
 */
#include "system/proxy_delay.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/core_manager.h"
#include "support/http_test_server.h"
#include "support/pretend_core.h"

namespace tv::system {
namespace {

// A plain HTTP proxy stand-in: requests arrive in absolute form; the target's path picks the answer.
class ProbeProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    // The target host is never resolved, because a client sends a plain http URL whole to its
    // proxy; the .invalid names therefore work.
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
  // Raised on the server's threads and read by the test, hence atomic.
  std::atomic<int> requests{0};
};

TEST_F(ProbeProxy, SuccessIsTimedFailureIsMinusOne) {
  const auto port = static_cast<std::uint16_t>(proxy.port());
  EXPECT_GE(probe_through_proxy("http://probe.invalid/generate_204", port), 0);
  EXPECT_GE(probe_through_proxy("http://probe.invalid/ok", port), 0);
  EXPECT_EQ(probe_through_proxy("http://probe.invalid/missing", port), -1);
  EXPECT_EQ(probe_through_proxy("not a url", port), -1);
  // Four probes but three requests: the text that is no URL fails before anything is sent.
  EXPECT_EQ(requests.load(), 3);
  EXPECT_EQ(probe_through_proxy("http://probe.invalid/generate_204",
                                static_cast<std::uint16_t>(test::closed_loopback_port())),
            -1);
}

// The probe goes through the running core's own mixed port; with no core there is no port to try.
TEST_F(ProbeProxy, PortComesFromTheRunningCore) {
  // The manager is shared by the process, so it is reset first, to make "not running" true, and
  // again at the end, to drop the pretended core.
  core::core_manager().reset_for_tests();
  EXPECT_EQ(test_proxy_delay(std::string("http://probe.invalid/generate_204")).error(), "Mihomo core is not running");
  test::pretend_core_listens_on(static_cast<std::uint16_t>(proxy.port()));
  EXPECT_GE(test_proxy_delay(std::string("http://probe.invalid/generate_204")).value(), 0);
  EXPECT_EQ(test_proxy_delay(std::string("http://probe.invalid/missing")).value(), -1);
  core::core_manager().reset_for_tests();
}

}  // namespace
}  // namespace tv::system
