// The desktop's proxy settings as the user and a refusing desktop change them, for tests of the desktop proxy at
// any depth: the user's own edits through the real tools (gsettings on its keyfile back end, KDE's
// kwriteconfig5/kreadconfig5, the file store), and wrappers of those tools that refuse a chosen write or read.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "utils/process.h"

namespace tv::test {

// What a set-up missing one of the desktop tools says; the test fails with it rather than pass unseen.
inline std::string missing_desktop_tools() {
  std::string missing;
  for (const char* tool : {"gsettings", "kwriteconfig5", "kreadconfig5"}) {
    if (!find_in_path(tool)) missing += std::string(missing.empty() ? "" : ", ") + tool;
  }
  if (missing.empty()) {
    auto schema = run({"gsettings", "list-keys", "org.gnome.system.proxy"}, std::chrono::seconds(10));
    if (!schema || !schema->status.success()) missing = "the GNOME proxy schema (gsettings-desktop-schemas)";
  }
  return missing.empty() ? "" : "set-up: missing " + missing + " (scripts/install-deps.sh test installs them)";
}

// The user's hand on the desktop: the stock tools, never the client's wrappers.
inline bool gnome_user_set(const std::string& schema, const std::string& key, const std::string& value) {
  auto ran = run({"gsettings", "set", schema, key, value}, std::chrono::seconds(10));
  return ran && ran->status.success();
}
inline std::string gnome_user_get(const std::string& schema, const std::string& key) {
  auto ran = run({"gsettings", "get", schema, key}, std::chrono::seconds(10));
  return ran && ran->status.success() ? ran->out : "<failed>";
}
inline bool kde_user_set(const std::string& key, const std::string& value) {
  auto ran = run({"kwriteconfig5", "--file", "kioslaverc", "--group", "Proxy Settings", "--key", key, value},
                 std::chrono::seconds(10));
  return ran && ran->status.success();
}
inline std::string kde_user_get(const std::string& key) {
  auto ran = run({"kreadconfig5", "--file", "kioslaverc", "--group", "Proxy Settings", "--key", key},
                 std::chrono::seconds(10));
  return ran && ran->status.success() ? ran->out : "<failed>";
}
inline nlohmann::json read_store_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  auto doc = nlohmann::json::parse(in, nullptr, false);
  return doc.is_discarded() ? nlohmann::json::object() : doc;
}
inline void write_store_file(const std::filesystem::path& file, const nlohmann::json& doc) {
  std::ofstream(file) << doc.dump(2);
}

// gsettings, kwriteconfig5 and kreadconfig5 wrapped in `folder`: each run counts as a write or a read, and the
// run whose count was armed fails as a refusing desktop's would. Counts live in files, so the client's own
// child processes keep them; a folder put first on PATH reaches a client in another process too.
class RefusingDesktopTools {
 public:
  explicit RefusingDesktopTools(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    wrap("gsettings", R"(case "$1" in set|reset|reset-recursively) kind=write ;; *) kind=read ;; esac)");
    wrap("kwriteconfig5", "kind=write");
    wrap("kreadconfig5", "kind=read");
  }

  const std::filesystem::path& folder() const { return folder_; }
  std::string gsettings() const { return (folder_ / "gsettings").string(); }
  std::string kwriteconfig() const { return (folder_ / "kwriteconfig5").string(); }
  std::string kreadconfig() const { return (folder_ / "kreadconfig5").string(); }

  // The `nth` write (or read) from now of `tool` ("gsettings", "kde") fails; one at a time per kind and tool.
  void refuse_write(const std::string& tool, int nth) { arm(tool, "write", nth); }
  void refuse_read(const std::string& tool, int nth) { arm(tool, "read", nth); }
  // Every read of `tool` fails until refuse_nothing(): a desktop whose settings cannot be read at all.
  void refuse_every_read(const std::string& tool) { std::ofstream(folder_ / (tool + ".read.refuse-all")) << "1\n"; }
  void refuse_nothing() {
    for (const char* tool : {"gsettings", "kde"}) {
      for (const char* kind : {"write", "read"}) {
        std::filesystem::remove(folder_ / (std::string(tool) + "." + kind + ".refuse"));
        std::filesystem::remove(folder_ / (std::string(tool) + "." + kind + ".refuse-all"));
      }
    }
  }
  int count(const std::string& tool, const std::string& kind) const { return number(tool + "." + kind + ".count"); }
  // Whether an armed refusal has been used up.
  bool refused(const std::string& tool, const std::string& kind) const {
    const int armed = number(tool + "." + kind + ".refuse");
    return armed > 0 && count(tool, kind) >= armed;
  }

 private:
  void wrap(const std::string& tool, const std::string& kind_line) {
    const auto real = find_in_path(tool);
    ASSERT_TRUE(real.has_value()) << missing_desktop_tools();
    const std::string counter = tool == "gsettings" ? "gsettings" : "kde";
    const std::filesystem::path script = folder_ / tool;
    std::ofstream(script) << "#!/bin/sh\n"
                          << kind_line << "\n"
                          << "dir='" << folder_.string() << "'\n"
                          << "n=$(cat \"$dir/" << counter << ".$kind.count\" 2>/dev/null)\n"
                          << "n=$(( ${n:-0} + 1 ))\n"
                          << "echo \"$n\" > \"$dir/" << counter << ".$kind.count\"\n"
                          << "if [ \"$n\" = \"$(cat \"$dir/" << counter << ".$kind.refuse\" 2>/dev/null)\" ] || [ -e \"$dir/"
                          << counter << ".$kind.refuse-all\" ]; then\n"
                          << "  echo \"" << tool << ": refused by the test\" >&2; exit 1\n"
                          << "fi\n"
                          << "exec '" << *real << "' \"$@\"\n";
    std::filesystem::permissions(script, std::filesystem::perms(0755));
  }
  void arm(const std::string& tool, const std::string& kind, int nth) {
    std::ofstream(folder_ / (tool + "." + kind + ".refuse")) << count(tool, kind) + nth << "\n";
  }
  int number(const std::string& file) const {
    std::ifstream in(folder_ / file);
    int value = 0;
    in >> value;
    return value;
  }
  std::filesystem::path folder_;
};

}  // namespace tv::test
