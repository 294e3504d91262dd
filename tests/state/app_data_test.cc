/*
 * Checks the application data file at two levels. The AppDataFile tests pass text straight through
 * the scrambling, decoding and JSON writing functions, without a disk, and pin the exact output,
 * the accepted forms and the error texts. The AppDataStoreTest tests run AppDataStore on a real
 * file in a private home and check what it loads, keeps and refuses to overwrite. A second store
 * object, or a forked child, plays the part of another run, because a store keeps its loaded
 * document in memory.
 */
#include <csignal>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "state/app_data.h"
#include "state/app_env.h"
#include "tv_profile.h"
#include "utils/base64.h"
#include "utils/files.h"

namespace tv::state {
namespace {

// A valid state in object form. Its pid of 42 lets a test tell a stored state from a new one,
// which carries the pid of the running process.
constexpr const char* kState =
    R"({"version":1,"created_at":"2025-03-01T08:15:30.250Z","updated_at":"2025-03-01T08:15:30Z",)"
    R"("pid":42,"clean_shutdown":false,"modifications":[],"metadata":{}})";

// The text is not checked before it is scrambled, so tests can also wrap broken documents and
// reach the JSON errors behind the outer layers.
std::string file_with(const std::string& json_text) { return scramble_app_data(json_text); }

// Both arguments are pasted in as raw JSON, so a caller can pass null, an object or an array, and
// must bring its own quotes and braces.
std::string document(const std::string& credentials, const std::string& state = kState) {
  return R"({"version":1,"credentials":)" + credentials + R"(,"state":)" + state + "}";
}

// The fallback text doesn't start with the QAPP mark, so a missing file fails a later decode or
// comparison instead of ending the test run.
std::string read_whole(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  return bytes ? *bytes : std::string("<missing>");
}

TEST(AppDataFile, ScramblesTheCompactDocumentBehindTheMark) {
  EncryptedAppData data;
  data.credentials = AuthCredentials{"tok", "Bearer x", -1};
  // 1740816930250 milliseconds after the epoch is 2025-03-01T08:15:30.250Z, the text expected
  // below.
  data.state.created_at = data.state.updated_at = TimePoint{} + std::chrono::milliseconds(1740816930250);
  data.state.pid = 7;
  data.state.metadata["best_api"] = "https://a.example";
  const std::string json_text = write_app_data_json(data);
  // Comparing the whole string fixes the key order and the absence of spaces as well as the
  // values.
  EXPECT_EQ(json_text,
            R"({"version":1,"credentials":{"token":"tok","auth_data":"Bearer x","saved_at":-1},"state":{"version":1,)"
            R"("created_at":"2025-03-01T08:15:30.250Z","updated_at":"2025-03-01T08:15:30.250Z","pid":7,)"
            R"("clean_shutdown":false,"modifications":[],"metadata":{"best_api":"https://a.example"}}})");
  const std::string file = scramble_app_data(json_text);
  ASSERT_EQ(file.substr(0, 4), "QAPP");
  auto raw = base64_decode(file.substr(4));
  ASSERT_TRUE(raw);
  // Equal sizes mean that the scrambling adds nothing to the text: no header, padding or checksum
  // behind the mark.
  ASSERT_EQ(raw->size(), json_text.size());
  for (std::size_t i = 0; i < raw->size(); ++i) {
    // The 32 key bytes repeat, so text byte 32 is combined with key byte 0 again. XOR undoes
    // itself, which is why the same step gives the text back.
    ASSERT_EQ(static_cast<char>((*raw)[i] ^ profile::appdata_key[i % 32]), json_text[i]) << i;
  }
  auto back = decode_app_data_file(file);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(write_app_data_json(*back), json_text);
}

TEST(AppDataFile, ModificationRecordsRoundTrip) {
  // The input mixes what a reader must cope with: no pid, an offset time, fractions of different
  // lengths, left-out optional fields and the unknown keys "new" and "later_key".
  const std::string state =
      R"({"version":3,"created_at":"2025-03-01T16:15:30+08:00","updated_at":"2025-03-01T08:15:30.000000001Z",)"
      R"("clean_shutdown":true,"modifications":[)"
      R"({"modification_type":"dns_settings","timestamp":"2025-03-01T08:15:30.5Z","modified_value":"1.1.1.1",)"
      R"("restored":false},)"
      R"({"modification_type":{"custom":"hosts"},"timestamp":"2025-03-01T08:15:30Z","original_value":"a",)"
      R"("modified_value":"b","description":"d","restored":true,"restored_at":"2025-03-02T00:00:00Z","new":1}],)"
      R"("metadata":{"k":"v"},"later_key":[1,2]})";
  auto data = decode_app_data_file(file_with(document("null", state)));
  ASSERT_TRUE(data) << data.error().display();
  EXPECT_FALSE(data->state.pid);
  // Writing normalises: 16:15:30+08:00 becomes 08:15:30Z, .5 becomes .500, and nanoseconds keep
  // nine digits. Absent optional fields come out as null, and unknown keys are gone.
  EXPECT_EQ(write_state_file(data->state).dump(),
            R"({"version":3,"created_at":"2025-03-01T08:15:30Z","updated_at":"2025-03-01T08:15:30.000000001Z",)"
            R"("pid":null,"clean_shutdown":true,"modifications":[)"
            R"({"modification_type":"dns_settings","timestamp":"2025-03-01T08:15:30.500Z","original_value":null,)"
            R"("modified_value":"1.1.1.1","description":null,"restored":false,"restored_at":null},)"
            R"({"modification_type":{"custom":"hosts"},"timestamp":"2025-03-01T08:15:30Z","original_value":"a",)"
            R"("modified_value":"b","description":"d","restored":true,"restored_at":"2025-03-02T00:00:00Z"}],)"
            R"("metadata":{"k":"v"}})");
}

TEST(AppDataFile, AcceptedDocuments) {
  // The state may also be an array, read by position: version, created_at, updated_at, pid,
  // clean_shutdown, modifications, metadata.
  const std::string seven = R"([1,"2025-03-01T08:15:30Z","2025-03-01T08:15:30Z",null,false,[],{}])";
  // Absent credentials count the same as null ones, keys may come in any order, an unknown key is
  // skipped, and white space around the document is allowed.
  const std::pair<std::string, std::optional<AuthCredentials>> cases[] = {
      {R"({"version":1,"state":)" + std::string(kState) + "}", std::nullopt},
      {document("null"), std::nullopt},
      {document(R"({"saved_at":-1,"auth_data":"a","token":"t","other":true})"), AuthCredentials{"t", "a", -1}},
      {document("null", seven), std::nullopt},
      {" " + document("null") + "\n\t", std::nullopt},
  };
  for (const auto& [json_text, credentials] : cases) {
    auto data = decode_app_data_file(file_with(json_text));
    ASSERT_TRUE(data) << json_text << ": " << data.error().display();
    EXPECT_EQ(data->credentials, credentials) << json_text;
  }
}

// One bad file. The code must match exactly, but the message only from its start, so the parser's
// further detail is left open.
struct Malformed {
  std::string name;
  std::string content;
  std::string code;
  std::string message_start;
};

TEST(AppDataFile, MalformedFilesFailWithTheirTexts) {
  const std::string valid = document("null");
  // The seventh value, metadata, is left out. The array form has no defaults for missing places.
  const std::string six = R"([1,"2025-03-01T08:15:30Z","2025-03-01T08:15:30Z",null,false,[]])";
  // E3003 marks a failure before the JSON is reached (mark, UTF-8 or Base64), E5001 one in the
  // JSON itself. So the bare mark is E5001: its empty Base64 decodes to an empty text. Cutting at
  // 40 leaves 36 Base64 characters after the mark, which is 27 bytes, and the text ends just after
  // "credentials": at column 27. Cutting at 41 leaves one character over, which is not valid
  // Base64.
  const Malformed cases[] = {
      {"only the mark", "QAPP", "E5001", "解析数据失败: EOF while parsing a value"},
      {"line end after the text", file_with(valid) + "\n", "E3003", "Base64 解码失败: "},
      {"plain JSON", valid, "E3003", "无效的加密文件格式"},
      {"lower-case mark", "qapp" + file_with(valid).substr(4), "E3003", "无效的加密文件格式"},
      {"short", "QAP", "E3003", "无效的加密文件格式"},
      {"not UTF-8", "QAPP\xff\xfe", "E3003", "读取加密文件失败: "},
      {"truncated inside a group", file_with(valid).substr(0, 41), "E3003", "Base64 解码失败: "},
      {"truncated at a group end", file_with(valid).substr(0, 40), "E5001",
       "解析数据失败: EOF while parsing a value at line 1 column 27"},
      {"foreign key", "QAPP" + base64_encode(valid), "E5001", "解析数据失败: "},
      {"no state", file_with(R"({"version":1,"credentials":null})"), "E5001", "解析数据失败: missing field `state`"},
      {"credentials without saved_at", file_with(document(R"({"token":"t","auth_data":"a"})")), "E5001",
       "解析数据失败: missing field `saved_at`"},
      {"token twice", file_with(document(R"({"token":"t","token":"u","auth_data":"a","saved_at":1})")), "E5001",
       "解析数据失败: duplicate field `token`"},
      {"state of six", file_with(document("null", six)), "E5001", "解析数据失败: invalid length 6"},
      {"metadata not texts",
       file_with(document("null", R"({"version":1,"created_at":"2025-03-01T08:15:30Z",)"
                                  R"("updated_at":"2025-03-01T08:15:30Z","clean_shutdown":false,"modifications":[],)"
                                  R"("metadata":{"a":1}})")),
       "E5001", "解析数据失败: invalid type: integer `1`, expected a string"},
      {"version -1", file_with(R"({"version":-1,"state":)" + std::string(kState) + "}"), "E5001",
       "解析数据失败: invalid value: integer `-1`, expected u32"},
      {"version too big", file_with(R"({"version":4294967296,"state":)" + std::string(kState) + "}"), "E5001",
       "解析数据失败: invalid value: integer `4294967296`, expected u32"},
      {"bare custom",
       file_with(document("null", R"({"version":1,"created_at":"2025-03-01T08:15:30Z",)"
                                  R"("updated_at":"2025-03-01T08:15:30Z","clean_shutdown":false,"modifications":[)"
                                  R"({"modification_type":"custom","timestamp":"2025-03-01T08:15:30Z",)"
                                  R"("modified_value":"x","restored":false}],"metadata":{}})")),
       "E5001", "解析数据失败: unknown variant `custom`"},
  };
  for (const auto& c : cases) {
    auto data = decode_app_data_file(c.content);
    ASSERT_FALSE(data) << c.name;
    EXPECT_EQ(data.error().code(), c.code) << c.name;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(data.error().display().rfind(c.message_start, 0), 0u) << c.name << ": " << data.error().display();
  }
}

class AppDataStoreTest : public ::testing::Test {
 protected:
  // Built from the environment and not from app_data_file_path(), so that function can be checked
  // against it.
  std::filesystem::path file() const { return env_.app_dir() / std::string(profile::appdata_file_name); }
  // GoogleTest makes a new fixture for each test, so each one starts with its own home and
  // application handle.
  test::AppEnv env_;
};

TEST_F(AppDataStoreTest, LivesInTheApplicationDirectory) {
  EXPECT_EQ(app_data_file_path(), file());
  // Without a handle the path must still resolve, now from the data home and the application's
  // identifier.
  app::reset_global_app_handle_for_tests();
  EXPECT_EQ(app_data_file_path(),
            env_.data_home() / "com.lumeth.quorvane" / std::string(profile::appdata_file_name));
}

TEST_F(AppDataStoreTest, NoFileLoadsTheStartValuesAndWritesNothing) {
  AppDataStore store;
  ASSERT_TRUE(store.ensure_loaded());
  // Loading alone must not even create the folder; that is left to the first save.
  EXPECT_FALSE(std::filesystem::exists(env_.app_dir()));
  EXPECT_EQ(store.snapshot().state.pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(store.get("oss_config"), std::nullopt);
  // A file made later in the same process is not read.
  ASSERT_TRUE(ensure_dir(env_.app_dir(), 0700));
  // This file holds credentials, so the check below would notice if the second ensure_loaded read
  // it.
  ASSERT_TRUE(write_file_atomic(file(), file_with(document(R"({"token":"t","auth_data":"a","saved_at":1})")), 0600));
  ASSERT_TRUE(store.ensure_loaded());
  EXPECT_FALSE(store.snapshot().credentials);
}

TEST_F(AppDataStoreTest, SetWritesAPrivateFileAndGetReadsIt) {
  AppDataStore store;
  ASSERT_TRUE(store.set("oss_cache_time", "1700000000"));
  const auto first_update = store.snapshot().state.updated_at;
  ASSERT_TRUE(store.set("oss_cache_time", "1700000300"));
  // An empty text is a stored value. get must return it as such and not as nullopt, which means
  // the key is absent.
  ASSERT_TRUE(store.set("oss_config", ""));
  EXPECT_EQ(store.get("oss_cache_time"), "1700000300");
  EXPECT_EQ(store.get("oss_config"), "");
  // Each set has to move updated_at forward, not only change the metadata.
  EXPECT_GT(store.snapshot().state.updated_at, first_update);

  struct stat info{};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  // The mask strips the file type bits from st_mode and leaves the permissions: owner only, for
  // the file here and the folder below.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(env_.app_dir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A new store has nothing in memory, so the value can only come from the disk. get loads the
  // file itself, without a call to ensure_loaded.
  AppDataStore next_run;
  EXPECT_EQ(next_run.get("oss_cache_time"), "1700000300");
}

TEST_F(AppDataStoreTest, UnknownKeysAreDroppedAtTheNextSave) {
  ASSERT_TRUE(ensure_dir(env_.app_dir(), 0700));
  ASSERT_TRUE(write_file_atomic(file(), file_with(R"({"version":1,"future":{"a":[1]},"state":)" + std::string(kState) + "}"), 0600));
  AppDataStore store;
  // The first action on this store is a write, so set has to load the file before it saves;
  // otherwise the stored pid of 42 would be lost.
  ASSERT_TRUE(store.set("best_api", "x"));
  auto data = decode_app_data_file(read_whole(file()));
  ASSERT_TRUE(data);
  EXPECT_EQ(write_app_data_json(*data).find("future"), std::string::npos);
  EXPECT_EQ(data->state.pid, 42u);  // the stored state is written back, not replaced by this run's
}

// The application folder changes (a test's next private home): the store reads the new folder's file and
// writes none of the old folder's document into it, and reads the old one again when it comes back.
TEST_F(AppDataStoreTest, AnotherApplicationFolderReadsItsOwnFile) {
  AppDataStore store;
  ASSERT_TRUE(store.update([](EncryptedAppData& d) { d.credentials = AuthCredentials{"t", "a", 5}; }));
  ASSERT_TRUE(store.set("best_api", "first"));
  {
    test::PrivateEnv other;
    // The checks below mean something only if the new home really moved the path.
    ASSERT_NE(app_data_file_path(), file());
    EXPECT_EQ(store.get("best_api"), std::nullopt);
    EXPECT_FALSE(store.snapshot().credentials);
    // A save in the new folder is the risky step: a store that kept the first document in memory
    // would write its credentials and best_api here.
    ASSERT_TRUE(store.set("oss_config", "second"));
    auto written = decode_app_data_file(read_whole(app_data_file_path()));
    ASSERT_TRUE(written);
    EXPECT_FALSE(written->credentials);
    EXPECT_EQ(written->state.metadata.count("best_api"), 0u);
  }
  // The block's end brought the first home back, so the store must read that file again and forget
  // "second".
  EXPECT_EQ(store.get("best_api"), "first");
  EXPECT_EQ(store.get("oss_config"), std::nullopt);
  EXPECT_EQ(store.snapshot().credentials, (AuthCredentials{"t", "a", 5}));
}

// Runs `body` in a child process and returns its exit status.
template <class F>
int in_child(F body) {
  // The child has its own copy of memory, so a store loaded there leaves the parent's untouched.
  // _exit skips the exit handlers and the fixture's destructor, which belong to the parent.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status and yields -1, which no body can return as a
  // status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(AppDataStoreTest, CredentialsSurviveASecondRunWhoseFirstActionIsAMetadataWrite) {
  ASSERT_EQ(in_child([] {
              AppDataStore store;
              return store.update([](EncryptedAppData& d) { d.credentials = AuthCredentials{"t", "a", 5}; }) ? 0 : 1;
            }),
            0);
  // The second run knows nothing of the credentials when it writes. They survive only if the write
  // loads the file first.
  ASSERT_EQ(in_child([] { return app_data_set("oss_config", "cached") ? 0 : 1; }), 0);
  AppDataStore third_run;
  ASSERT_TRUE(third_run.ensure_loaded());
  EXPECT_EQ(third_run.snapshot().credentials, (AuthCredentials{"t", "a", 5}));
  EXPECT_EQ(third_run.get("oss_config"), "cached");
}

TEST_F(AppDataStoreTest, AnUndecodableFileIsKeptAsideBeforeAMetadataWriteReplacesIt) {
  // The mark and the Base64 are valid but the key was not applied, so decoding gets as far as the
  // JSON and fails there.
  const std::string foreign = "QAPP" + base64_encode(document(R"({"token":"t","auth_data":"a","saved_at":1})"));
  ASSERT_TRUE(ensure_dir(env_.app_dir(), 0700));
  ASSERT_TRUE(write_file_atomic(file(), foreign, 0600));
  AppDataStore store;
  auto loaded = store.ensure_loaded();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(read_whole(file()), foreign);  // a failed load touches nothing

  // After the failed load the write still succeeds. It starts a new document, and the old bytes
  // stay unchanged under the .unreadable name.
  ASSERT_TRUE(store.set("best_api", "x"));
  EXPECT_EQ(read_whole(file().string() + ".unreadable"), foreign);
  AppDataStore next_run;
  EXPECT_EQ(next_run.get("best_api"), "x");
}

TEST_F(AppDataStoreTest, AFileThatCannotBeReadIsNeverOverwritten) {
  ASSERT_TRUE(ensure_dir(file(), 0700));  // a folder where the file should be: reading fails, not "not found"
  AppDataStore store;
  // Unlike an undecodable file, this one gave no bytes to keep aside, so set has to fail and leave
  // the path as it is.
  auto set = store.set("best_api", "x");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().display().rfind("读取加密文件失败: ", 0), 0u) << set.error().display();
  EXPECT_TRUE(std::filesystem::is_directory(file()));
  // get reports the failed load as an absent key, and the refused value must not linger in memory
  // either.
  EXPECT_EQ(store.get("best_api"), std::nullopt);
}

TEST_F(AppDataStoreTest, KillDuringRepeatedSavesNeverLeavesAnUnreadableFile) {
  // The delay before the kill grows from 5 to 33 milliseconds, 7 more each round, to hit different
  // moments of a save. Later rounds start from the file that the previous kill left.
  for (int round = 0; round < 5; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      AppDataStore store;
      // The value has 1000 to 1976 fill characters plus the counter, and falls back to 1000 at i =
      // 977. Saves thus differ in length, and a shorter one written over a longer one in place
      // would leave a tail that breaks decoding.
      for (int i = 0;; ++i) {
        (void)store.set("counter", std::string(1000 + i % 977, 'x') + std::to_string(i));
        // Sent after the first set returns, so a complete file should exist before the parent
        // starts its delay.
        if (i == 0) (void)!::write(ready[1], "r", 1);
      }
    }
    char byte = 0;
    // Blocks until the child's byte arrives. Without it the kill could come before any file was
    // written.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);  // saving is under way
    ::usleep(5'000 + round * 7'000);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // Whichever save was cut off, the file must hold one whole document, the previous or the new
    // one.
    auto data = decode_app_data_file(read_whole(file()));
    ASSERT_TRUE(data) << "round " << round << ": " << data.error().display();
    EXPECT_EQ(data->state.metadata.count("counter"), 1u);
  }
}

}  // namespace
}  // namespace tv::state
