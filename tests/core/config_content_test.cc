/*
 * Checks how a core configuration is adjusted in memory and how the controller address and secret
 * are taken from it. The first tests work on parsed documents directly: the adjustment changes the
 * tree, then document_controller reads the target from it. The fixture tests run the whole command
 * on files in the app directory, comparing its text with an adjusted tree and checking which
 * address the API client ends up with. Failures must leave that client alone.
 */
#include "core/config_content.h"

#include "core/core_fixture.h"
#include "utils/yaml_emitter.h"

namespace tv::core {
namespace {

using namespace test_support;

// Takes the value without checking for an error, so pass only text that is valid YAML.
yaml::Node parse(const std::string& text) { return yaml::parse_document(text).value(); }

TEST(NormalizeControllerUrl, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0.0.0.0:9097", "http://127.0.0.1:9097"},
      {":9097", "http://127.0.0.1:9097"},
      {"127.0.0.1:9090", "http://127.0.0.1:9090"},
      {"  127.0.0.1:9091 ", "http://127.0.0.1:9091"},
      {"https://ctl.example:443", "https://ctl.example:443"},
      {"   ", "http://127.0.0.1:9090"},
      {"", "http://127.0.0.1:9090"},
      {"localhost", "http://localhost"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_controller_url(in), out) << in;
}

TEST(AdjustConfigDocument, DnsListenKeptOnlyForUnprivilegedTextPorts) {
  struct Case {
    std::string listen;  // YAML as written
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"0.0.0.0:53", "0.0.0.0:1053"},      {"127.0.0.1:1053", "127.0.0.1:1053"},
      {"0.0.0.0:1024", "0.0.0.0:1024"},    {"0.0.0.0:1023", "0.0.0.0:1053"},
      {"'1053'", "1053"},                  {"1053", "0.0.0.0:1053"},
      {"0.0.0.0:+2000", "0.0.0.0:+2000"},  {"0.0.0.0:70000", "0.0.0.0:1053"},
      {"0.0.0.0:x", "0.0.0.0:1053"},
  };
  for (const auto& c : cases) {
    auto document = parse("dns:\n  enable: false\n  listen: " + c.listen + "\n  ipv6: true\n");
    adjust_config_document(document);
    const auto* dns = document.find("dns");
    EXPECT_EQ(dns->find("listen")->text(), c.expected) << c.listen;
    // The input says `enable: false`, so this shows that the adjustment turns DNS on, while the
    // unrelated `ipv6` is left as it was.
    EXPECT_TRUE(dns->find("enable")->as_bool());
    EXPECT_TRUE(dns->find("ipv6")->as_bool());
  }
}

TEST(AdjustConfigDocument, MissingKeysAreAppendedAndOddDnsIsReplacedInPlace) {
  auto document = parse("mode: rule\nsecret: '  s  '\n");
  adjust_config_document(document);
  // Two keys were given and two are appended after them, the controller at index 2 and dns at
  // index 3, so the order of the user's own keys is kept.
  ASSERT_EQ(document.entries().size(), 4u);
  EXPECT_EQ(document.entries()[2].first.text(), "external-controller");
  EXPECT_EQ(document.entries()[2].second.text(), "127.0.0.1:9090");
  EXPECT_EQ(document.entries()[3].first.text(), "dns");
  const auto& dns = document.entries()[3].second;
  std::vector<std::string> keys;
  for (const auto& [key, value] : dns.entries()) keys.push_back(key.text());
  EXPECT_EQ(keys, (std::vector<std::string>{"enable", "listen", "enhanced-mode", "fake-ip-range", "default-nameserver",
                                            "nameserver", "fake-ip-filter", "fallback", "fallback-filter"}));
  EXPECT_EQ(dns.find("fake-ip-filter")->items().size(), 18u);
  auto target = document_controller(document);
  EXPECT_EQ(target.base_url, "http://127.0.0.1:9090");
  // The spaces around the secret are part of it and must reach the client unchanged.
  EXPECT_EQ(target.secret, std::optional<std::string>("  s  "));

  // The dns list is replaced by a mapping at its old position, index 0. The numeric controller
  // stays 7 in the document, but since it isn't text the client falls back to the default address;
  // the numeric secret likewise counts as none.
  auto listed = parse("dns: [1, 2]\nexternal-controller: 7\nsecret: 123\nport: 1\n");
  adjust_config_document(listed);
  EXPECT_EQ(listed.entries()[0].first.text(), "dns");
  EXPECT_TRUE(listed.entries()[0].second.is_mapping());
  EXPECT_EQ(listed.find("external-controller")->text(), "7");
  target = document_controller(listed);
  EXPECT_EQ(target.base_url, "http://127.0.0.1:9090");
  EXPECT_FALSE(target.secret.has_value());

  // Not adjusted first: document_controller has to cope with the raw document, and a secret of
  // spaces alone counts as no secret.
  auto blank_secret = parse("external-controller: ':9097'\nsecret: '   '\n");
  target = document_controller(blank_secret);
  EXPECT_EQ(target.base_url, "http://127.0.0.1:9097");
  EXPECT_FALSE(target.secret.has_value());

  // A document whose root is not a mapping has nowhere to put keys, so it passes through as a
  // sequence and the default address is used.
  auto sequence = parse("- a\n- b\n");
  adjust_config_document(sequence);
  EXPECT_TRUE(sequence.is_sequence());
  EXPECT_EQ(document_controller(sequence).base_url, "http://127.0.0.1:9090");
}

class ConfigContent : public CoreTest {};

TEST_F(ConfigContent, AnswersTheAdjustedTextAndPointsTheClientsWithoutTouchingTheFile) {
  const std::string text = "mixed-port: 7897\nexternal-controller: 0.0.0.0:9097\nsecret: abc\n";
  write("runtime.yaml", text);
  std::vector<std::tuple<std::string, std::optional<std::string>, std::optional<std::uint64_t>>> pointed;
  // Records each call instead of pointing real emitters, so both the arguments and the number of
  // calls can be checked below.
  hooks.point_emitters = [&](const std::string& url, const std::optional<std::string>& secret,
                             std::optional<std::uint64_t> interval) { pointed.emplace_back(url, secret, interval); };
  auto content = get_config_content(hooks);
  ASSERT_TRUE(content.ok()) << content.error();
  auto document = parse(*content);
  EXPECT_EQ(document.find("external-controller")->text(), "0.0.0.0:9097");
  EXPECT_EQ(document.find("dns")->find("listen")->text(), "0.0.0.0:1053");
  // The adjustment lives in the returned text alone; the file on disk must still be byte for byte
  // what was written.
  EXPECT_EQ(read_file(app_dir() / "runtime.yaml").value(), text);
  auto api = core_manager().api_client();
  EXPECT_EQ(api.base_url(), "http://127.0.0.1:9097");
  EXPECT_EQ(api.secret(), std::optional<std::string>("abc"));
  ASSERT_EQ(pointed.size(), 1u);
  EXPECT_EQ(pointed[0], std::make_tuple(std::string("http://127.0.0.1:9097"), std::optional<std::string>("abc"),
                                        std::optional<std::uint64_t>(1000)));
}

// The text is written as it is read; it comes out as the adjusted whole tree would, whatever its shape.
TEST_F(ConfigContent, WrittenAsReadItIsTheAdjustedTree) {
  // The shapes cover dns as a flow mapping, as a list and absent, a merge key at the top, a root
  // that is a sequence, and a key, `rules2`, that starts with the name of another.
  for (const std::string& text :
       {std::string("mixed-port: 7890\nproxies:\n  - {name: a, type: ss}\nrules: []\ndns: {enable: false}\n"),
        std::string("dns: [1]\nproxy-groups:\n  - {name: g, proxies: [a]}\nexternal-controller: :9097\n"),
        std::string("<<: {mode: rule}\nsecret: s\n"), std::string("- a\n- b\n"),
        std::string("rules:\n  - MATCH,DIRECT\nrules2: x\nsecret: '  '\n")}) {
    SCOPED_TRACE(text);
    write("runtime.yaml", text);
    auto content = get_config_content(hooks);
    ASSERT_TRUE(content.ok()) << content.error();
    auto tree = yaml::parse_document(text);
    ASSERT_TRUE(tree.ok());
    adjust_config_document(*tree);
    // Compared as text, not as trees, so key order and style must match the emitter's output too.
    EXPECT_EQ(*content, yaml::emit(*tree));
  }
}

// A fault the streamed reading meets after much of the text went on (a key twice, at the end of a large file) fails
// the command with the whole tree's reason, as a small file does.
TEST_F(ConfigContent, AFaultFarIntoALargeFileFailsAsTheTreeSaysIt) {
  std::string text = "proxies:\n";
  // 20000 entries put the repeated `mode` key far from the start, after the reading has already
  // passed on a good deal of output.
  for (int i = 0; i < 20000; ++i) text += "  - {name: n" + std::to_string(i) + ", type: ss}\n";
  text += "mode: rule\nmode: global\n";
  write("runtime.yaml", text);
  auto content = get_config_content(hooks);
  ASSERT_FALSE(content.ok());
  auto tree = yaml::parse_document(text);
  ASSERT_FALSE(tree.ok());
  EXPECT_EQ(content.error(), "Failed to parse config: " + tree.error().message);
}

TEST_F(ConfigContent, FailuresLeaveTheClientAsItWas) {
  // A recognisable address set beforehand; each failing case below must leave it in place.
  core_manager().set_api("http://127.0.0.1:1234", std::string("keep"));
  struct Case {
    std::optional<std::string> text;
    std::string prefix;
  };
  // The cases fail at different stages: no file, YAML with an unclosed list, and a byte 0xff,
  // which never occurs in UTF-8 and so is refused while reading, before parsing.
  const std::vector<Case> cases = {
      {std::nullopt, "Config file not found"},
      {std::string("a: [1\n"), "Failed to parse config: "},
      {std::string("a: \"\xff\"\n"), "Failed to read config: "},
  };
  for (const auto& c : cases) {
    // Removes the previous case's file, so that the case without text really finds none.
    std::filesystem::remove(app_dir() / "mihomo" / "config.yaml");
    if (c.text) write("mihomo/config.yaml", *c.text);
    auto content = get_config_content(hooks);
    ASSERT_FALSE(content.ok());
    EXPECT_TRUE(content.error().starts_with(c.prefix)) << content.error();
    EXPECT_EQ(core_manager().api_client().base_url(), "http://127.0.0.1:1234");
  }
}

}  // namespace
}  // namespace tv::core
