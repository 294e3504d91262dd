#include <gtest/gtest.h>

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
  void SetUp() override { reset_geoip_reader_for_tests(); }
  void TearDown() override { reset_geoip_reader_for_tests(); }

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
  for (const char* type : {"Meta-geoip0", "sing-geoip"}) {
    test::MmdbWriter writer(type);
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
  std::ofstream(file) << "not a database";
  EXPECT_EQ(geoip_country_code("1.2.3.4"), std::nullopt);
  EXPECT_EQ(geoip_reader(), nullptr);
  test::MmdbWriter writer("Meta-geoip0");
  writer.insert("1.2.3.0/24", "se");
  writer.write(file);
  EXPECT_EQ(geoip_country_code("1.2.3.4"), "SE");
  fs::remove(file);  // loaded once, never read again
  EXPECT_EQ(geoip_country_code("1.2.3.4"), "SE");
}

TEST_F(GeoipLookupTest, TheShippedDatabaseAnswersAKnownAddress) {
  const char* bin = std::getenv("TV_BIN_DIR");
  const fs::path shipped = fs::path(bin ? bin : ".") / kGeoipFileName;
  if (!fs::exists(shipped)) GTEST_SKIP() << "no shipped database in this build";
  auto db = GeoipDatabase::open(shipped);
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_EQ(country_code_in(**db, "8.8.8.8"), "US");
  EXPECT_EQ(country_code_in(**db, "127.0.0.1"), std::nullopt);
}

}  // namespace
}  // namespace tv::system
