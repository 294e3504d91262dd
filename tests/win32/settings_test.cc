// The user's settings the client changes: the WinINet proxy (read back from the registry where WinINet keeps
// it), the Run value written through `reg`, and the privilege probe and elevated run.
#include <windows.h>
#include <wininet.h>

#include <gtest/gtest.h>

#include "platform/autostart.h"
#include "platform/autostart_win32.h"
#include "platform/elevation.h"
#include "platform/system_proxy_win32.h"
#include "win_test_kit.h"

namespace tv {
namespace {

// Checks the per-user Windows settings by applying them through the platform code and then reading
// HKEY_CURRENT_USER directly, so a setter's own report is not the sole evidence. A proxy setting
// built here goes first to the in-memory option list, then to the real backend. The proxy and
// autostart tests change the registry of the user who runs them, and their later checks rely on
// what the earlier steps left there, so the order within a test matters. The elevation test
// instead starts this program again as a child and looks at its exit code.
constexpr const wchar_t* kInternetSettings = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Yields nullopt when the value is missing or is not a REG_SZ, so a comparison with a text fails
// instead of matching an empty string.
std::optional<std::wstring> registry_text(const wchar_t* key, const wchar_t* name) {
  DWORD bytes = 0;
  // With no buffer the call only reports the size in bytes, terminating null included.
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring value(bytes / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Cuts the terminator off; otherwise the 14-character text above would compare as 15 characters
  // and never equal the expected literal.
  value.resize(wcslen(value.c_str()));
  return value;
}

// A DWORD has a fixed size, so one call is enough. A missing value or one of another type gives
// nullopt, which differs from a stored 0.
std::optional<DWORD> registry_number(const wchar_t* key, const wchar_t* name) {
  DWORD value = 0, bytes = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, &value, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

// Builds the bypass list twice, as separate entries and as the joined text, and the two must agree
// because the tests compare what is written with bypass_text.
platform::ProxySetting enabled_setting(std::uint16_t port) {
  platform::ProxySetting setting;
  setting.enabled = true;
  setting.host = "127.0.0.1";
  setting.port = port;
  setting.bypass = {"localhost", "127.*", "192.168.*", "10.*"};
  // The private range 172.16 to 172.31 cannot be written as one wildcard, so it takes 16 entries.
  for (int octet = 16; octet <= 31; ++octet) setting.bypass.push_back("172." + std::to_string(octet) + ".*");
  setting.bypass.push_back("<local>");
  // The first entry gets no separator, so the text neither starts nor ends with a semicolon.
  for (size_t i = 0; i < setting.bypass.size(); ++i) setting.bypass_text += (i ? ";" : "") + setting.bypass[i];
  return setting;
}

// What Windows does with a refused refresh notice cannot be shown under Wine, which refuses it always;
// there the write itself is checked and the refusal must be the one message the setter reports.
void expect_applied(const platform::ProxyStatus& applied) {
  if (applied) return;
  EXPECT_TRUE(test::under_wine()) << applied.error().text;
  EXPECT_EQ(applied.error().text, "system call failed");
}

TEST(WinSystemProxy, OptionListsForBothCases) {
  const auto setting = enabled_setting(7897);
  // 21 entries: 9 + 5 + 9 + 4 characters for the first four, 16 times 8 for the 172 range and 7
  // for <local> make 162, and 20 semicolons bring it to 182.
  ASSERT_EQ(setting.bypass_text.size(), 182u);
  const auto on = platform::wininet_option_list(setting);
  // Stops here on a wrong count, since the checks below index the list. They also fix its order:
  // flags, server, bypass.
  ASSERT_EQ(on.size(), 3u);
  EXPECT_EQ(on[0].option, static_cast<unsigned long>(INTERNET_PER_CONN_FLAGS));
  EXPECT_EQ(on[0].flags, static_cast<unsigned long>(PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY));
  EXPECT_EQ(on[1].option, static_cast<unsigned long>(INTERNET_PER_CONN_PROXY_SERVER));
  EXPECT_EQ(on[1].text, L"127.0.0.1:7897");
  EXPECT_EQ(on[2].option, static_cast<unsigned long>(INTERNET_PER_CONN_PROXY_BYPASS));
  EXPECT_EQ(win32::narrow(on[2].text), setting.bypass_text);
  EXPECT_TRUE(on[2].text.starts_with(L"localhost;127.*;192.168.*;10.*;172.16.*"));
  EXPECT_TRUE(on[2].text.ends_with(L"172.31.*;<local>"));

  // A default setting is a disabled one: it yields the flags alone, with no server or bypass
  // option that could overwrite stored values.
  const auto off = platform::wininet_option_list(platform::ProxySetting{});
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(off[0].option, static_cast<unsigned long>(INTERNET_PER_CONN_FLAGS));
  EXPECT_EQ(off[0].flags, static_cast<unsigned long>(PROXY_TYPE_DIRECT));
}

TEST(WinSystemProxy, EnableAndDisableReadBackFromTheRegistry) {
  auto backends = platform::available_proxy_backends();
  ASSERT_EQ(backends.size(), 1u);
  EXPECT_EQ(backends[0]->name(), "wininet");

  expect_applied(backends[0]->apply(enabled_setting(7890)));
  EXPECT_EQ(registry_number(kInternetSettings, L"ProxyEnable"), 1u);
  EXPECT_EQ(registry_text(kInternetSettings, L"ProxyServer"), L"127.0.0.1:7890");
  // Wine keeps no bypass list; on Windows it is the text written.
  if (!test::under_wine()) {
    EXPECT_EQ(registry_text(kInternetSettings, L"ProxyOverride"), win32::widen(enabled_setting(7890).bypass_text));
  }

  // Applying over an enabled proxy must replace the server; the new port tells this write from the
  // first.
  expect_applied(backends[0]->apply(enabled_setting(7897)));
  EXPECT_EQ(registry_text(kInternetSettings, L"ProxyServer"), L"127.0.0.1:7897");

  // Disabling only switches to direct: the server stays stored.
  expect_applied(backends[0]->apply(platform::ProxySetting{}));
  EXPECT_EQ(registry_number(kInternetSettings, L"ProxyEnable"), 0u);
  EXPECT_EQ(registry_text(kInternetSettings, L"ProxyServer"), L"127.0.0.1:7897");
}

TEST(WinAutostart, RunValueIsWrittenReplacedAndRemoved) {
  const std::string program = "C:\\Program Files\\Tessavorn\\Tessavorn.exe";
  EXPECT_EQ(platform::autostart_entry_text(program, true), "\"C:\\Program Files\\Tessavorn\\Tessavorn.exe\" --minimized");
  const auto add = platform::reg_add_arguments(platform::autostart_entry_text(program, true));
  // /f makes reg overwrite an existing value without asking, which the repeated write below
  // depends on. The quotes around the program belong to the data itself, because the path contains
  // a blank.
  EXPECT_EQ(add, (std::vector<std::string>{"reg", "add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v",
                                           "Tessavorn", "/t", "REG_SZ", "/d",
                                           "\"C:\\Program Files\\Tessavorn\\Tessavorn.exe\" --minimized", "/f"}));
  const wchar_t* run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

  ASSERT_TRUE(platform::remove_autostart_entry_file());  // nothing there: still fine
  auto absent = platform::autostart_entry_exists();
  // The outer result tells whether the lookup worked, the inner bool whether the entry exists;
  // absence is a successful answer, not an error.
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_FALSE(*absent);

  for (int round = 0; round < 2; ++round) {  // the second write replaces the first
    auto written = platform::write_autostart_entry_file(program, true);
    ASSERT_TRUE(written) << written.error();
  }
  // The inner quotes must survive the trip through reg's command line, so the stored text is
  // compared whole.
  EXPECT_EQ(registry_text(run_key, L"Tessavorn"), L"\"C:\\Program Files\\Tessavorn\\Tessavorn.exe\" --minimized");
  auto present = platform::autostart_entry_exists();
  ASSERT_TRUE(present) << present.error();
  EXPECT_TRUE(*present);

  ASSERT_TRUE(platform::remove_autostart_entry_file());
  // Tests that the value is gone, not merely empty: an optional holding an empty string would
  // still count as true.
  EXPECT_FALSE(registry_text(run_key, L"Tessavorn"));
  EXPECT_FALSE(platform::autostart_entry_exists().value());
}

TEST(WinElevation, LevelIsReadAndElevatedRunsYieldTheExitCode) {
  auto level = platform::elevation_level();
  ASSERT_TRUE(level) << level.error();
  // Wine gives every process a full administrator token.
  if (test::under_wine()) {
    EXPECT_EQ(*level, platform::ElevationLevel::Elevated);
  }
  EXPECT_EQ(platform::elevation_level_text(platform::ElevationLevel::HighIntegrityAdmin), "HighIntegrityAdmin");

  // The child command is this program's path, "--child", "exit" and "3", so a 3 coming back shows
  // that the arguments arrived and that the run waited for the exit code.
  const auto ran = platform::run_elevated(test::child({"exit", "3"}));
  EXPECT_FALSE(ran.declined) << ran.reason;
  EXPECT_EQ(ran.code, 3);
  // A program that cannot be started counts as declined with code -1, which keeps it apart from a
  // program that ran and failed.
  const auto missing = platform::run_elevated({"Z:\\no\\such\\program.exe"});
  EXPECT_TRUE(missing.declined);
  EXPECT_EQ(missing.code, -1);
}

}  // namespace
}  // namespace tv
