/*
 * Follows the database file from the shipped copy to the working copy and on into the shared
 * reader slot. The helper country_db writes a small valid file that plays either part;
 * ensure_geoip_database_at copies it, open_geoip_database_at loads it and geoip_reader hands out
 * what was loaded. Lookups go to the loaded handle through libmaxminddb, so the stored text comes
 * back unchanged. The last tests settle which paths are chosen, and for that they alter
 * environment variables and the global application handle.
 */
#include "system/geoip.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/app_handle.h"
#include "support/mmdb_writer.h"
#include "support/private_env.h"

namespace tv::system {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Reads the stored text as it is, so "gb" stays in small letters here. A bad address, a missing
// network and a missing key all give an empty string.
std::string lookup_country(const GeoipDatabase& db, const char* ip) {
  int gai = 0;
  int error = 0;
  auto result = MMDB_lookup_string(&db.mmdb(), ip, &gai, &error);
  if (gai || error != MMDB_SUCCESS || !result.found_entry) return "";
  MMDB_entry_data_s data;
  // The key names form a variable argument list that ends at the nullptr; without it the library
  // would read past the last argument.
  if (MMDB_get_value(&result.entry, &data, "country", "iso_code", nullptr) != MMDB_SUCCESS || !data.has_data) return "";
  return std::string(data.utf8_string, data.data_size);
}

class GeoipTest : public testing::Test {
 protected:
  void SetUp() override { reset_geoip_reader_for_tests(); }
  void TearDown() override { reset_geoip_reader_for_tests(); }

  // Both networks go into one IPv6 tree. The record size is the number of bits for each branch of
  // a node and is a parameter so that a test can ask for one the format does not allow. The path
  // is returned so that the call can be nested in an open.
  fs::path country_db(const fs::path& file, const char* type = "GeoLite2-Country", int record_size = 24) {
    test::MmdbWriter writer(type, 6, record_size);
    writer.insert("1.2.3.0/24", {{"country", {{"iso_code", "gb"}}}});
    writer.insert("2001:db8::/32", {{"country", {{"iso_code", "DE"}}}});
    writer.write(file);
    return file;
  }

  test::PrivateEnv env;
};

TEST_F(GeoipTest, CopiesTheShippedFileWhenNoWorkingCopyExists) {
  const auto shipped = country_db(env.root() / "shipped.mmdb");
  // Neither "app" nor "deeper" exists yet, so the copy has to create the whole chain of folders.
  const auto destination = env.root() / "app" / "deeper" / kGeoipFileName;
  ASSERT_TRUE(ensure_geoip_database_at(destination, shipped).ok());
  EXPECT_EQ(slurp(destination), slurp(shipped));
  // Only the owner may read and write the working copy, whatever mode the shipped file has.
  EXPECT_EQ(fs::status(destination).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(GeoipTest, AnExistingWorkingCopyIsNeverReplaced) {
  const auto shipped = country_db(env.root() / "shipped.mmdb");
  const auto destination = env.root() / kGeoipFileName;
  // The text is no valid database, which shows that the mere presence of a file is enough to keep
  // it; its content is not judged at this step.
  std::ofstream(destination) << "older";
  ASSERT_TRUE(ensure_geoip_database_at(destination, shipped).ok());
  EXPECT_EQ(slurp(destination), "older");
}

TEST_F(GeoipTest, NothingToCopyOrNowhereToPutItIsNoFailure) {
  EXPECT_TRUE(ensure_geoip_database_at(env.root() / kGeoipFileName, std::nullopt).ok());
  EXPECT_FALSE(fs::exists(env.root() / kGeoipFileName));
  // No shipped.mmdb is written in this test, so without a destination even a missing source is no
  // error.
  EXPECT_TRUE(ensure_geoip_database_at(std::nullopt, env.root() / "shipped.mmdb").ok());
}

TEST_F(GeoipTest, CopyFailuresNameTheirStep) {
  const auto shipped = country_db(env.root() / "shipped.mmdb");
  // A regular file in the place of a parent folder makes the creation of folders fail even for a
  // privileged user, which removed permissions would not.
  std::ofstream(env.root() / "a-file") << "x";
  auto blocked = ensure_geoip_database_at(env.root() / "a-file" / "sub" / kGeoipFileName, shipped);
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(blocked.error().starts_with("Failed to create geoip dir: ")) << blocked.error();

  // A folder exists but cannot be copied as a file, so this gets past the first step and fails in
  // the second. No partial working copy may remain, since a later run would keep it as an existing
  // one.
  fs::create_directory(env.root() / "not-a-file");
  auto unreadable = ensure_geoip_database_at(env.root() / kGeoipFileName, env.root() / "not-a-file");
  ASSERT_FALSE(unreadable.ok());
  EXPECT_TRUE(unreadable.error().starts_with("Failed to copy geoip.metadb: ")) << unreadable.error();
  EXPECT_FALSE(fs::exists(env.root() / kGeoipFileName));
}

TEST_F(GeoipTest, OpensIntoTheSlotAndLooksUpFromMemory) {
  const auto file = country_db(env.root() / kGeoipFileName);
  auto opened = open_geoip_database_at(file);
  ASSERT_TRUE(opened.ok()) << opened.error();
  // The value tells whether there was a file to load: true for a loaded database, false for none,
  // while a file that cannot be read is an error.
  EXPECT_TRUE(*opened);
  auto db = geoip_reader();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->database_type(), "GeoLite2-Country");
  fs::remove(file);  // lookups never go back to the file
  EXPECT_EQ(lookup_country(*db, "1.2.3.4"), "gb");
  EXPECT_EQ(lookup_country(*db, "2001:db8::1"), "DE");
  EXPECT_EQ(lookup_country(*db, "9.9.9.9"), "");
}

TEST_F(GeoipTest, NoFileIsFalseAndLeavesTheSlotEmpty) {
  EXPECT_EQ(open_geoip_database_at(std::nullopt).value(), false);
  EXPECT_EQ(open_geoip_database_at(env.root() / kGeoipFileName).value(), false);
  EXPECT_EQ(geoip_reader(), nullptr);
}

TEST_F(GeoipTest, DamagedFilesFailAndKeepTheLoadedDatabase) {
  ASSERT_TRUE(open_geoip_database_at(country_db(env.root() / "good.mmdb")).ok());
  // Holding the pointer allows a comparison by identity, so even a reload of equal content after a
  // failed open would be noticed.
  const auto before = geoip_reader();
  std::ofstream(env.root() / "junk.mmdb") << "this is not a database";
  // Same records as the good file, but with 20-bit branches, so the refusal comes from the record
  // size and not from unreadable content.
  country_db(env.root() / "odd-record.mmdb", "GeoLite2-Country", 20);
  for (const char* name : {"junk.mmdb", "odd-record.mmdb"}) {
    auto opened = open_geoip_database_at(env.root() / name);
    ASSERT_FALSE(opened.ok()) << name;
    EXPECT_TRUE(opened.error().starts_with("Failed to open GeoIP database: ")) << opened.error();
    EXPECT_EQ(geoip_reader(), before);
  }
}

TEST_F(GeoipTest, RecordSizesTheFormatAllows) {
  // Each open replaces the database of the round before, so the lookup speaks for the size just
  // written. The type name does not matter to it, because lookup_country reads the nested keys
  // directly.
  for (int size : {24, 28, 32}) {
    const auto file = country_db(env.root() / ("db" + std::to_string(size)), "Meta-geoip0", size);
    auto opened = open_geoip_database_at(file);
    ASSERT_TRUE(opened.ok()) << size << ": " << opened.error();
    EXPECT_EQ(lookup_country(*geoip_reader(), "1.2.3.4"), "gb") << size;
  }
}

// The path test only needs some handle to be registered; nothing is expected of its windows or
// events.
class NullHandle : public app::AppHandle {
 public:
  void emit(std::string_view, const app::EventJson&) override {}
  void show_main_window() override {}
  void hide_main_window() override {}
  void focus_main_window() override {}
  bool main_window_visible() const override { return true; }
  void request_exit(int) override {}
};

TEST_F(GeoipTest, WorkingCopyPathFollowsTheApplicationDirectory) {
  // A handle left by another test would hide the first case, the path under the configuration
  // folder that applies while no handle is set.
  app::reset_global_app_handle_for_tests();
  EXPECT_EQ(geoip_database_path(), env.config_home() / "Tessavorn" / kGeoipFileName);
  app::set_global_app_handle(std::make_shared<NullHandle>());
  EXPECT_EQ(geoip_database_path(), env.app_dir() / kGeoipFileName);
  app::reset_global_app_handle_for_tests();
  // Both variables have to go, because the configuration folder is conventionally derived from
  // HOME when XDG_CONFIG_HOME is unset.
  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("HOME", std::nullopt);
  EXPECT_EQ(geoip_database_path(), std::nullopt);
}

TEST_F(GeoipTest, ShippedCopyBesideTheProgramElseInTheDevelopmentFolder) {
  const auto program = env.root() / "bin";
  fs::create_directories(program);
  env.set(kDevDirVariable, (env.root() / "dev").string());
  // The variable already names a folder, but no file is there, so a candidate counts only if it
  // exists.
  EXPECT_EQ(bundled_geoip_database_in(program), std::nullopt);
  fs::create_directories(env.root() / "dev" / "resources");
  country_db(env.root() / "dev" / "resources" / kGeoipFileName);
  EXPECT_EQ(bundled_geoip_database_in(program), env.root() / "dev" / "resources" / kGeoipFileName);
  country_db(program / kGeoipFileName);  // beside the program wins
  EXPECT_EQ(bundled_geoip_database_in(program), program / kGeoipFileName);
}

}  // namespace
}  // namespace tv::system
