/*
 * Checks the encrypted file format in both directions: a 16-byte header line followed by one line
 * of base64 over the input XORed with the repeated password. Because the transform is its own
 * inverse, the tests use it both to build encrypted input and to compute expected results. The
 * remaining cases cover derived output names, malformed content and the error text of each failing
 * step, along with what must not be written when a call fails.
 */
#include "system/diagnostic_crypto.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/private_env.h"
#include "utils/base64.h"

namespace tv::system {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Missing parent folders are not created here, so a test that writes into a subfolder has to make
// it first.
void put(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

class DiagnosticCryptoTest : public testing::Test {
 protected:
  fs::path at(const std::string& name) const { return env.root() / name; }
  test::PrivateEnv env;
};

TEST_F(DiagnosticCryptoTest, TransformRepeatsThePasswordFromItsFirstByte) {
  // The password restarts after two bytes: 01^01=00, 02^02=00, 03^01=02, 04^02=06, 05^01=04. The
  // explicit lengths are needed because a plain C string would end at the first zero byte.
  EXPECT_EQ(xor_with_password(std::string("\x01\x02\x03\x04\x05", 5), "\x01\x02"), std::string("\x00\x00\x02\x06\x04", 5));
  EXPECT_EQ(xor_with_password("data", ""), "");
  EXPECT_EQ(xor_with_password(xor_with_password("round trip", "pw"), "pw"), "round trip");
}

TEST_F(DiagnosticCryptoTest, EncryptedFileDecryptsBackByteForByte) {
  std::string zip;
  // 7919 is odd, so the low byte runs through all 256 values before it repeats, line feeds and
  // zeros included. The largest product, 69999 * 7919, still fits in a 32-bit int.
  for (int i = 0; i < 70000; ++i) zip += static_cast<char>((i * 7919) & 0xff);
  put(at("a.zip"), zip);
  ASSERT_TRUE(encrypt_diagnostic_file(at("a.zip"), at("a.zip.enc"), "pässword").ok());
  const std::string text = slurp(at("a.zip.enc"));
  ASSERT_EQ(text.substr(0, 16), "QUORVANE-ENC-V1\n");
  EXPECT_EQ(text.find('\n', 16), std::string::npos) << "one line, no line feed at the end";
  // The "ä" takes two bytes in UTF-8, so the password repeats after nine bytes, not after eight
  // characters.
  EXPECT_EQ(*base64_decode(text.substr(16)), xor_with_password(zip, "pässword"));
  EXPECT_EQ(slurp(at("a.zip")), zip) << "the input stays";
  EXPECT_EQ(fs::status(at("a.zip.enc")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  fs::create_directories(at("out"));
  auto written = decrypt_diagnostic_file(at("a.zip.enc"), "pässword", at("out") / "b.zip");
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written, (at("out") / "b.zip").string());
  EXPECT_EQ(slurp(at("out") / "b.zip"), zip);
}

TEST_F(DiagnosticCryptoTest, DerivedOutputNames) {
  // A final ".enc" is dropped, repeated ".zip" endings shrink to one, and a missing ".zip" is
  // added. An input already called "x.zip" maps to itself, so the derived output can be the input
  // file.
  const std::pair<const char*, const char*> cases[] = {
      {"/d/x.zip.enc", "/d/x.zip"}, {"/d/x.enc", "/d/x.zip"}, {"x.zip.zip.enc", "x.zip"},
      {"/d/x", "/d/x.zip"},         {"/d/x.zip", "/d/x.zip"},
  };
  for (const auto& [input, output] : cases) EXPECT_EQ(decrypted_archive_path(input), fs::path(output)) << input;
}

TEST_F(DiagnosticCryptoTest, MalformedFilesGiveTheirTexts) {
  // Six bytes encode to eight base64 characters without padding, so cutting off one leaves an
  // incomplete group of four.
  const std::string body = base64_encode(xor_with_password("PK zip", "pw"));
  struct Case {
    std::string content;
    std::string error;  // prefix; empty = success
  };
  // Base64 is read strictly: a line feed at the end or a space inside is an error. Bytes that are
  // not UTF-8 already fail as a read error. A repeated header is skipped, but a header with
  // nothing behind it is a format error.
  const Case cases[] = {
      {"QUORVANE-ENC-V1\r\n" + body, "Invalid encrypted file format"},
      {"QUORVANE-ENC-V2\n" + body, "Invalid encrypted file format"},
      {"QUORVANE-ENC-V1", "Invalid encrypted file format"},
      {"", "Invalid encrypted file format"},
      {"QUORVANE-ENC-V1\n" + body + "\n", "Failed to decode base64: "},
      {"QUORVANE-ENC-V1\n" + body.substr(0, body.size() - 1), "Failed to decode base64: "},
      {"QUORVANE-ENC-V1\n" + body.substr(0, 4) + " " + body.substr(4), "Failed to decode base64: "},
      {"QUORVANE-ENC-V1\n\xff\xfe", "Failed to read encrypted file: "},
      {"QUORVANE-ENC-V1\n", "Invalid encrypted file format"},
      {"QUORVANE-ENC-V1\nQUORVANE-ENC-V1\n", "Invalid encrypted file format"},
      {"QUORVANE-ENC-V1\nQUORVANE-ENC-V1\n" + body, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto input = at("case" + std::to_string(n) + ".enc");
    // The counter moves on only here, so both names share one number and the output is the path
    // derived from the input: "case0.enc" gives "case0.zip".
    const auto output = at("case" + std::to_string(n++) + ".zip");
    put(input, c.content);
    auto result = decrypt_diagnostic_file(input, "pw", std::nullopt);
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(slurp(output), "PK zip");
    } else {
      ASSERT_FALSE(result.ok()) << c.content;
      EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
      EXPECT_FALSE(fs::exists(output)) << "nothing is written before the content is known good";
    }
  }
}

TEST_F(DiagnosticCryptoTest, InputIsNeverOverwrittenAndPasswordsMustNotBeEmpty) {
  put(at("plain.zip"), "zip bytes");
  // The encrypted file deliberately ends in ".zip", so that the name derived from it is its own.
  ASSERT_TRUE(encrypt_diagnostic_file(at("plain.zip"), at("named.zip"), "pw").ok());
  const std::string encrypted = slurp(at("named.zip"));
  auto derived = decrypt_diagnostic_file(at("named.zip"), "pw", std::nullopt);
  ASSERT_FALSE(derived.ok());
  // The extra "." makes the path differ as text while it names the same file, so comparing the two
  // strings would not be enough to protect the input.
  auto explicit_same = decrypt_diagnostic_file(at("named.zip"), "pw", env.root() / "." / "named.zip");
  ASSERT_FALSE(explicit_same.ok());
  EXPECT_EQ(slurp(at("named.zip")), encrypted);

  EXPECT_EQ(decrypt_diagnostic_file(at("named.zip"), "", at("x.zip")).error(), kEmptyPasswordText);
  EXPECT_EQ(encrypt_diagnostic_file(at("plain.zip"), at("y.enc"), "").error(), kEmptyPasswordText);
  EXPECT_FALSE(fs::exists(at("x.zip")));
  EXPECT_FALSE(fs::exists(at("y.enc")));
}

TEST_F(DiagnosticCryptoTest, FileErrorsNameTheirStep) {
  auto missing = decrypt_diagnostic_file(at("missing.enc"), "pw", std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Failed to open encrypted file: No such file or directory (os error 2)");
  auto no_input = encrypt_diagnostic_file(at("missing.zip"), at("o.enc"), "pw");
  EXPECT_EQ(no_input.error(), "Failed to open input file: No such file or directory (os error 2)");
  put(at("plain.zip"), "zip");
  // The input exists now, so opening it succeeds and the missing folder is what fails. The folder
  // is not created on the caller's behalf.
  auto no_folder = encrypt_diagnostic_file(at("plain.zip"), at("no") / "o.enc", "pw");
  EXPECT_EQ(no_folder.error(), "Failed to create output file: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tv::system
