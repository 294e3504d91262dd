/*
 * Follows the remote configuration from the sealed block of storage links, through the race for a
 * base64 document, to the cached copy and the two commands on top. The first tests seal and open
 * blocks with keys of their own and need no server. The RemoteConfigTest fixture points the links
 * at a scripted panel and uses a manual clock, so that cache age can be set exactly. The cache is
 * a pair of entries in the process-wide app data, "oss_config" and "oss_cache_time", and a count
 * of panel requests shows whether it was used.
 */
#include <gtest/gtest.h>

#include "oss_test_env.h"
#include "remote/remote_config.h"
#include "remote/remote_config_commands.h"
#include "standins/panel/panel_launcher.h"
#include "utils/base64.h"

namespace tv::api {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The cipher needs a key of 32 bytes, the length build_config_key() also returns. A five-byte key
// is refused in a test below.
const std::string kKey(32, '\x42');
const std::string kNonce(12, '\x07');
const std::string kMask = "\x5a\x13\x99";

// The block passed on holds views of the sealed text and the constants, so the local that owns the
// text has to live until the opening is done.
AppResult<std::vector<std::string>> sealed_then_opened(const std::vector<std::string>& links) {
  auto block = seal_oss_links(links, kKey, kNonce, kMask);
  EXPECT_TRUE(block);
  return decrypt_oss_links(OssLinkBlock{*block, kMask, kKey, kNonce});
}

// Called without an argument, decrypt_oss_links opens the block built into the program.
TEST(OssLinks, TheBuiltInBlockHoldsTheDeploymentLinks) {
  auto links = decrypt_oss_links();
  ASSERT_TRUE(links) << links.error().display();
  ASSERT_FALSE(links->empty());
  for (const auto& link : *links) EXPECT_EQ(link.rfind("https://", 0), 0u) << link;
  EXPECT_EQ(build_config_key().size(), 32u);
}

// A build still carrying the shipped profile's links says so when the start fails; any reachable link is real.
TEST(OssLinks, PlaceholderLinksAreThoseUnderExampleNames) {
  // The answer is true only if every link is under a reserved name such as .example or .invalid,
  // so one real host makes it false. Case, port and a dot at the end of the host do not matter. A
  // loopback address and example.com count as real, and an empty list is not a placeholder.
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"https://oss-a.tessavorn.example/remote/config.txt", "https://oss-b.tessavorn.example/r"}, true},
      {{"https://OSS.Example./x", "http://cfg.invalid:8080/x"}, true},
      {{"https://oss-a.tessavorn.example/x", "https://storage.real-deployment.net/x"}, false},
      {{"http://127.0.0.1:47821/oss/config"}, false},
      {{"https://example.com/x"}, false},
      {{}, false},
  };
  for (const auto& [links, expected] : cases) {
    // The last link names the case in a failure message, and the check for an empty list is needed
    // because back() on an empty vector is undefined.
    EXPECT_EQ(placeholder_links(links), expected) << (links.empty() ? "(none)" : links.back());
  }
}

// Blank pieces vanish and the line break after "L3" is trimmed, so six pieces become three links
// in their old order.
TEST(OssLinks, SplitTrimsAndDropsEmptyPieces) {
  auto links = sealed_then_opened({"L1", " ", "L2", "", "L3\n"});
  ASSERT_TRUE(links);
  EXPECT_EQ(*links, (std::vector<std::string>{"L1", "L2", "L3"}));
}

TEST(OssLinks, EachUnpackingStepFailsWithItsOwnText) {
  auto block = *seal_oss_links({"https://a"}, kKey, kNonce, kMask);
  const std::string wrong_key(32, '\x43');  // the cases hold views: it must outlive them
  // Each case gets one step further than a wrong input of another kind would allow. The wrong key
  // has the right length, so the cipher is created and only the decryption can fail.
  struct Case {
    std::string name;
    OssLinkBlock input;
    std::string start;
  } cases[] = {
      {"short key", {block, kMask, "short", kNonce}, "Failed to create cipher: "},
      {"wrong mask", {block, "\x01", kKey, kNonce}, "Failed to decode base64: "},
      {"wrong key", {block, kMask, wrong_key, kNonce}, "Decryption failed: "},
  };
  for (const auto& c : cases) {
    auto links = decrypt_oss_links(c.input);
    ASSERT_FALSE(links) << c.name;
    EXPECT_EQ(links.error().code(), "E5001") << c.name;
    EXPECT_EQ(links.error().text().rfind(c.start, 0), 0u) << c.name << ": " << links.error().text();
  }
  // The byte ff decrypts correctly but is not UTF-8, so this failure comes after the cipher has
  // succeeded.
  auto not_utf8 = sealed_then_opened({"\xff"});
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().text().rfind("Invalid UTF-8 after decryption: ", 0), 0u);
  // When trimming leaves no link the result is an error, so callers never get an empty list to
  // race over.
  auto none = sealed_then_opened({"", " "});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "No OSS links available");
}

// The document is given as plain JSON, and the body_base64 flag has the panel send it encoded, the
// form the configuration parser accepts.
json storage_route(const std::string& path, const json& document, int delay_ms = 0) {
  return {{"path", path}, {"body", document}, {"body_base64", true}, {"content_type", "text/plain"},
          {"delay_ms", delay_ms}};
}

class RemoteConfigTest : public ::testing::Test {
 protected:
  // The links can be set only here, once the panel is running and its URLs are known. The fast
  // link is second in the list, so it cannot win by position alone.
  void SetUp() override {
    panel_.script(json::array({storage_route("/oss/fast", {{"domain", {"https://fast.example"}}}, 30),
                               storage_route("/oss/slow", {{"domain", {"https://slow.example"}}}, 1200),
                               {{"path", "/oss/never"}, {"fail", "hang"}}}));
    env_.use_links({panel_.url("/oss/slow"), panel_.url("/oss/fast"), panel_.url("/oss/never")});
  }
  std::size_t storage_requests() { return panel_.requests().size(); }

  // Members are destroyed in reverse order, so the environment resets the runtime while the panel
  // it points at still exists.
  test::PanelStandin panel_;
  test::OssTestEnv env_;
};

TEST_F(RemoteConfigTest, FastLinkWinsAndIsCachedForThreeHundredSeconds) {
  auto start = std::chrono::steady_clock::now();
  auto config = fetch_oss_config(build_config_client());
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_EQ(config->domain, std::vector<std::string>{"https://fast.example"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // The cache holds exactly the writer's text. The time is stored without fractions: date, "T" and
  // time take 19 characters, so the UTC offset starts at index 19.
  EXPECT_EQ(state::app_data_get("oss_config"), write_oss_config(*config));
  EXPECT_EQ(state::app_data_get("oss_cache_time")->substr(19), "+00:00");

  // Emptying the log first makes the zero below count only what the second call asked for.
  panel_.clear_log();
  env_.clock.advance(300s);
  auto cached = fetch_oss_config(build_config_client());
  ASSERT_TRUE(cached);
  EXPECT_EQ(*cached, *config);
  EXPECT_EQ(storage_requests(), 0u);

  // The limit is inclusive: an age of 300 seconds is still fresh and 301 is not.
  env_.clock.advance(1s);
  EXPECT_FALSE(load_cached_oss_config());
  ASSERT_TRUE(fetch_oss_config(build_config_client()));
  // The race may reach several links before one wins, so the exact number of requests is left
  // open.
  EXPECT_GE(storage_requests(), 1u);
}

TEST_F(RemoteConfigTest, ACacheTimeInTheFutureCountsAsFresh) {
  ASSERT_TRUE(save_oss_cache(OssConfig{.domain = {"https://cached.example"}}));
  // One hour back gives a negative age, which is below the limit. Going forward by an hour and 301
  // seconds then leaves an age of 301.
  env_.clock.advance(-1h);
  EXPECT_TRUE(load_cached_oss_config());
  env_.clock.advance(1h + 301s);
  EXPECT_FALSE(load_cached_oss_config());
}

// The entries are written by hand, with a save time of zero and the clock at 120 seconds, so the
// copy is two minutes old. It is returned although a downloaded document with the same empty list
// would be refused.
TEST_F(RemoteConfigTest, AFreshCachedCopyIsNotCheckedForDomains) {
  ASSERT_TRUE(state::app_data_set("oss_config", R"({"domain":[]})"));
  ASSERT_TRUE(state::app_data_set("oss_cache_time", "1970-01-01T00:00:00+00:00"));
  env_.clock.set(SysTime(std::chrono::seconds(120)));
  auto config = fetch_oss_config(build_config_client());
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->domain.empty());
  EXPECT_EQ(storage_requests(), 0u);
}

TEST_F(RemoteConfigTest, EveryBadLinkFailsWithinTheLimit) {
  // Each link fails in its own way: a bad status, text that is not base64, a domain of the wrong
  // type, an empty domain list, and a server that never answers.
  panel_.script(json::array({{{"path", "/e500"}, {"status", 500}, {"body", "x"}},
                             {{"path", "/text"}, {"body", "not base64!"}},
                             storage_route("/types", {{"domain", "https://a.example"}}),
                             storage_route("/empty", {{"domain", json::array()}}),
                             {{"path", "/hang"}, {"fail", "hang"}}}));
  env_.use_links({panel_.url("/e500"), panel_.url("/text"), panel_.url("/types"), panel_.url("/empty"),
                  panel_.url("/hang")});
  auto start = std::chrono::steady_clock::now();
  auto config = fetch_oss_config(build_config_client());
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().code(), "E4007");
  EXPECT_EQ(config.error().text(), "All OSS links failed");
  // The bound is twice the 1.5 second link limit plus one second of slack, so 4 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2 * env_.runtime.link_limit + 1s);
}

// The first link answers at once, but its document is not accepted, so the race waits for the one
// that comes 100 ms later.
TEST_F(RemoteConfigTest, AnEmptyDomainListLosesToALaterLink) {
  panel_.script(json::array({storage_route("/empty", {{"domain", json::array()}}),
                             storage_route("/later", {{"domain", {"https://later.example"}}}, 100)}));
  env_.use_links({panel_.url("/empty"), panel_.url("/later")});
  auto config = fetch_oss_config(build_config_client());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->domain.front(), "https://later.example");
}

TEST_F(RemoteConfigTest, CachingKeepsTheStoredSignIn) {
  // Sign-in data shares the store with the cache entries, so saving the cache must not replace the
  // rest of the data.
  ASSERT_TRUE(state::app_data_store().update([](state::EncryptedAppData& data) {
    data.credentials = state::AuthCredentials{"tok", "Bearer x", 1};
  }));
  ASSERT_TRUE(fetch_oss_config(build_config_client()));
  // A separate store object loads its own copy, so the checks see what was saved and not what the
  // shared store has in memory.
  state::AppDataStore reread;
  ASSERT_TRUE(reread.ensure_loaded());
  ASSERT_TRUE(reread.snapshot().credentials);
  EXPECT_EQ(reread.snapshot().credentials->auth_data, "Bearer x");
  EXPECT_TRUE(reread.get("oss_config"));
}

TEST_F(RemoteConfigTest, ClearCacheEmptiesBothEntriesAndTheNextCallFetches) {
  auto first = get_oss_config_command();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["domain"], nlohmann::ordered_json::array({"https://fast.example"}));
  // A field without a value still appears in the reply, so a caller can rely on the key.
  EXPECT_TRUE((*first).contains("cust_domain"));

  auto cleared = clear_oss_cache_command();
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared->is_null());
  // Clearing leaves both entries in place with an empty text, and the loader has to take that as
  // having no cache.
  EXPECT_EQ(state::app_data_get("oss_config"), "");
  EXPECT_EQ(state::app_data_get("oss_cache_time"), "");
  EXPECT_FALSE(load_cached_oss_config());

  panel_.clear_log();
  auto again = get_oss_config_command();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_GE(storage_requests(), 1u);
}

// The command answers with a fixed code in place of the "All OSS links failed" text that
// fetch_oss_config gives.
TEST_F(RemoteConfigTest, GetOssConfigAnswersItsFailureText) {
  env_.use_links({panel_.url("/missing")});
  auto reply = get_oss_config_command();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "E_OSS_FETCH");
}

}  // namespace
}  // namespace tv::api
