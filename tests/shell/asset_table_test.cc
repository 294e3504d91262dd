/*
 * Tests the lookup of brotli-packed page files, the table linked into this program, and the
 * generator that writes such tables. Lookup tests pack small tables in memory, and the linked
 * table is walked entry by entry. Generator tests run the real tool in a temporary folder; one of
 * them compiles the result into a small dumper and compares what it prints with the input files.
 * They find the tool through TV_BIN_DIR, and the compiling test also needs TV_SOURCE_DIR and a c++
 * on the PATH.
 */
#include "shell/asset_table.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tv::shell::Asset;
using tv::shell::EmbeddedAsset;

namespace {

std::string brotli(const std::string& input) {
  // The size works both ways: it goes in as the room available in the buffer and comes back as the
  // bytes written, which the resize below trims to. Empty input still yields a stream of at least
  // one byte.
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                                    reinterpret_cast<const uint8_t*>(input.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A table built the way the generator lays it out, from key -> content.
class TestTable {
 public:
  // All streams are compressed before any entry takes a pointer. Doing both in one loop would
  // break: a growing vector moves its strings, and a short string keeps its bytes inside the
  // object, so earlier pointers would dangle.
  TestTable(std::initializer_list<std::pair<const std::string, std::string>> files) : files_(files) {
    for (const auto& [key, content] : files_) streams_.push_back(brotli(content));
    std::size_t i = 0;
    for (const auto& [key, content] : files_) {
      const auto& s = streams_[i++];
      entries_.push_back({key, reinterpret_cast<const unsigned char*>(s.data()), s.size(), content.size()});
    }
  }
  std::span<const EmbeddedAsset> span() const { return entries_; }
  // Lets a test spoil the sizes of an entry after packing.
  std::vector<EmbeddedAsset>& entries() { return entries_; }

 private:
  std::map<std::string, std::string> files_;  // sorted by key, like the generated table
  // Owns the bytes the entries point at, so it must not change once the entries are built, and a
  // copied table would still point into the one it was copied from.
  std::vector<std::string> streams_;
  std::vector<EmbeddedAsset> entries_;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the content is on disk before the
  // next step reads it.
  std::ofstream(path, std::ios::binary) << content;
}

struct TempDir {
  fs::path path;
  TempDir() {
    // An empty TMPDIR counts as unset and falls back to /tmp.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/asset-table-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a mutable string.
    path = mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error_code form keeps a failed cleanup from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Runs a program with an argument vector; returns its exit status (-1 when it did not exit normally).
int run(const std::vector<std::string>& argv, const fs::path& output = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!output.empty()) {
      // Runs in the child only, so the test's own stdout stays where it was.
      if (!freopen(output.c_str(), "w", stdout)) _exit(126);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when the program could not be started. _exit skips the exit handlers and stdio
    // buffers inherited from the test, which would otherwise run or print twice.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path generator() { return fs::path(std::getenv("TV_BIN_DIR")) / "tv-asset-table"; }

}  // namespace

TEST(ContentType, ChosenByExtension) {
  // The type follows the last extension of the last segment, ignoring case. "/a.tar.gz" is judged
  // by gz and "/dir.js/file" has no extension, so both get the fallback type. "/.js" counts as a
  // script, although std::filesystem would report no extension for it.
  const std::map<std::string, std::string> cases = {
      {"/index.html", "text/html"},
      {"/assets/index-BcMdYoDs.js", "text/javascript"},
      {"/assets/index-DI74aShS.css", "text/css"},
      {"/flags/us.svg", "image/svg+xml"},
      {"/app-icon.png", "image/png"},
      {"/geo/countries-110m.json", "application/json"},
      {"/INDEX.HTML", "text/html"},
      {"/fonts/a.woff2", "font/woff2"},
      {"/README", "application/octet-stream"},
      {"/a.tar.gz", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"/.js", "text/javascript"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(tv::shell::content_type_for(path), type) << path;
}

TEST(FindAsset, ServesTheDecompressedFileWithItsType) {
  // A run of one letter packs into a stream far shorter than the content, so a result sized by the
  // stream would be cut short.
  const std::string script(50000, 'x');
  TestTable table({{"/index.html", "<!doctype html>"}, {"/assets/a-1.js", script}, {"/empty.txt", ""}});
  const auto html = tv::shell::find_asset(table.span(), "/index.html");
  ASSERT_TRUE(html);
  EXPECT_EQ(html->bytes, "<!doctype html>");
  EXPECT_EQ(html->content_type, "text/html");
  const auto js = tv::shell::find_asset(table.span(), "/assets/a-1.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->bytes, script);
  EXPECT_EQ(js->content_type, "text/javascript");
  const auto empty = tv::shell::find_asset(table.span(), "/empty.txt");
  // An empty file is found and has no bytes, which is different from a missing one.
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->bytes, "");
}

TEST(FindAsset, KeysMatchExactly) {
  TestTable table({{"/index.html", "page"}, {"/assets/a-1.js", "js"}});
  // Near misses of real keys: case, a trailing slash, a query, a doubled slash and dot segments
  // are not normalised away. "" sorts before both keys and "/z" after them, which covers the two
  // ends of a search in sorted order.
  for (const char* key : {"/missing.js", "index.html", "/Index.html", "/index.html/", "/index.html?x=1", "/",
                          "", "/assets", "/assets/", "//index.html", "/assets/../index.html", "/z"}) {
    EXPECT_FALSE(tv::shell::find_asset(table.span(), key)) << key;
  }
  EXPECT_FALSE(tv::shell::find_asset(std::span<const EmbeddedAsset>{}, "/index.html"));
}

TEST(FindAsset, ABrokenStreamServesNothing) {
  TestTable wrong_size({{"/a.js", "abcdef"}});
  // The stream itself is intact but unpacks to 6 bytes where the entry promises 3, and the
  // mismatch alone must refuse it.
  wrong_size.entries()[0].size = 3;
  EXPECT_FALSE(tv::shell::find_asset(wrong_size.span(), "/a.js"));

  TestTable truncated({{"/a.js", std::string(1000, 'q') + "tail"}});
  // Half a stream may still decode to some leading bytes; the lookup must give nothing rather than
  // that prefix.
  truncated.entries()[0].brotli_size /= 2;
  EXPECT_FALSE(tv::shell::find_asset(truncated.span(), "/a.js"));
}

TEST(EmbeddedAssets, SortedUniqueAndComplete) {
  const auto table = tv::shell::embedded_assets();
  // An empty table would pass the loop below without checking anything.
  ASSERT_FALSE(table.empty());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].key.substr(0, 1), "/") << table[i].key;
    if (i > 0) {
      // Strictly less covers both order and uniqueness, since a repeated key fails too.
      EXPECT_LT(table[i - 1].key, table[i].key);
    }
    const auto asset = tv::shell::find_asset(table[i].key);
    ASSERT_TRUE(asset) << table[i].key;
    EXPECT_EQ(asset->bytes.size(), table[i].size) << table[i].key;
  }
}

TEST(EmbeddedAssets, EntryPageNamesOnlyEmbeddedScriptsAndStyles) {
  const auto page = tv::shell::find_asset("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->content_type, "text/html");
  EXPECT_NE(page->bytes.find("<div id=\"root\"></div>"), std::string::npos);
  // The page paints the theme background before any script runs: no white flash.
  EXPECT_NE(page->bytes.find("background-color: hsl(var(--background"), std::string::npos);

  // Captures the quoted src and href values that start with a slash; relative references and full
  // URLs are not looked at.
  const std::regex ref(R"re((?:src|href)="(/[^"]+)")re");
  int refs = 0;
  for (auto it = std::sregex_iterator(page->bytes.begin(), page->bytes.end(), ref); it != std::sregex_iterator();
       ++it, ++refs) {
    const std::string key = (*it)[1];
    const auto asset = tv::shell::find_asset(key);
    ASSERT_TRUE(asset) << key;
    // Any other type fails, so an icon linked from the page with a leading slash would break this
    // test.
    EXPECT_TRUE(asset->content_type == "text/javascript" || asset->content_type == "text/css") << key;
  }
  // Keeps the loop from passing because the pattern matched nothing.
  EXPECT_GE(refs, 2);
  EXPECT_TRUE(tv::shell::find_asset("/app-icon.png"));
}

// The generator's output, compiled with the lookup, serves every file of the folder byte for byte.
TEST(Generator, PacksAFolderIntoACompilableTable) {
  const char* source_dir = std::getenv("TV_SOURCE_DIR");
  ASSERT_TRUE(source_dir && std::getenv("TV_BIN_DIR"));
  // A missing compiler makes run return 127, so the test is skipped instead of failing.
  if (run({"c++", "--version"}, "/dev/null") != 0) GTEST_SKIP() << "no C++ compiler on PATH";

  TempDir tmp;
  const fs::path in = tmp.path / "dist";
  std::string binary;
  // Holds each byte value once, including zero and newline, so any text handling on the way shows
  // up as a difference.
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  // The quote, backslash and question mark in the last key must survive being written into C++
  // source, and the empty file must still get an entry.
  const std::map<std::string, std::string> files = {
      {"/index.html", "<!doctype html><div id=\"root\"></div>"},
      {"/assets/index-Ab_c-1.js", "export const q = \"?\\\"\";\n" + std::string(3000, 'z')},
      {"/flags/us.svg", "<svg/>"},
      {"/bin/all-bytes.png", binary},
      {"/empty.json", ""},
      {"/we\"ird\\name ?.txt", "odd"},
  };
  // The leading slash is dropped because joining a path with an absolute one discards the left
  // side, and the file would land outside the temporary folder.
  for (const auto& [key, content] : files) write_file(in / key.substr(1), content);
  fs::create_symlink("/etc/hostname", in / "link.txt");

  const fs::path generated = tmp.path / "assets_generated.cc";
  ASSERT_EQ(run({generator().string(), in.string(), generated.string()}), 0);

  const fs::path dumper_src = tmp.path / "dump.cc";
  // Prints each file as two lengths followed by the raw key and bytes. Lengths are used because
  // the contents can hold any byte, so no separator could mark where a file ends. A key that is
  // listed but not served ends the dump with status 3.
  write_file(dumper_src, R"cc(
#include "shell/asset_table.h"
#include <cstdio>
int main() {
  for (const auto& e : tv::shell::embedded_assets()) {
    auto a = tv::shell::find_asset(e.key);
    if (!a) return 3;
    std::printf("%zu %zu ", e.key.size(), a->bytes.size());
    std::fwrite(e.key.data(), 1, e.key.size(), stdout);
    std::fwrite(a->bytes.data(), 1, a->bytes.size(), stdout);
  }
}
)cc");
  const fs::path dumper = tmp.path / "dump";
  // Links the fresh table with the real lookup source, in place of the table built into this test.
  // The library follows the sources because some linkers resolve symbols in order.
  ASSERT_EQ(run({"c++", "-std=c++20", "-O0", "-I", std::string(source_dir) + "/src", dumper_src.string(),
                 generated.string(), std::string(source_dir) + "/src/shell/asset_table.cc", "-lbrotlidec", "-o",
                 dumper.string()}),
            0);
  const fs::path dump = tmp.path / "dump.out";
  ASSERT_EQ(run({dumper.string()}, dump), 0);

  std::map<std::string, std::string> served;
  const std::string out = read_file(dump);
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t key_len = 0, len = 0;
    int consumed = 0;
    // The flags file is dumped as "13 6 /flags/us.svg<svg/>". sscanf reads 13 and 6 and sets
    // consumed to 5, then the position moves on by 5 and by 13 + 6 to the next record. The result
    // is 2 because %n is not counted. The blank before %n skips any run of white space, which
    // cannot eat into a key since keys start with a slash.
    ASSERT_EQ(std::sscanf(out.c_str() + pos, "%zu %zu %n", &key_len, &len, &consumed), 2);
    pos += consumed;
    served[out.substr(pos, key_len)] = out.substr(pos + key_len, len);
    pos += key_len + len;
  }
  std::vector<std::string> served_keys, file_keys;
  for (const auto& [key, content] : served) served_keys.push_back(key);
  for (const auto& [key, content] : files) file_keys.push_back(key);
  // Must be checked apart from the contents: indexing the map below creates an empty string for an
  // absent key, so a lost empty.json would go unnoticed there.
  EXPECT_EQ(served_keys, file_keys);  // the link is not embedded
  // Comparing inside EXPECT_TRUE keeps a failure from printing the raw bytes.
  for (const auto& [key, content] : files) EXPECT_TRUE(served[key] == content) << key;
}

// The build relinks every program that embeds the table when the source is rewritten, so an unchanged page leaves
// it untouched, and a changed one replaces it.
TEST(Generator, LeavesAnUnchangedTableAlone) {
  TempDir tmp;
  const fs::path in = tmp.path / "dist";
  write_file(in / "index.html", "<!doctype html>");
  const fs::path out = tmp.path / "assets_generated.cc";
  ASSERT_EQ(run({generator().string(), in.string(), out.string()}), 0);
  // Backdating by an hour makes a rewrite visible even where file times are coarse or both runs
  // fall in the same instant.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(out, old_time);
  ASSERT_EQ(run({generator().string(), in.string(), out.string()}), 0);
  EXPECT_EQ(fs::last_write_time(out), old_time);

  write_file(in / "index.html", "<!doctype html><p>changed</p>");
  ASSERT_EQ(run({generator().string(), in.string(), out.string()}), 0);
  EXPECT_GT(fs::last_write_time(out), old_time);
}

TEST(Generator, FailsOnAMissingFolderAndWritesNothing) {
  TempDir tmp;
  const fs::path out = tmp.path / "out.cc";
  EXPECT_EQ(run({generator().string(), (tmp.path / "nope").string(), out.string()}), 1);
  EXPECT_FALSE(fs::exists(out));
  // With the output argument left out the status is 2, distinct from the 1 for a folder that
  // cannot be read.
  EXPECT_EQ(run({generator().string(), tmp.path.string()}), 2);
}
