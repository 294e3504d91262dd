/*
 * Checks how the stored subscription is read back: plain text comes out as stored, while the older
 * encrypted form is decrypted and the file replaced by its plain text. A test writes bytes with
 * the fixture's put(), calls read_subscription_file() and compares the result, often along with
 * the bytes left on disk. Failures are recognised by their displayed message, by its fixed opening
 * words where the rest may vary.
 */
#include <string>

#include <openssl/evp.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "state/app_env.h"
#include "state/subscription_file.h"
#include "tv_profile.h"
#include "utils/files.h"

namespace tv::state {
namespace {

namespace fs = std::filesystem;

// The older encrypted form, as an earlier client wrote it: mark, AES-256-GCM ciphertext, tag.
std::string encrypt_old_form(const std::string& plain) {
  auto bytes = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The cipher is picked first without key or nonce, so that the nonce length is set before the
  // second init call reads the nonce. OpenSSL gets bare pointers there: the key must have at least
  // 32 bytes and the nonce 12.
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
  EVP_EncryptInit_ex(ctx, nullptr, nullptr, bytes(profile::legacy_sub_key), bytes(profile::legacy_sub_nonce));
  // GCM ciphertext is as long as its input, so only the tag needs extra room: the 12 bytes of
  // "proxies: []\n" give 28, ciphertext in 0 to 11 and tag in 12 to 27.
  std::string out(plain.size() + 16, '\0');
  int n = 0;
  int tail = 0;
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n, bytes(plain), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail);
  // The tag exists only once the final call has run.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + n + tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n + tail) + 16);
  return std::string(profile::legacy_sub_mark) + out;
}

class SubscriptionFile : public ::testing::Test {
 protected:
  fs::path file() const { return env_.app_dir() / "sub.yaml"; }
  // A failed ASSERT here leaves put() but not the test that called it, which then goes on.
  void put(const std::string& content, mode_t mode = 0600) {
    ASSERT_TRUE(ensure_dir(env_.app_dir(), 0700));
    ASSERT_TRUE(write_file_atomic(file(), content, mode));
  }
  std::string on_disk() const { return *read_file(file()); }
  // Success becomes "<ok>", so a test expecting an error fails with readable text instead of
  // asking a good result for its error.
  static std::string failure(const Result<std::optional<std::string>, app::AppError>& r) {
    return r ? std::string("<ok>") : r.error().display();
  }

  test::AppEnv env_;
};

TEST_F(SubscriptionFile, PathFollowsTheApplicationDirectory) {
  EXPECT_EQ(subscription_file_path(), file());
  // With no application handle left, the path falls back to the configuration home.
  app::reset_global_app_handle_for_tests();
  EXPECT_EQ(subscription_file_path(), env_.config_home() / "tessavorn" / "sub.yaml");
}

TEST_F(SubscriptionFile, MissingFileIsNothing) {
  auto read = read_subscription_file();
  ASSERT_TRUE(read);
  EXPECT_FALSE(*read);
}

TEST_F(SubscriptionFile, PlainFilesAreReturnedAsStored) {
  for (const std::string content : {"", "p", "pro", "proxies:\n  - name: \"日本\"\n"}) {
    put(content);
    auto read = read_subscription_file();
    ASSERT_TRUE(read) << failure(read);
    EXPECT_EQ(read->value_or("<none>"), content);
  }
}

TEST_F(SubscriptionFile, PlainFileThatIsNotUtf8FailsUntouched) {
  // 0xc3 opens a two-byte UTF-8 sequence and needs a byte from 0x80 to 0xbf next; 0x28 is outside
  // that range.
  put("proxies: \xc3\x28\n");
  auto read = read_subscription_file();
  EXPECT_EQ(failure(read).rfind("订阅内容编码错误: ", 0), 0u) << failure(read);
  EXPECT_EQ(on_disk(), "proxies: \xc3\x28\n");
}

TEST_F(SubscriptionFile, EncryptedFileIsDecryptedAndRewrittenPlainOnce) {
  const std::string text = "mixed-port: 7890\nproxies:\n  - name: 香港 01\n";
  put(encrypt_old_form(text));
  auto first = read_subscription_file();
  ASSERT_TRUE(first) << failure(first);
  EXPECT_EQ(first->value_or(""), text);
  EXPECT_EQ(on_disk(), text);

  // Replacing a file by rename changes its inode number, so the number is noted here and compared
  // after the second read.
  struct stat before{};
  ASSERT_EQ(::stat(file().c_str(), &before), 0);
  EXPECT_EQ(before.st_mode & 0777, 0600u);
  auto second = read_subscription_file();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->value_or(""), text);
  struct stat after{};
  ASSERT_EQ(::stat(file().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // not written again
}

TEST_F(SubscriptionFile, DamagedEncryptedFilesFailUntouched) {
  const std::string good = encrypt_old_form("proxies: []\n");
  std::string flipped_tag = good;
  flipped_tag.back() = static_cast<char>(flipped_tag.back() ^ 0x01);
  std::string flipped_body = good;
  flipped_body[5] = static_cast<char>(flipped_body[5] ^ 0x80);
  // The third case has 15 bytes after the mark, one too few for a tag. The last is long enough but
  // cannot authenticate, and must fail rather than be handed back as plain text.
  const std::string cases[] = {
      flipped_tag,
      flipped_body,
      std::string(profile::legacy_sub_mark) + std::string(15, 'x'),
      std::string(profile::legacy_sub_mark) + "plain text that happens to start with the mark",
  };
  for (const auto& content : cases) {
    put(content);
    auto read = read_subscription_file();
    EXPECT_EQ(failure(read).rfind("解密失败: ", 0), 0u) << failure(read);
    EXPECT_EQ(on_disk(), content);
  }
}

TEST_F(SubscriptionFile, ReadOnlyEncryptedFileIsNotConverted) {
  const std::string encrypted = encrypt_old_form("proxies: []\n");
  // The owner may still read the file, so the failure belongs to the rewriting step, and the
  // caller gets that error instead of the decrypted text.
  put(encrypted, 0400);
  auto read = read_subscription_file();
  EXPECT_EQ(failure(read), "转换订阅文件失败: Permission denied (os error 13)");
  EXPECT_EQ(on_disk(), encrypted);
}

TEST_F(SubscriptionFile, UnreadableFileFails) {
  // A directory in the file's place cannot be read as a file, whatever rights the test runs with.
  ASSERT_TRUE(ensure_dir(file(), 0700));
  auto read = read_subscription_file();
  EXPECT_EQ(failure(read).rfind("读取订阅失败: ", 0), 0u) << failure(read);
}

TEST_F(SubscriptionFile, AFileOverTheCapFailsUnreadAndOneAtItIsRead) {
  // Sparse files: only their length matters.
  for (const std::uint64_t size : {kMaxSubscriptionBytes + 1, std::uint64_t(1) << 40}) {
    put("");
    fs::resize_file(file(), size);
    auto read = read_subscription_file();
    EXPECT_EQ(failure(read), "读取订阅失败: File too large (os error 27)");
    EXPECT_EQ(fs::file_size(file()), size);
  }
  // Growing the file fills it with zero bytes, which are valid UTF-8, so it passes as plain text
  // and must come back at its full length.
  put("proxies: []\n");
  fs::resize_file(file(), kMaxSubscriptionBytes);
  auto read = read_subscription_file();
  ASSERT_TRUE(read.ok());
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->size(), kMaxSubscriptionBytes);
}

}  // namespace
}  // namespace tv::state
