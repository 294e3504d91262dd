/*
 * Exercises country lookups by address, first against small databases written on the spot and then
 * against the database shipped with a build. In the first half MmdbWriter produces a file,
 * GeoipDatabase opens it and country_code_in turns the stored record into a code; one test goes
 * through geoip_country_code instead, which fills a shared reader slot by itself. That slot
 * outlives a test, so the fixture empties it on both sides. The second half reads the shipped file
 * through libmaxminddb directly, so its expectations do not depend on the client's own reader, and
 * it skips itself where the file is absent.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <maxminddb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "events/recording_app.h"
#include "support/mmdb_writer.h"
#include "system/geoip.h"

namespace tv::system {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class GeoipLookupTest : public testing::Test {
 protected:
  // A database left in the slot by an earlier test would answer lookups in the next one, so it is
  // emptied before and after each test.
  void SetUp() override { reset_geoip_reader_for_tests(); }
  void TearDown() override { reset_geoip_reader_for_tests(); }

  // Writes the records under the test's root and opens the result. A failed open is recorded with
  // EXPECT, since ASSERT cannot be used in a function that returns a value, and gives null;
  // callers therefore check for null before they dereference.
  std::shared_ptr<const GeoipDatabase> open_db(const test::MmdbWriter& writer, const std::string& name) {
    const auto file = env.root() / name;
    writer.write(file);
    auto db = GeoipDatabase::open(file);
    EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error());
    return db.ok() ? *db : nullptr;
  }

  events::test::AppEnv env;
};

TEST_F(GeoipLookupTest, CodeDatabasesAcceptEveryRecordShape) {
  // Both types hold the code itself instead of a nested country record, so one table of shapes
  // must give the same answers for either.
  for (const char* type : {"Meta-geoip0", "sing-geoip"}) {
    test::MmdbWriter writer(type);
    // A list is searched for its first usable element: {"  ", "us "} passes over the blank and
    // trims the second to US, and {"CHN", {"code": "fr"}} passes over the three-letter text to
    // reach FR. A list of numbers is read as character bytes, so 67, 78 spell CN, while 300 fits
    // no byte and spoils the whole list.
    const std::pair<const char*, json> records[] = {
        {"10.0.1.0/24", json::array({"  ", "us "})},
        {"10.0.2.0/24", "cn"},
        {"10.0.3.0/24", "CHN"},
        {"10.0.4.0/24", json{{"country_code", "de"}}},
        {"10.0.5.0/24", json{{"country", json{{"code", "jp"}}}}},
        {"10.0.6.0/24", json::array({67u, 78u})},
        {"10.0.7.0/24", json::array({json("CHN"), json{{"code", "fr"}}})},
        {"10.0.8.0/24", json::array({67u, 300u})},
        {"10.0.9.0/24", json(true)},
        {"10.0.10.0/24", json{{"name", "xx"}}},
        {"2001:db8::/32", "nl"},
    };
    for (const auto& [cidr, value] : records) writer.insert(cidr, value);
    auto db = open_db(writer, std::string(type) + ".mmdb");
    ASSERT_NE(db, nullptr);
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"10.0.1.1", "US"}, {"10.0.2.1", "CN"}, {"10.0.3.1", std::nullopt}, {"10.0.4.1", "DE"},
        {"10.0.5.1", "JP"}, {"10.0.6.1", "CN"}, {"10.0.7.1", "FR"},         {"10.0.8.1", std::nullopt},
        {"10.0.9.1", std::nullopt}, {"10.0.10.1", std::nullopt}, {"10.0.11.1", std::nullopt},
        {"2001:db8::5", "NL"},
    };
    for (const auto& [ip, expected] : cases) EXPECT_EQ(country_code_in(*db, ip), expected) << type << " " << ip;
  }
}

TEST_F(GeoipLookupTest, CountryDatabasesReadTheIsoCodeAsStored) {
  test::MmdbWriter writer("GeoLite2-Country");
  // Only country.iso_code counts for this type. The extra "city" key does no harm, a
  // registered_country does not stand in for a missing country, and a bare "GB" is not taken
  // although the code databases would accept it.
  writer.insert("1.2.3.0/24", {{"country", {{"iso_code", "gb"}}}, {"city", "x"}});
  writer.insert("1.2.4.0/24", {{"registered_country", {{"iso_code", "FR"}}}});
  writer.insert("1.2.5.0/24", {{"country", {{"iso_code", " usa"}}}});
  writer.insert("1.2.6.0/24", {{"country", "GB"}});
  writer.insert("1.2.7.0/24", "GB");
  auto db = open_db(writer, "country.mmdb");
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(country_code_in(*db, "1.2.3.4"), "GB");
  EXPECT_EQ(country_code_in(*db, "1.2.4.4"), std::nullopt);
  EXPECT_EQ(country_code_in(*db, "1.2.5.4"), " USA");  // no trimming, no length check
  EXPECT_EQ(country_code_in(*db, "1.2.6.4"), std::nullopt);
  EXPECT_EQ(country_code_in(*db, "1.2.7.4"), std::nullopt);
}

TEST_F(GeoipLookupTest, OnlyWholeAddressTextsAreLookedUp) {
  test::MmdbWriter writer("Meta-geoip0");
  writer.insert("1.2.3.0/24", "cn");
  writer.insert("::ffff:0:0/96", "mx");
  auto db = open_db(writer, "codes.mmdb");
  ASSERT_NE(db, nullptr);
  for (const char* bad : {"1.2.3", "example.com", "1.2.3.4 ", " 1.2.3.4", "", "1.2.3.4/24", "01.2.3.4x"}) {
    EXPECT_EQ(country_code_in(*db, bad), std::nullopt) << '"' << bad << '"';
  }
  EXPECT_EQ(country_code_in(*db, "1.2.3.4"), "CN");
  // Mapped addresses are IPv6 addresses and looked up as such.
  EXPECT_EQ(country_code_in(*db, "::ffff:9.9.9.9"), "MX");
}

TEST_F(GeoipLookupTest, IpV6InAnIpV4DatabaseGivesNothing) {
  // The 4 builds a tree for IPv4 only. libmaxminddb reports an error for an IPv6 address in such a
  // tree, and the lookup has to turn that into no answer.
  test::MmdbWriter writer("Meta-geoip0", 4);
  writer.insert("1.2.3.0/24", "cn");
  auto db = open_db(writer, "v4.mmdb");
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(country_code_in(*db, "1.2.3.4"), "CN");
  EXPECT_EQ(country_code_in(*db, "2001:db8::1"), std::nullopt);
}

TEST_F(GeoipLookupTest, FirstLookupOpensTheWorkingCopyAndRetriesWhileItIsMissingOrDamaged) {
  const auto file = env.app_dir() / kGeoipFileName;
  EXPECT_EQ(geoip_country_code("1.2.3.4"), std::nullopt);  // no file yet
  fs::create_directories(file.parent_path());
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the lookup below reads it.
  std::ofstream(file) << "not a database";
  EXPECT_EQ(geoip_country_code("1.2.3.4"), std::nullopt);
  // The failed open must leave the slot empty. If it kept any mark of the failure, the valid file
  // written next would not be picked up by the following lookup.
  EXPECT_EQ(geoip_reader(), nullptr);
  test::MmdbWriter writer("Meta-geoip0");
  writer.insert("1.2.3.0/24", "se");
  writer.write(file);
  EXPECT_EQ(geoip_country_code("1.2.3.4"), "SE");
  fs::remove(file);  // loaded once, never read again
  EXPECT_EQ(geoip_country_code("1.2.3.4"), "SE");
}

// The shipped copy as the proxy core reads it: type "Meta-geoip0", every record a two-letter text, and the
// same answers as the database it was built from.
class ShippedDatabase : public testing::Test {
 protected:
  // Looks in the folder named by TV_BIN_DIR, or in the current directory when it is unset. A skip
  // or a failed ASSERT here keeps the test body from running, so the tests can use the open handle
  // without checking it.
  void SetUp() override {
    const char* bin = std::getenv("TV_BIN_DIR");
    shipped_path = fs::path(bin ? bin : ".") / kGeoipFileName;
    if (!fs::exists(shipped_path)) GTEST_SKIP() << "no shipped database in this build";
    ASSERT_EQ(MMDB_open(shipped_path.c_str(), MMDB_MODE_MMAP, &shipped), MMDB_SUCCESS);
    // TearDown also runs after a skip or a failed open, when there is nothing to close; the flag
    // is set only once MMDB_open has succeeded.
    shipped_open = true;
  }
  void TearDown() override {
    if (shipped_open) MMDB_close(&shipped);
  }

  // The record for `ip` in `db` at `path` (the whole record for an empty path); type 0 when none.
  static MMDB_entry_data_s record(MMDB_s& db, const std::string& ip, const char* const* path) {
    // gai reports that the text could not be read as an address, error that the search itself
    // failed. found_entry means something only when both are zero.
    int gai = 0;
    int error = 0;
    MMDB_lookup_result_s found = MMDB_lookup_string(&db, ip.c_str(), &gai, &error);
    MMDB_entry_data_s data{};
    if (gai != 0 || error != MMDB_SUCCESS || !found.found_entry) return data;
    // A key path that leads nowhere ends here too, and a fresh value is returned so that nothing
    // half filled in reaches the caller.
    if (MMDB_aget_value(&found.entry, &data, path) != MMDB_SUCCESS || !data.has_data) return MMDB_entry_data_s{};
    return data;
  }
  // The library's text is not null-terminated, so its length must come from data_size. Any other
  // type, including the 0 of a missing record, becomes an empty string.
  static std::string text_of(const MMDB_entry_data_s& data) {
    return data.type == MMDB_DATA_TYPE_UTF8_STRING ? std::string(data.utf8_string, data.data_size) : "";
  }

  fs::path shipped_path;
  MMDB_s shipped{};
  bool shipped_open = false;
};

TEST_F(ShippedDatabase, IsACodeTextDatabase) {
  EXPECT_STREQ(shipped.metadata.database_type, "Meta-geoip0");
  EXPECT_EQ(shipped.metadata.ip_version, 6);
  // Every data record any node leads to is a text of two capital letters.
  std::size_t records = 0;
  // Walks the search tree node by node instead of sampling addresses. Each node has a left and a
  // right record, one for each value of the next address bit.
  for (std::uint32_t node = 0; node < shipped.metadata.node_count; ++node) {
    MMDB_search_node_s read{};
    ASSERT_EQ(MMDB_read_node(&shipped, node, &read), MMDB_SUCCESS);
    // The entries are taken by copy, which gives MMDB_aget_value an object of its own to point at.
    for (auto [type, entry] : {std::pair{read.left_record_type, read.left_record_entry},
                               std::pair{read.right_record_type, read.right_record_entry}}) {
      ASSERT_NE(type, MMDB_RECORD_TYPE_INVALID);
      // The remaining kinds lead to another node, which the outer loop visits by its number, or
      // mean that no data exists for that branch.
      if (type != MMDB_RECORD_TYPE_DATA) continue;
      MMDB_entry_data_s data{};
      // A path that holds only its null terminator selects the whole record.
      const char* const whole[] = {nullptr};
      ASSERT_EQ(MMDB_aget_value(&entry, &data, whole), MMDB_SUCCESS);
      ASSERT_EQ(data.type, MMDB_DATA_TYPE_UTF8_STRING) << "node " << node;
      const std::string code = text_of(data);
      ASSERT_EQ(code.size(), 2u) << code;
      ASSERT_TRUE(std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) << code;
      // Counts references from the tree, so a text shared by many networks is counted once for
      // each of them.
      ++records;
    }
  }
  // The checks in the loop say nothing about a tree without data; this floor keeps an almost empty
  // database from passing.
  EXPECT_GT(records, 100'000u);
}

TEST_F(ShippedDatabase, KnownAddressesAreTheirCountryTexts) {
  // The same file is opened a second time through the client's reader, so each address below is
  // answered by both the raw handle and country_code_in.
  auto db = GeoipDatabase::open(shipped_path);
  ASSERT_TRUE(db.ok()) << db.error();
  // A null code means that the address must have no record at all, as for the two loopback
  // addresses.
  const std::pair<const char*, const char*> known[] = {
      {"223.5.5.5", "CN"}, {"114.114.114.114", "CN"}, {"8.8.8.8", "US"}, {"2001:4860:4860::8888", "US"},
      {"127.0.0.1", nullptr}, {"::1", nullptr},
  };
  const char* const whole[] = {nullptr};
  for (const auto& [ip, code] : known) {
    const MMDB_entry_data_s data = record(shipped, ip, whole);
    if (code == nullptr) {
      EXPECT_EQ(data.type, 0u) << ip;
      EXPECT_EQ(country_code_in(**db, ip), std::nullopt) << ip;
      continue;
    }
    EXPECT_EQ(data.type, static_cast<std::uint32_t>(MMDB_DATA_TYPE_UTF8_STRING)) << ip;
    EXPECT_EQ(text_of(data), code) << ip;
    EXPECT_EQ(country_code_in(**db, ip), code) << ip;  // the client's own reader takes the text form
  }
}

TEST_F(ShippedDatabase, AnswersAsItsSourceDoes) {
  // The path is a macro supplied by the build; where it names no existing file there is nothing to
  // compare with.
  const fs::path source_path = TV_GEOIP_SOURCE;
  if (source_path.empty() || !fs::exists(source_path)) GTEST_SKIP() << "no source database in this build";
  MMDB_s source{};
  ASSERT_EQ(MMDB_open(source_path.c_str(), MMDB_MODE_MMAP, &source), MMDB_SUCCESS);
  // Spread over both families: a fixed sequence, so a failure repeats.
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  // A xorshift generator: each call changes the captured state and returns it. The state must not
  // start at zero, because shifts and exclusive-ors of zero stay zero.
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const char* const whole[] = {nullptr};
  // The source keeps its code under a key of a map, the shipped copy as the record itself, hence
  // two paths for the two databases.
  const char* const code_key[] = {"country_code", nullptr};
  int with_code = 0;
  for (int i = 0; i < 20'000; ++i) {
    char text[INET6_ADDRSTRLEN] = {};
    if (i % 2 == 0) {
      // Keeps the low 32 bits of the generated number; inet_ntop expects them in network byte
      // order.
      const std::uint32_t v4 = htonl(static_cast<std::uint32_t>(next()));
      inet_ntop(AF_INET, &v4, text, sizeof(text));
    } else {
      unsigned char v6[16];
      // The mask clears the top three bits and the OR sets them to 001, so the first byte falls
      // between 0x20 and 0x3f. Unrestricted random bits would mostly land outside this range.
      const std::uint64_t high = (next() & 0x1fffffffffffffffULL) | 0x2000000000000000ULL;  // 2000::/3
      const std::uint64_t low = next();
      // Writes both halves with the highest byte first: b = 0 shifts by 56 and takes the top byte,
      // b = 7 shifts by 0 and takes the lowest.
      for (int b = 0; b < 8; ++b) {
        v6[b] = static_cast<unsigned char>(high >> (56 - 8 * b));
        v6[8 + b] = static_cast<unsigned char>(low >> (56 - 8 * b));
      }
      inet_ntop(AF_INET6, v6, text, sizeof(text));
    }
    const std::string expected = text_of(record(source, text, code_key));
    const MMDB_entry_data_s got = record(shipped, text, whole);
    // Where the source gives no code, the shipped copy must have no record, not merely an empty or
    // different text.
    if (expected.empty()) {
      ASSERT_EQ(got.type, 0u) << text;
      continue;
    }
    ++with_code;
    ASSERT_EQ(text_of(got), expected) << text;
  }
  MMDB_close(&source);
  // Proves that a fair share of the 20,000 addresses compared real codes and not just two missing
  // records.
  EXPECT_GT(with_code, 5'000);
}

}  // namespace
}  // namespace tv::system
